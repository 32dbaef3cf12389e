#!/usr/bin/env bash
# Builds the Debian package of the Linux build and the zip of the Windows
# build, and checks them without installing anything into this machine: the
# package is unpacked into a throw-away root, its contents are inspected and
# the command in it shows its usage text.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() { echo "package: $*" >&2; exit 1; }

cmake --preset ci >/dev/null
cmake --build --preset ci --target tablica man_page -j 2
rm -f build/tablica_*.deb
(cd build && cpack -G DEB)
deb=$(ls build/tablica_*.deb)
root=$(mktemp -d /tmp/tablica-package.XXXXXX)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
dpkg-deb -c "$deb" | awk '{print $NF}' > build/package-contents.txt

"$root/usr/bin/tablica" </dev/null > build/installed-usage.txt
first=$(head -n 1 build/installed-usage.txt)
[[ $first == $'Program wywoluje sie z nastepujacymi parametrami : \r' ]] ||
  fail "the packaged tablica printed: $first"
[[ -f $root/usr/share/man/man1/tablica.1.gz ]] || fail "no manual page in the package"
# The emulated board installs into a folder of its own, with its viewer.
emulator='/tablica-emulator/|/board_viewer$'
if grep -Eq "$emulator" build/package-contents.txt; then
  fail "the emulated board is in the package: $(grep -E "$emulator" build/package-contents.txt | tr '\n' ' ')"
fi
echo "package: $deb holds the command and its manual page, and no emulated board"

cmake --preset windows >/dev/null
cmake --build --preset windows --target tablica -j 2
(cd build-windows && cpack -G ZIP)
zip=$(ls build-windows/tablica-*-windows-*.zip)
cmake -E tar tf "$zip" | grep -q '/bin/tablica.exe$' || fail "$zip holds no tablica.exe"
echo "package: $zip holds tablica.exe"
