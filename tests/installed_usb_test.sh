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

fail() { echo "installed: $*" >&2; exit 1; }
# Taken whole before it is searched: a readelf that fails or is missing ends
# the test instead of passing for a file without the searched entry.
dynamic_section() { readelf -d "$1" || fail "readelf cannot read $1"; }

for program in tablica tablica-probe; do
  dynamic=$(dynamic_section "$root/usr/bin/$program")
  grep -q 'RUNPATH.*\[\$ORIGIN/../lib/tablica\]' <<<"$dynamic" ||
    fail "$program has no RUNPATH \$ORIGIN/../lib/tablica"
  if grep -q '(RPATH)' <<<"$dynamic"; then
    fail "$program carries an RPATH, which LD_LIBRARY_PATH could not override"
  fi
  # The build tree's programs find no library.
  dynamic=$(dynamic_section "$build/$program")
  if grep -q -E '\((RUN)?PATH\)' <<<"$dynamic"; then
    fail "the build tree's $program carries a run path"
  fi
done
probed=$(env -u LD_LIBRARY_PATH "$root/usr/bin/tablica-probe" || true)
grep -qF "$root/usr/lib/tablica/libqvd2xx.so" <<<"$probed" ||
  fail "the installed probe did not take the installed library: $probed"

sent=$(env -u LD_LIBRARY_PATH "$board" "$installed" USB 5 4.1234 4.2345)
[[ $sent == "04 14 01 02 03 04 14 02 03 04 05 raw 1200 8N1" ]] || fail "the installed command sent: $sent"
LD_LIBRARY_PATH=$build/emulator QVD2XX_LOG=$root/calls.log QVD2XX_STATE=$root/board.state \
  "$installed" USB 5 4.1234 4.2345
grep -q '^FT_Write ' "$root/calls.log"
echo "installed: reaches the mocked board alone; LD_LIBRARY_PATH wins"
