#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time
# (default 60 s), starting from the seeds in fuzz/corpus. A finding fails the
# run and is copied to fuzz/regressions/<target>/, where the regular test run
# (fuzz_replay_<target>) replays it once it is committed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
targets=(fuzz_command_line fuzz_integer fuzz_frame fuzz_find_boards fuzz_rates)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]}" -j 2
# The tables' seeds hold two of 64 KiB, the agent's limit, and inputs grown
# from them run at a third of the speed; a table's rules are met in far less.
declare -A options=([fuzz_rates]=-max_len=4096)

mkdir -p build-fuzz/findings
found=0
for target in "${targets[@]}"; do
  name=${target#fuzz_}
  seeds=fuzz/corpus/$name
  work=build-fuzz/corpus/$name
  mkdir -p "$work"
  echo "== $target for ${seconds}s"
  status=0
  # shellcheck disable=SC2086
  build-fuzz/fuzz/$target -max_total_time="$seconds" -print_final_stats=1 ${options[$target]:-} \
    -artifact_prefix="build-fuzz/findings/$target-" "$work" "$seeds" \
    > "build-fuzz/$target.log" 2>&1 || status=$?
  tail -n 12 "build-fuzz/$target.log"
  if ((status)); then
    found=1
    mkdir -p "fuzz/regressions/$name"
    for finding in build-fuzz/findings/"$target"-*; do
      [[ -e $finding ]] || continue
      cp "$finding" "fuzz/regressions/$name/"
      echo "$target: finding kept as fuzz/regressions/$name/$(basename "$finding")" >&2
    done
  fi
done
if ((found)); then
  echo "fuzzing: findings above; commit them with the fix (build-fuzz/*.log has the reports)" >&2
  exit 1
fi
