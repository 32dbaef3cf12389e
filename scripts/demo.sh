#!/usr/bin/env bash
# Builds tablica and the emulated USB board (no tests), sets a few rows on that
# board, then shows what the board displays. Only the loader's path points at
# the emulated driver; nothing of the project is installed. As root it installs
# the Debian packages the build needs when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
# As many build jobs as processors, unless CMAKE_BUILD_PARALLEL_LEVEL says.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

build=build-demo
log=$build/demo.log
mkdir -p "$build"
: >"$log"

demo_name=demo
source scripts/lib/demo_steps.sh

needed=(cmake:cmake make:make g++:g++)
missing=()
for pair in "${needed[@]}"; do
  command -v "${pair%%:*}" >/dev/null || missing+=("${pair#*:}")
done
install_missing "${missing[@]}"

step "configuring a build without tests in $build/ (cmake --preset demo)" cmake --preset demo
step "building tablica, tablica-fill, the emulated USB driver and the board viewer" \
  cmake --build --preset demo --target tablica tablica-fill tablica_emulator board_viewer
step "darkening the emulated board" "$build/emulator/board_viewer" --reset

echo "== setting rows on the emulated board"
show() { echo "\$ $*"; "$@"; }
export LD_LIBRARY_PATH="$PWD/$build/emulator"
show "$build/tablica" USB 1 4.1234 4.2345
show "$build/tablica" USB 2 3,9876 4.0123.
show "$build/tablica" USB 3 12.34 0
show "$build/tablica" USB 4 - 9.99
show "$build/tablica" USB 33

echo "== what the board shows now: row 1 two rates; row 2 a comma as the point and, for"
echo "   the dot after the selling rate, the BRAK SPRZEDAZY (no sale) sign; row 3 a selling rate of 0,"
echo "   blanked, so dark; row 4 a dash; row 33 started the board's test (TEST WLACZONY)"
show "$build/emulator/board_viewer"
echo "(the cell codes behind the picture: $build/emulator/board_viewer --cells)"

echo "== a whole board from a spreadsheet's rates file (examples/kursy.csv): first"
echo "   checked and shown without sending anything, then sent row by row"
show cat examples/kursy.csv
show "$build/tablica-fill" --dry-run USB examples/kursy.csv
show "$build/tablica-fill" USB examples/kursy.csv
echo "== what the board shows after the fill: rows 1 to 8 as the file has them, the"
echo "   test still running from row 33 above"
show "$build/emulator/board_viewer"

step "writing the board's picture to $build/board.svg" \
  "$build/emulator/board_viewer" --svg "$build/board.svg"
echo "== the board as a picture: $PWD/$build/board.svg (open it in a browser)"
echo "   the emulated driver keeps $PWD/$build/emulator/board.svg in step with every"
echo "   frame it takes, so a browser tab on that file follows the board"
