#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time
# (default 60 s), as many at once as there are processors, starting from the
# seeds in fuzz/corpus. A finding fails the
# run and is copied to fuzz/regressions/<target>/, where the regular test run
# (fuzz_replay_<target>) replays it once it is committed.
set -euo pipefail
cd "$(dirname "$0")/.."
# As many build jobs as processors, unless CMAKE_BUILD_PARALLEL_LEVEL says.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
seconds=${1:-60}
targets=(fuzz_command_line fuzz_integer fuzz_frame fuzz_find_boards fuzz_rates)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]}"
# The tables' seeds hold two of 64 KiB, the agent's limit, and inputs grown
# from them run at a third of the speed; a table's rules are met in far less.
declare -A options=([fuzz_rates]=-max_len=4096)

mkdir -p build-fuzz/findings
# fuzz TARGET: one target for its time; its status is the fuzzer's.
fuzz() {
  local name=${1#fuzz_}
  mkdir -p "build-fuzz/corpus/$name"
  # shellcheck disable=SC2086
  build-fuzz/fuzz/$1 -max_total_time="$seconds" -print_final_stats=1 ${options[$1]:-} \
    -artifact_prefix="build-fuzz/findings/$1-" "build-fuzz/corpus/$name" "fuzz/corpus/$name" \
    > "build-fuzz/$1.log" 2>&1
}
# Each fuzzer keeps one processor busy: as many at once as there are.
slots=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
declare -A running=()
status_of=()
for target in "${targets[@]}"; do
  while ((${#running[@]} >= slots)); do
    pid=
    status=0
    wait -n -p pid "${!running[@]}" || status=$?
    status_of+=("${running[$pid]}=$status")
    unset "running[$pid]"
  done
  echo "== $target for ${seconds}s"
  fuzz "$target" &
  running[$!]=$target
done
for pid in "${!running[@]}"; do
  status=0
  wait "$pid" || status=$?
  status_of+=("${running[$pid]}=$status")
done
found=0
for entry in "${status_of[@]}"; do
  target=${entry%=*}
  name=${target#fuzz_}
  echo "== $target"
  tail -n 12 "build-fuzz/$target.log"
  if ((${entry##*=})); then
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
