#!/usr/bin/env bash
# Builds the console's WebAssembly module, build-web/web/wasm/tablica.js, with
# Debian's emscripten (the web preset). Its optimiser runs under Node and
# needs Debian's node-acorn, which a Node other than Debian's own finds only
# through NODE_PATH; the presets set it, and so does this for em++ run alone.
set -euo pipefail
cd "$(dirname "$0")/.."
# As many build jobs as processors, unless CMAKE_BUILD_PARALLEL_LEVEL says.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
cmake --preset web
cmake --build --preset web --target tablica_wasm
ls -l build-web/web/wasm/tablica.js
