#!/usr/bin/env bash
# Remakes docs/board.png, the picture of the demo's board that the README
# shows: runs the demo, then has headless Chromium draw build-demo/board.svg.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v chromium >/dev/null; then
  echo "board_png: no chromium; install it with" >&2
  echo "  apt-get install -y --no-install-recommends chromium fonts-dejavu-core" >&2
  exit 1
fi
bash scripts/demo.sh >/dev/null
svg=$PWD/build-demo/board.svg
# The window is the picture's own size: one of its units a pixel.
size=$(sed -n 's/^<svg [^>]* width="\([0-9]*\)" height="\([0-9]*\)".*/\1,\2/p' "$svg")
mkdir -p docs
# Chromium logs harmless D-Bus complaints on standard error; kept out of sight
# unless the screenshot fails.
if ! chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size="$size" \
  --screenshot="$PWD/docs/board.png" "file://$svg" 2>build-demo/chromium.log >&2; then
  cat build-demo/chromium.log >&2
  exit 1
fi
echo "docs/board.png: the demo's board, $size pixels"
