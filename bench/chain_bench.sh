#!/usr/bin/env bash
# The chain's benchmark: for each N given (default 10 100 1000), mosquitto on
# loopback with the shipped examples/broker configuration (TLS, certificates
# from make-certs.sh, as scripts/chain_demo.sh runs it) and N tablica-agent
# runs, each on an emulated board of its own (no line time) with --rows 8,
# which keeps its state file but draws no board.svg (QVD2XX_PICTURE=0): a
# real shop's agent pays for neither.
# Once every board shows a first table, headquarters (build/bench/chain_hq,
# one connection) publishes a table that changes one row for every shop, and
# the script measures:
#   - per shop, the time from its publish until its status says shown ==
#     target, from one mosquitto_sub on tablica/v1/+/status;
#   - the floor: one bare mosquitto_sub per shop on its rates topic, the time
#     from the publish until the table arrives there;
#   - the agent's own part: per shop, its status's time less its floor's;
#   - the CPU of the broker and of the agents over that change, the agents' RSS and Pss;
#   - one idle agent over CHAIN_IDLE_SECONDS (60): its poll wake-ups (strace)
#     and context switches, against its 10 s keep-alive;
#   - a broker restart (SIGTERM, then started again on the same persistence):
#     the time until every status is in step again, from fresh publishes.
# Needs the ci build's tablica-agent, tablica_emulator, board_viewer and
# chain_hq targets. Everything lives in build/bench-chain/; the shop
# certificates are made once and kept there.
#   CHAIN_PORT           the broker's port on 127.0.0.1 (default 18884); the console's
#                        listener takes the next one, hq's tools' the one after
#   CHAIN_IDLE_SECONDS   the idle agent's watch (default 60; 0 skips it)
set -euo pipefail
cd "$(dirname "$0")/.."

# The run-and-measure helpers both chain benchmarks share.
# shellcheck source=bench/lib/chain_measure.sh
source bench/lib/chain_measure.sh

work=$build/bench-chain
idle_seconds=${CHAIN_IDLE_SECONDS:-60}
# The broker, its certificates and the agents, as the ledger's benchmark runs them too.
# shellcheck source=bench/lib/chain_mosquitto.sh
source bench/lib/chain_mosquitto.sh

