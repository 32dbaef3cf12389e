#!/usr/bin/env bash
# Builds tablica and the emulated USB board, sets a few rows on that board,
# then shows what the board displays. Only the loader's path points at the
# emulated driver; nothing is installed.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset default >/dev/null
cmake --build --preset default --target tablica qvd2xx board_viewer -j 2 >/dev/null

build/emulator/board_viewer --reset >/dev/null
show() { echo "\$ $*"; "$@"; }
export LD_LIBRARY_PATH="$PWD/build/emulator"
show build/tablica USB 1 4.1234 4.2345
show build/tablica USB 2 3,9876 4.0123.
show build/tablica USB 3 12.34 0
show build/tablica USB 4 - 9.99
show build/tablica USB 33
show build/emulator/board_viewer
