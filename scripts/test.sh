#!/usr/bin/env bash
# Every test: the native build and its tests, the same under AddressSanitizer
# and UndefinedBehaviorSanitizer, clang-tidy, the fuzzers for a bounded time,
# both Windows builds (x86_64 and x86) tested under Wine, the packages, and
# one run of each benchmark sender. Installs what a fresh Debian machine lacks
# when run as root.
#   FUZZ_SECONDS  time per fuzz target (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake make g++ pkg-config libgtest-dev util-linux gzip python3-serial
          libudev-dev umockdev libumockdev-dev
          clang clang-tidy libclang-rt-14-dev
          g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine64 wine32:i386 groff-base)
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
  # wine32 is the 32-bit loader that runs the x86 exe.
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

wine_prefix=build/tests/wine-prefix
trap 'status=$?; ((status)) && [[ -d $wine_prefix ]] &&
  echo "test.sh: failed; the Wine prefix of this run stays in $wine_prefix" >&2' EXIT

echo "== native build and tests"
cmake --workflow --preset test

echo "== benchmark senders, one run each"
build/bench/serial_senders --smoke

echo "== native tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --workflow --preset asan

echo "== clang-tidy"
bash scripts/lint.sh

echo "== fuzzing"
bash scripts/fuzz.sh "${FUZZ_SECONDS:-60}"

echo "== Windows x86_64 and x86 builds, both tested under Wine"
for preset in windows windows32; do
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j 2
done
ctest --preset wine

echo "== packages"
bash scripts/package.sh
rm -rf "$wine_prefix"
echo "== all legs passed"