run_chain() {
  local n=$1 dir=$work/n$1 i shop
  rm -rf "$dir"
  mkdir -p "$dir"
  broker_config "$dir"
  # The first table, and the same with row 5 changed.
  cp examples/kursy.csv "$dir/first.csv"
  sed 's/^5;.*/5;2,6811;2,7990/' examples/kursy.csv >"$dir/second.csv"
  local first second
  first=$(sha256sum <"$dir/first.csv" | cut -d' ' -f1)
  second=$(sha256sum <"$dir/second.csv" | cut -d' ' -f1)
  local shops=()
  for ((i = 1; i <= n; i++)); do shops+=("$(shop_of $i)"); done

  pids=()
  trap 'kill -TERM "${pids[@]}" 2>/dev/null || true' EXIT
  start_broker "$dir"
  pids+=("$broker_pid")
  # shellcheck disable=SC2046
  mosquitto_sub $(as hq) -q 1 -t 'tablica/v1/+/status' -F '%U %r %t %p' >"$dir/status.log" 2>&1 &
  pids+=($!)
  local status_pid=$!

  local started
  started=$(now)
  start_agents "$dir" "$n"
  pids+=("${agents[@]}")
  # Every agent has said it waits before the first table goes out.
  wait_for_lines "$dir/status.log" '"state":"waiting"' "$n" 120 "not every agent connected"
  local connected_s
  connected_s=$(awk -v a="$started" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }')

  "$build/bench/chain_hq" 127.0.0.1 $((port + 2)) "$certs/ca.crt" "$certs/hq.crt" "$certs/hq.key" \
    "$dir/first.csv" "${shops[@]}" >"$dir/first.pub"
  wait_in_step "$dir/status.log" "$first" "" "$n" 300 || fail "the first table did not reach every board"
  local first_sync
  first_sync=$(in_step "$dir/status.log" "$first" "" | latencies "$dir/first.pub" - | stats)

  # The floor's subscribers, each with its shop's certificate; each gets the
  # first table retained as it subscribes.
  local floor=()
  for ((i = 1; i <= n; i++)); do
    shop=$(shop_of $i)
    # shellcheck disable=SC2046
    mosquitto_sub $(as "$shop") -q 1 -t "tablica/v1/$shop/rates" -F '%U %r %t' >>"$dir/floor.raw" 2>&1 &
    floor+=($!)
  done
  pids+=("${floor[@]}")
  wait_for_lines "$dir/floor.raw" ' 1 tablica/' "$n" 120 "not every floor subscriber got its retained table"
  sleep 2

  publish_second() {
    "$build/bench/chain_hq" 127.0.0.1 $((port + 2)) "$certs/ca.crt" "$certs/hq.crt" "$certs/hq.key" \
      "$dir/second.csv" "${shops[@]}" >"$dir/second.pub"
  }
  measure_change "$dir" "$second" "$n" 30 "$broker_pid"
  local broker_change=$servers_change own
  own=$(awk '{ print $2, $1 }' "$dir/floor.arrived" | latencies - "$dir/second.shown" | stats)
  local rss rss_sum anon broker_rss pss_stats pss_sum
  rss=$(proc_status VmRSS "${agents[@]}" | tee "$dir/agents.rss" | stats)
  rss_sum=$(awk '{ s += $1 } END { printf "%.0f", s / 1024 }' "$dir/agents.rss")
  anon=$(proc_status RssAnon "${agents[@]}" | stats)
  pss_stats=$(pss "${agents[@]}" | tee "$dir/agents.pss" | stats)
  pss_sum=$(awk '{ s += $1 } END { printf "%.0f", s / 1024 }' "$dir/agents.pss")
  broker_rss=$(proc_status VmRSS "$broker_pid")

  # One idle agent: nothing for it to do but its keep-alive. First its
  # context switches alone (each sleep in poll is one), then its polls under
  # strace, whose attaching adds switches of its own.
  local idle="not watched"
  if ((idle_seconds > 0)); then
    local one=${agents[0]} switches_before switches_after
    switches_before=$(proc_status voluntary_ctxt_switches "$one")
    sleep "$idle_seconds"
    switches_after=$(proc_status voluntary_ctxt_switches "$one")
    timeout -s INT "$idle_seconds" strace -tt -e trace=poll,ppoll -o "$dir/idle.strace" -p "$one" 2>/dev/null || true
    # Each poll after the first is one wake-up; the gaps are the times between them.
    idle=$(awk -v s="$idle_seconds" -v sw=$((switches_after - switches_before)) '
      / poll\(/ { split($1, t, ":"); at = t[1] * 3600 + t[2] * 60 + t[3]
        if (n++ > 0) gaps = gaps sprintf(" %.2f", at - last); last = at }
      END { printf "%d voluntary switches in %d s; under strace %d wake-ups in %d s (gaps s:%s)", sw, s, n - 1, s, gaps }' \
      "$dir/idle.strace")
    idle="$idle; VmRSS $(proc_status VmRSS "$one") KiB, RssAnon $(proc_status RssAnon "$one") KiB, Pss $(pss "$one") KiB"
  fi

  # The broker restart, with the floor's subscribers gone.
  # KILL, not TERM: mosquitto_sub can hang for good in its own SIGTERM handler
  # (seen once in 1000), and this wait with it.
  kill -KILL "${floor[@]}" "$status_pid" 2>/dev/null || true
  wait "${floor[@]}" "$status_pid" 2>/dev/null || true
  local stopped up back restart_cpu since
  stopped=$(now)
  since=$(date -u -d "@$(( ${stopped%.*} + 1 ))" +%Y-%m-%dT%H:%M:%SZ)
  kill -TERM "$broker_pid"
  wait "$broker_pid" 2>/dev/null || true
  start_broker "$dir"
  pids+=("$broker_pid")
  up=$(now)
  : >"$dir/restart.log"
  # shellcheck disable=SC2046
  mosquitto_sub $(as hq) -q 1 -t 'tablica/v1/+/status' -F '%U %r %t %p' >"$dir/restart.log" 2>&1 &
  pids+=($!)
  local restart="not all back within 180 s"
  if wait_in_step "$dir/restart.log" "$second" 0 "$n" 180 "$since"; then
    back=$(in_step "$dir/restart.log" "$second" 0 "$since" | sort -k2 -g | tail -n 1 | cut -d' ' -f2)
    restart=$(awk -v s="$stopped" -v u="$up" -v b="$back" \
      'BEGIN { printf "%.1f s after the start (%.1f s after the stop)", b - u, b - s }')
  fi
  restart_cpu=$(cpu_ms "$broker_pid")
  local in_time
  in_time=$(in_step "$dir/restart.log" "$second" 0 "$since" | awk -v u="$up" '$2 - u <= 60' | wc -l)

  kill -TERM "${pids[@]}" 2>/dev/null || true
  wait 2>/dev/null || true
  trap - EXIT

  {
    echo "N=$n"
    echo "  agents connected and waiting: ${connected_s} s after the first start"
    echo "  first table, $rows rows, ms per shop: $first_sync"
    echo "  one changed row, publish to shown == target, ms: $change"
    echo "  floor, publish to arrival at a bare mosquitto_sub, ms: $floor_stats"
    echo "  the agent's own part, its shown less its floor's arrival, ms: $own"
    echo "  from the first publish until every board shows it: $all_ms ms"
    echo "  broker CPU over the change: $broker_change ms; agents' CPU: $agents_change ms in all ($(awk -v c="$agents_change" -v n="$n" 'BEGIN { printf "%.1f", c / n }') ms each)"
    echo "  agents' VmRSS KiB: $rss, $rss_sum MiB in all; RssAnon KiB: $anon; Pss KiB: $pss_stats, $pss_sum MiB in all; broker VmRSS $broker_rss KiB"
    echo "  idle agent: $idle"
    echo "  broker restart: back in step $restart; $in_time of $n within 60 s; broker CPU $restart_cpu ms"
  } | tee -a "$work/results.txt"
}

make_certs
for n in "${counts[@]}"; do run_chain "$n"; done
