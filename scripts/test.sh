#!/usr/bin/env bash
# Every test: the native build and its tests, the chain's console in Chromium,
# the same under AddressSanitizer
# and UndefinedBehaviorSanitizer, clang-tidy, the fuzzers for a bounded time,
# both Windows builds (x86_64 and x86) tested under Wine, the packages, and
# one run of each benchmark sender. Installs what a fresh Debian machine lacks
# when run as root.
#   FUZZ_SECONDS  time per fuzz target (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake make g++ pkg-config libgtest-dev util-linux gzip python3-serial
          libudev-dev umockdev libumockdev-dev
          clang clang-tidy clang-format libclang-rt-14-dev
          g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine64 wine32:i386 qemu-user-static groff-base
          qemu-system-x86 busybox-static chromium fonts-dejavu-core libpng-dev
          mosquitto mosquitto-clients libmosquitto-dev nlohmann-json3-dev libssl-dev openssl
          emscripten node-acorn nftables iproute2 nats-server whois)
# The console's npm, unless a Node.js of its own brought one: Debian's would
# pull Debian's nodejs over it. The lockfile's playwright-core still runs on
# Debian's Node.js 18.
command -v npm >/dev/null || packages+=(npm)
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
qemu_handler=/proc/sys/fs/binfmt_misc/qemu-i386
registered_qemu=
unregister_qemu() {
  if [[ $registered_qemu ]]; then
    echo -1 > "$qemu_handler"
    registered_qemu=
  fi
}
finish() {
  local status=$?
  unregister_qemu
  if ((status)) && [[ -d $wine_prefix ]]; then
    echo "test.sh: failed; the Wine prefix of this run stays in $wine_prefix" >&2
  fi
}
trap finish EXIT
trap 'exit 130' INT TERM

# fail_on_skip LOG WHAT: everything the leg needs is installed by now, so a
# case it skipped is a fault here.
fail_on_skip() {
  if grep -q '(Skipped)' "$1"; then
    echo "test.sh: $2 were skipped although what they need is installed" >&2
    exit 1
  fi
}

echo "== native build and tests"
mkdir -p build/tests
cmake --workflow --preset test | tee build/tests/native.log
# nats-server, nftables and namespaces are here by now: the agent's cases
# against the NATS cluster, through a network cut or on a COM port skipped
# are a fault here.
if grep -E '(agent_nats_tests|CutNetwork|AgentOnCom).*\(Skipped\)' build/tests/native.log; then
  echo "test.sh: agent cases were skipped although what they need is installed" >&2
  exit 1
fi

echo "== the board's picture in a real browser (headless Chromium)"
ctest --preset browser | tee build/tests/browser.log
fail_on_skip build/tests/browser.log "the browser cases"

echo "== the console's WebAssembly module against tablica-fill, under Node"
bash scripts/build_wasm.sh
ctest --preset wasm | tee build/tests/wasm.log
fail_on_skip build/tests/wasm.log "the module's cases"

echo "== the chain's console in headless Chromium, against the broker and real agents"
# npm ci installs MQTT.js and playwright-core exactly as web/package-lock.json
# names them; the build folder then knows the console and installs it.
bash scripts/build_web.sh
cmake --preset ci -DTABLICA_WEB_DIR="$PWD/build-web/dist" >/dev/null
# All of it, since what installs from this folder now includes the console's
# manual page (the real-kernel leg's guest image, the packages).
cmake --build --preset ci -j 2
ctest --preset console | tee build/tests/console.log
fail_on_skip build/tests/console.log "the console's cases"

echo "== the installed command through a real kernel, in a QEMU guest"
# Debian's kernel and its modules, unpacked from the package into the build
# folder: the guest needs no initrd of the machine's own.
bash tests/vm/fetch_kernel.sh build/vm-kernel
ctest --preset vm | tee build/tests/vm/leg.log
fail_on_skip build/tests/vm/leg.log "the real-kernel cases"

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
# A kernel without IA-32 emulation cannot start the 32-bit Wine loader that
# runs the x86 exe; as root, qemu-user then runs it, through a binfmt_misc
# handler registered for this leg only, since the handler is machine-wide and
# sends every 32-bit start on the machine through qemu. A machine that runs
# 32-bit code itself, or has a qemu-i386 handler already, is left alone.
loader_status=0
/usr/lib/wine/wine --version >/dev/null 2>&1 || loader_status=$?
if [[ $(id -u) -eq 0 && $loader_status -eq 126 && ! -e $qemu_handler ]]; then
  mountpoint -q /proc/sys/fs/binfmt_misc || mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  # 32-bit x86 ELF executables and shared objects (e_type 2 or 3); the kernel reads the escapes.
  echo ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' \
    > /proc/sys/fs/binfmt_misc/register
  registered_qemu=1
  echo "32-bit x86 code runs under qemu-user for this leg"
fi
ctest --preset wine
unregister_qemu

echo "== packages"
bash scripts/package.sh

echo "== the README's commands, as written"
bash scripts/readme_commands.sh
rm -rf "$wine_prefix"
echo "== all legs passed"
