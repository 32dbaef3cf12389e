#!/usr/bin/env bash
# Every test: the native build and its tests, the chain's console in Chromium,
# the same under AddressSanitizer
# and UndefinedBehaviorSanitizer, clang-tidy, the fuzzers for a bounded time,
# both Windows builds (x86_64 and x86) tested under Wine, the packages, and
# one run of each benchmark sender. Installs what a fresh Debian machine lacks
# when run as root.
# Each leg prints its time as it ends, and the run its own at the end.
#   FUZZ_SECONDS  time per fuzz target (default 60)
#   CMAKE_BUILD_PARALLEL_LEVEL, CTEST_PARALLEL_LEVEL  build jobs and tests
#                 at once (default: the processors, nproc)
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake make g++ pkg-config libgtest-dev util-linux gzip python3-serial
          libudev-dev umockdev libumockdev-dev
          clang clang-tidy clang-format libclang-rt-14-dev
          g++-mingw-w64-x86-64 g++-mingw-w64-i686 dpkg-dev wine64 wine32:i386 qemu-user-static groff-base
          qemu-system-x86 busybox-static chromium fonts-dejavu-core libpng-dev
          mosquitto mosquitto-clients libmosquitto-dev nlohmann-json3-dev libssl-dev libsqlite3-dev openssl
          emscripten node-acorn nftables iproute2 nats-server whois nginx curl debootstrap)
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
leg_name=
leg_start=0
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
  if ((status)) && [[ $leg_name ]]; then
    echo "== $leg_name: failed after $((SECONDS - leg_start)) s" >&2
  fi
  if ((status)) && [[ -d $wine_prefix ]]; then
    echo "test.sh: failed; the Wine prefix of this run stays in $wine_prefix" >&2
  fi
}
trap finish EXIT
trap 'exit 130' INT TERM

# Every build and every ctest run of every leg (the presets name no job
# count, and cmake --workflow takes none) keeps each processor busy.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}

# leg NAME WHAT: ends the leg before with its time, and starts NAME.
leg() {
  end_leg
  leg_name=$1
  leg_start=$SECONDS
  echo "== $1: $2"
}
end_leg() {
  if [[ $leg_name ]]; then
    echo "== $leg_name: $((SECONDS - leg_start)) s"
  fi
  leg_name=
}

# fail_on_skip LOG WHAT [ALLOWED]: everything the leg needs is installed by
# now, so a case it skipped is a fault here, unless its line matches the
# extended regular expression ALLOWED. The log is read as text even where a
# case's output put raw bytes in it, so that the skipped lines show.
fail_on_skip() {
  local skipped
  skipped=$(grep -a '(Skipped)' "$1" || true)
  if [[ $skipped && ${3:-} ]]; then
    skipped=$(grep -avE "$3" <<<"$skipped" || true)
  fi
  if [[ $skipped ]]; then
    echo "$skipped"
    echo "test.sh: $2 above were skipped although what they need is installed" >&2
    exit 1
  fi
}

leg native "build and tests"
mkdir -p build/tests
cmake --workflow --preset test | tee build/tests/native.log
fail_on_skip build/tests/native.log "the native cases"

leg browser "the board's picture in a real browser (headless Chromium)"
ctest --preset browser | tee build/tests/browser.log
fail_on_skip build/tests/browser.log "the browser cases"

leg wasm "the console's WebAssembly module against tablica-fill, under Node"
bash scripts/build_wasm.sh
ctest --preset wasm | tee build/tests/wasm.log
fail_on_skip build/tests/wasm.log "the module's cases"

leg console "the chain's console in headless Chromium, against the broker and real agents"
# npm ci installs MQTT.js, playwright-core and ESLint exactly as
# web/package-lock.json names them; the build folder then knows the console
# and installs it.
bash scripts/build_web.sh
# ESLint from the same install, on the page's modules and the console's tests.
web/node_modules/.bin/eslint --config web/eslint.config.js web tests/console
cmake --preset ci -DTABLICA_WEB_DIR="$PWD/build-web/dist" >/dev/null
# All of it, since what installs from this folder now includes the console's
# manual page (the real-kernel leg's guest image, the packages).
cmake --build --preset ci
ctest --preset console | tee build/tests/console.log
fail_on_skip build/tests/console.log "the console's cases"

leg vm "the installed command through a real kernel, in a QEMU guest"
# Debian's kernel and its modules, unpacked from the package into the build
# folder: the guest needs no initrd of the machine's own.
bash tests/vm/fetch_kernel.sh build/vm-kernel
ctest --preset vm | tee build/tests/vm/leg.log
fail_on_skip build/tests/vm/leg.log "the real-kernel cases"

leg bench "benchmark senders, one run each"
build/bench/serial_senders --smoke
bench/ledger_bench.sh --smoke

leg asan "native tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --workflow --preset asan | tee build/tests/asan.log
fail_on_skip build/tests/asan.log "the sanitizer cases"

leg lint "clang-format and clang-tidy"
bash scripts/lint.sh

leg fuzz "fuzzing"
bash scripts/fuzz.sh "${FUZZ_SECONDS:-60}"

leg wine "Windows x86_64 and x86 builds, both tested under Wine"
for preset in windows windows32; do
  cmake --preset "$preset"
  cmake --build --preset "$preset"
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
ctest --preset wine | tee build/tests/wine.log
unregister_qemu
# Where 32-bit code runs under qemu-user, a SIGINT leaves the x86 agent's
# WSAPoll hanging (so does a program of a few lines), so its Ctrl+C case
# skips there, and there only.
fail_on_skip build/tests/wine.log "the Wine cases" \
  'AgentUnderWine\.CtrlCSaysOfflineExitsZeroAndFreesThePort/x86 '


leg packages "packages"
bash scripts/package.sh

leg readme "the README's commands, as written"
# The packages leg ran the README's package command as written just now.
README_RAN="bash scripts/package.sh" bash scripts/readme_commands.sh
rm -rf "$wine_prefix"
end_leg
echo "== all legs passed in $SECONDS s"
