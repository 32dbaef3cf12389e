#!/usr/bin/env bash
# Builds the chain's console into one folder of static files, the folder
# nginx serves (examples/broker/nginx-tablica.conf): the page, MQTT.js's
# browser bundle as an ES module and the WebAssembly module
# (scripts/build_wasm.sh). npm installs
# exactly what web/package-lock.json names.
#   build_web.sh [DIR]   the folder (default build-web/dist), made afresh
# Then: cmake -DTABLICA_WEB_DIR=$PWD/build-web/dist ... installs it to
# /usr/share/tablica/web.
set -euo pipefail
cd "$(dirname "$0")/.."

dist=${1:-build-web/dist}
fail() { echo "build_web: $*" >&2; exit 1; }

command -v npm >/dev/null || fail "no npm (apt-get install npm, or Node.js 20 with its npm)"
(cd web && npm ci --no-audit --no-fund --loglevel=error)
bash scripts/build_wasm.sh
module=build-web/web/wasm/tablica.js
[[ -f $module ]] || fail "scripts/build_wasm.sh made no $module"

rm -rf "$dist"
mkdir -p "$dist"
cp web/index.html web/console.css web/texts.js web/status.js web/sort.js web/export.js web/summary.js web/ledger_summary.js web/ledger.js web/schedule.js web/history.js web/console.js web/node_modules/mqtt/dist/mqtt.esm.js "$module" "$dist/"
# nginx's workers serve what they can read, as www-data.
chmod -R a+rX "$dist"
echo "build_web: the console is in $dist ($(du -sk "$dist" | cut -f1) KiB)"
