#!/usr/bin/env bash
# clang-tidy with the project's .clang-tidy over the command's own sources.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset ci -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
sources=(app/*.cpp board/*.cpp driver/*.cpp ftdi/*.cpp link/serial/comm.cpp link/serial/serial_port.cpp
         link/serial/serial_posix.cpp os/command_line.cpp os/posix/*.cpp)
status=0
clang-tidy -p build --quiet "${sources[@]}" > build/clang-tidy.log 2>&1 || status=$?
grep -v ' warnings generated\.$' build/clang-tidy.log || true
if ((status)); then
  echo "clang-tidy: findings above" >&2
  exit "$status"
fi
echo "clang-tidy: clean"
