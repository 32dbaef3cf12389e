#!/usr/bin/env bash
# The Windows agent's libraries, which Debian ships for Linux only: OpenSSL
# and libmosquitto built statically with mingw-w64 from Debian's own source
# packages into BUILD_DIR/deps (include/, lib/, licences/), and the
# machine's nlohmann/json headers into BUILD_DIR/deps/json. Sources are
# unpacked in BUILD_DIR/deps-src and built in BUILD_DIR/deps-build.
# Once per build folder: BUILD_DIR/deps/.built names the versions, the
# architecture and this script's checksum, and a run that finds it matching
# does nothing.
#   windows_deps.sh BUILD_DIR ARCH      ARCH: x86_64 or i686
# As root it adds the deb-src line apt-get source needs, if missing.
#   CMAKE_BUILD_PARALLEL_LEVEL  build jobs (default: nproc)
set -euo pipefail
# Read whole before it runs: a checkout during a build rewrites this file.
{

# The versions built; bookworm-security's newer OpenSSL source was not
# complete on the mirror, so both are pinned to a whole one.
OPENSSL_VERSION=3.0.20-1~deb12u2
MOSQUITTO_VERSION=2.0.11-1.2+deb12u2

if [[ $# -ne 2 || ! $2 =~ ^(x86_64|i686)$ ]]; then
  echo "usage: $0 BUILD_DIR x86_64|i686" >&2
  exit 2
fi
repo=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
build_dir=$(cd "$1" && pwd)
arch=$2
triplet=$arch-w64-mingw32
prefix=$build_dir/deps
src=$build_dir/deps-src
work=$build_dir/deps-build
stamp=$prefix/.built
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

# A changed script may lay the prefix out otherwise: its checksum is part of
# what was built.
wanted="openssl $OPENSSL_VERSION
mosquitto $MOSQUITTO_VERSION
arch $arch
script $(sha256sum < "$0" | cut -d' ' -f1)"
if [[ -f $stamp && $(<"$stamp") == "$wanted" ]]; then
  exit 0
fi
start=$(date +%s%3N)

# has_sources: apt knows both pinned source packages.
has_sources() {
  apt-cache showsrc openssl 2>/dev/null | grep -x "Version: $OPENSSL_VERSION" >/dev/null &&
    apt-cache showsrc mosquitto 2>/dev/null | grep -x "Version: $MOSQUITTO_VERSION" >/dev/null
}
if ! has_sources; then
  if [[ $(id -u) -ne 0 ]]; then
    echo "$0: apt has no source package openssl $OPENSSL_VERSION or mosquitto $MOSQUITTO_VERSION;" \
      "run this once as root, which adds /etc/apt/sources.list.d/debian-src.sources" >&2
    exit 1
  fi
  list=/etc/apt/sources.list.d/debian-src.sources
  if [[ ! -e $list ]]; then
    if [[ ! -f /etc/apt/sources.list.d/debian.sources ]]; then
      echo "$0: no /etc/apt/sources.list.d/debian.sources to take a deb-src line from;" \
        "add one for the sources of bookworm main" >&2
      exit 1
    fi
    # The binary archive's own URIs, suites, components and key.
    sed -E 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources > "$list.tmp"
    mv "$list.tmp" "$list"
  fi
  apt-get -q update
  if ! has_sources; then
    echo "$0: still no source package openssl $OPENSSL_VERSION or mosquitto $MOSQUITTO_VERSION" \
      "after apt-get update; see $list" >&2
    exit 1
  fi
fi

# unpack PACKAGE VERSION: BUILD_DIR/deps-src/PACKAGE-UPSTREAM, fetched by apt,
# which checks every file against the .dsc of the signed index; a tree an
# interrupted run left half unpacked is unpacked again.
unpack() {
  local package=$1 version=$2
  local upstream=${version%-*}
  local tree=$src/$package-$upstream
  local done=$src/.$package-$version.unpacked
  if [[ ! -f $done ]]; then
    rm -rf "$tree"
    mkdir -p "$src"
    # As root apt warns that the _apt user cannot write here and fetches
    # without its sandbox: only a warning.
    (cd "$src" && apt-get -q source "$package=$version")
    touch "$done"
  fi
}
unpack openssl "$OPENSSL_VERSION"
unpack mosquitto "$MOSQUITTO_VERSION"
openssl_src=$src/openssl-${OPENSSL_VERSION%-*}
mosquitto_src=$src/mosquitto-${MOSQUITTO_VERSION%-*}

if [[ $arch == i686 ]]; then
  # Debian's pic.patch makes the 32-bit assembler fail ("cannot represent
  # relocation type BFD_RELOC_386_GOTPC"); a static Windows library needs
  # none of it.
  pic=$openssl_src/debian/patches/pic.patch
  if (cd "$openssl_src" && patch -R -p1 --dry-run -s -f < "$pic" >/dev/null); then
    (cd "$openssl_src" && patch -R -p1 -s -f < "$pic")
  fi
fi

rm -rf "$prefix"
mkdir -p "$prefix/lib" "$prefix/include" "$prefix/licences"

# logged NAME COMMAND...: the compilers' output (the upstream sources' own
# warnings) goes to BUILD_DIR/deps-build/NAME.log, shown when COMMAND fails.
logged() {
  local log=$work/$1.log
  shift
  if ! "$@" >>"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "$0: failed: $*; the whole output is in $log" >&2
    exit 1
  fi
}

# OpenSSL with the toolchain's win32 thread model compilers, as the project's
# own code is built. OPENSSLDIR is compiled in and read for openssl.cnf, so
# it names a folder only administrators can write; so do the engines' and
# providers' folders. Configure, running under Linux's perl, takes the drive
# letter for a relative path and puts the prefix before it: the build is
# handed the three folders itself, and the install, which would create them,
# is not.
windows_dir="C:/Program Files/tablica/ssl"
case $arch in
  x86_64) openssl_target=mingw64 ;;
  i686) openssl_target=mingw ;;
esac
rm -rf "$work/openssl" "$work"/*.log
mkdir -p "$work/openssl"
echo "building OpenSSL for $arch in $work/openssl"
cd "$work/openssl"
logged openssl perl "$openssl_src/Configure" "$openssl_target" no-shared no-tests \
  --cross-compile-prefix="$triplet-" CC=gcc-win32 CXX=g++-win32 \
  --prefix="$prefix" --libdir=lib --openssldir="$windows_dir"
logged openssl make -C "$work/openssl" -j"$jobs" OPENSSLDIR="$windows_dir" \
  ENGINESDIR="$windows_dir/engines-3" MODULESDIR="$windows_dir/ossl-modules" build_sw
logged openssl make -C "$work/openssl" install_sw
if ! grep -aqF "OPENSSLDIR: \"$windows_dir\"" "$prefix/lib/libcrypto.a"; then
  echo "$0: libcrypto.a does not read its configuration from $windows_dir" >&2
  exit 1
fi

# libmosquitto without threads (the agent runs its own loop), finding the
# OpenSSL above through the project's toolchain file.
cat > "$work/toolchain.cmake" <<EOF
include($repo/cmake/mingw-w64-$arch.cmake)
list(APPEND CMAKE_FIND_ROOT_PATH "$prefix")
EOF
rm -rf "$work/mosquitto"
echo "building libmosquitto for $arch in $work/mosquitto"
logged mosquitto cmake -S "$mosquitto_src" -B "$work/mosquitto" -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DOPENSSL_ROOT_DIR="$prefix" -DOPENSSL_USE_STATIC_LIBS=TRUE \
  -DWITH_STATIC_LIBRARIES=ON -DWITH_BROKER=OFF -DWITH_APPS=OFF -DWITH_CLIENTS=OFF \
  -DWITH_PLUGINS=OFF -DDOCUMENTATION=OFF -DWITH_CJSON=OFF -DWITH_THREADING=OFF -DWITH_LIB_CPP=OFF \
  -DCMAKE_C_STANDARD_LIBRARIES="-lws2_32 -lgdi32 -lcrypt32"
logged mosquitto cmake --build "$work/mosquitto" --target libmosquitto_static -j "$jobs"
cp "$work/mosquitto/lib/libmosquitto_static.a" "$prefix/lib/"
cp "$mosquitto_src/include/mosquitto.h" "$mosquitto_src/include/mqtt_protocol.h" "$prefix/include/"

# nlohmann/json is header-only: the machine's copy, in a prefix of its own
# holding just its headers, so that the cross build sees none of the
# machine's other headers; its package configuration finds them relative to
# itself.
mkdir -p "$prefix/json/include" "$prefix/json/share/cmake"
cp -r /usr/include/nlohmann "$prefix/json/include/"
cp -r /usr/share/cmake/nlohmann_json "$prefix/json/share/cmake/"

# What the exe links in, and so must ship the notices of: OpenSSL
# (Apache-2.0), libmosquitto (EPL-2.0 / EDL-1.0), nlohmann/json (MIT), the
# mingw-w64 runtime and libgcc / libstdc++ (GCC runtime library exception).
cp "$openssl_src/LICENSE.txt" "$prefix/licences/openssl-LICENSE.txt"
cp "$mosquitto_src/epl-v20" "$prefix/licences/mosquitto-epl-v20.txt"
cp "$mosquitto_src/edl-v10" "$prefix/licences/mosquitto-edl-v10.txt"
cp /usr/share/doc/nlohmann-json3-dev/copyright "$prefix/licences/nlohmann-json.txt"
cp /usr/share/doc/mingw-w64-common/copyright "$prefix/licences/mingw-w64-runtime.txt"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$prefix/licences/gcc-runtime.txt"

printf '%s\n' "$wanted" > "$stamp.tmp"
mv "$stamp.tmp" "$stamp"
ms=$(($(date +%s%3N) - start))
printf '%s: OpenSSL %s and libmosquitto %s for %s built in %d.%d s\n' "$(basename "$0")" \
  "$OPENSSL_VERSION" "$MOSQUITTO_VERSION" "$arch" $((ms / 1000)) $((ms % 1000 / 100))
exit
}
