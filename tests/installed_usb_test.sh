#!/usr/bin/env bash
# The installed command reaches a USB board through the installed driver
# library with no LD_LIBRARY_PATH; LD_LIBRARY_PATH still takes precedence.
#   installed_usb_test.sh CMAKE BUILD_DIR UMOCKDEV_BOARD
set -euo pipefail
cmake=$1 build=$2 board=$3
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
"$cmake" --install "$build" --prefix "$root/usr" >/dev/null
installed=$root/usr/bin/tablica
test -f "$root/usr/lib/tablica/libqvd2xx.so"

if readelf -d "$installed" | grep -q 'libasan'; then
  # AddressSanitizer's dlopen makes itself the caller, whose run path is none.
  echo "skipped: a sanitizer build binds the library without the command's run path"
  exit 77
fi
readelf -d "$installed" | grep -q 'RUNPATH.*\[\$ORIGIN/../lib/tablica\]'
! readelf -d "$installed" | grep -q '(RPATH)'
! readelf -d "$build/tablica" | grep -q -E '\((RUN)?PATH\)'   # the build tree's finds no library

sent=$(env -u LD_LIBRARY_PATH "$board" "$installed" USB 5 4.1234 4.2345)
[[ $sent == "04 14 01 02 03 04 14 02 03 04 05 raw 1200 8N1" ]] || {
  echo "the installed command sent: $sent" >&2
  exit 1
}
LD_LIBRARY_PATH=$build/emulator QVD2XX_LOG=$root/calls.log QVD2XX_STATE=$root/board.state \
  "$installed" USB 5 4.1234 4.2345
grep -q '^FT_Write ' "$root/calls.log"
echo "installed: reaches the mocked board alone; LD_LIBRARY_PATH wins"
