#!/usr/bin/env bash
# Builds the Debian package of the Linux build and the zip of the Windows
# build, installs the package, checks that the installed command shows its
# usage text, and removes it again.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset ci >/dev/null
cmake --build --preset ci --target tablica man_page -j 2
(cd build && cpack -G DEB)
deb=$(ls build/tablica_*.deb)
packed=$(mktemp)
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/bin/tablica >"$packed"
if readelf -S "$packed" | grep -q '\.symtab'; then
  echo "package: $deb carries an unstripped tablica" >&2
  exit 1
fi
rm -f "$packed"
dpkg -i "$deb"
trap 'dpkg -r tablica >/dev/null' EXIT
tablica </dev/null > build/installed-usage.txt
first=$(head -n 1 build/installed-usage.txt)
[[ $first == $'Program wywoluje sie z nastepujacymi parametrami : \r' ]] || {
  echo "installed tablica printed: $first" >&2
  exit 1
}
test -f /usr/share/man/man1/tablica.1.gz
! dpkg -L tablica | grep -q qvd2xx   # the emulator stays out
echo "package: $deb installs, shows its usage text"

cmake --preset windows >/dev/null
cmake --build --preset windows --target tablica -j 2
(cd build-windows && cpack -G ZIP)
zip=$(ls build-windows/tablica-*-windows-*.zip)
cmake -E tar tf "$zip" | grep -q '/bin/tablica.exe$'
echo "package: $zip holds tablica.exe"
