#!/usr/bin/env bash
# Every test: the native build and its tests, the same under AddressSanitizer
# and UndefinedBehaviorSanitizer, clang-tidy, the fuzzers for a bounded time,
# the Windows builds (64-bit tested under Wine, 32-bit compiled only), and the
# packages. Installs what a fresh Debian machine lacks when run as root.
#   FUZZ_SECONDS  time per fuzz target (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ libgtest-dev util-linux gzip clang clang-tidy libclang-rt-14-dev
          g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine64 pkg-config libudev-dev umockdev
          libumockdev-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "missing packages: ${missing[*]} (apt-get install them, or run this as root)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

echo "== native build and tests"
cmake --workflow --preset test

echo "== native tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --workflow --preset asan

echo "== clang-tidy"
bash scripts/lint.sh

echo "== fuzzing"
bash scripts/fuzz.sh "${FUZZ_SECONDS:-60}"

echo "== Windows x64 build, tested under Wine"
cmake --preset windows
cmake --build --preset windows -j 2
ctest --preset wine

echo "== Windows x86 build"
cmake --preset windows32
cmake --build --preset windows32 -j 2

echo "== packages"
bash scripts/package.sh
echo "== all legs passed"
