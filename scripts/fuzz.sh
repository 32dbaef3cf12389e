#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time
# (default 60 s), starting from the seeds in fuzz/corpus. A finding fails the
# run; its input is kept in build-fuzz/findings/ and becomes a regular test.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
targets=(fuzz_command_line fuzz_integer fuzz_frame fuzz_find_boards)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]}" -j 2

mkdir -p build-fuzz/findings
for target in "${targets[@]}"; do
  seeds=fuzz/corpus/${target#fuzz_}
  work=build-fuzz/corpus/${target#fuzz_}
  mkdir -p "$work"
  echo "== $target for ${seconds}s"
  build-fuzz/fuzz/$target -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="build-fuzz/findings/$target-" "$work" "$seeds" 2>&1 | tail -n 12
done
