#!/usr/bin/env bash
# Builds the Debian package of the Linux build and the zip of the Windows
# build, installs the package, checks that the installed command shows its
# usage text, and removes it again.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset ci >/dev/null
cmake --build --preset ci --target tablica tablica_installed qvd2xx_driver umockdev_board man_page -j 2
(cd build && cpack -G DEB)
deb=$(ls build/tablica_*.deb)
dpkg -i "$deb"
trap 'dpkg -r tablica >/dev/null' EXIT
tablica </dev/null > build/installed-usage.txt
first=$(head -n 1 build/installed-usage.txt)
[[ $first == $'Program wywoluje sie z nastepujacymi parametrami : \r' ]] || {
  echo "installed tablica printed: $first" >&2
  exit 1
}
test -f /usr/share/man/man1/tablica.1.gz
! dpkg -L tablica | grep -q -E 'tablica-emulator|board_viewer'   # the emulator stays out
echo "package: $deb installs, shows its usage text"

# The driver library, looked at in a throw-away root: the extracted command
# finds the extracted library through its run path and reaches a board on a
# USB tty mocked by umockdev, with no LD_LIBRARY_PATH.
unpacked=$(mktemp -d)
dpkg-deb -x "$deb" "$unpacked"
test -f "$unpacked/usr/lib/tablica/libqvd2xx.so"
dpkg-deb -f "$deb" Depends | grep -q 'libudev1'
sent=$(env -u LD_LIBRARY_PATH build/tests/umockdev_board "$unpacked/usr/bin/tablica" USB 5 4.1234 4.2345)
rm -rf "$unpacked"
[[ $sent == "04 14 01 02 03 04 14 02 03 04 05 raw 1200 8N1" ]] || {
  echo "packaged tablica sent to the USB board: $sent" >&2
  exit 1
}
echo "package: holds lib/tablica/libqvd2xx.so, reaches a USB board without LD_LIBRARY_PATH"

cmake --preset windows >/dev/null
cmake --build --preset windows --target tablica -j 2
(cd build-windows && cpack -G ZIP)
zip=$(ls build-windows/tablica-*-windows-*.zip)
cmake -E tar tf "$zip" | grep -q '/bin/tablica.exe$'
echo "package: $zip holds tablica.exe"
