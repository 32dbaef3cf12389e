# What both chain benchmarks (bench/chain_bench.sh on mosquitto,
# bench/chain_nats_bench.sh on the NATS cluster) run and measure: the counts
# of shops from the command line, the built programs, the limits, and the
# timing of a table from its publish to every board. Sourced from the
# source tree's root.
build=build
rows=8
counts=("$@")
((${#counts[@]})) || counts=(10 100 1000)
ticks=$(getconf CLK_TCK)

fail() { echo "chain bench: $*" >&2; exit 1; }
for program in "$build/tablica-agent" "$build/emulator/board_viewer" "$build/bench/chain_hq"; do
  [[ -x $program ]] || fail "no $program; build the tablica-agent, tablica_emulator, board_viewer and chain_hq targets"
done
# An agent, its floor subscriber and the broker's side of both: four
# descriptors per shop, and a few processes.
ulimit -n "$(ulimit -Hn)"
largest=$(printf '%s\n' "${counts[@]}" | sort -n | tail -n 1)
(($(ulimit -n) > 4 * largest + 100)) || fail "ulimit -n $(ulimit -n) is too low for $largest shops"
(($(ulimit -u) > 3 * largest + 100)) || fail "ulimit -u $(ulimit -u) is too low for $largest shops"

now() { echo "$EPOCHREALTIME"; }
shop_of() { echo "shop-$1"; }

# cpu_ms PID...: their utime + stime together, in ms.
cpu_ms() {
  local files=("${@/#//proc/}")
  awk -v t="$ticks" '{ sum += $14 + $15 } END { printf "%.0f", sum * 1000 / t }' "${files[@]/%//stat}"
}
# proc_status FIELD PID...: the FIELD of each /proc/PID/status, such as VmRSS (all
# resident pages, shared libraries' included) or RssAnon (the process's own).
proc_status() {
  local field=$1 pid
  shift
  for pid; do awk -v f="$field:" '$1 == f { print $2 }' "/proc/$pid/status"; done
}
# pss PID...: the Pss of each, in KiB: its own pages, and each shared page
# divided among the processes that map it.
pss() {
  local pid
  for pid; do awk '$1 == "Pss:" { print $2 }' "/proc/$pid/smaps_rollup"; done
}
# p50, p99 and max (nearest rank) of the numbers on standard input, and their count.
stats() {
  sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "none"; exit }
    p50 = v[int(NR * 0.50 + 0.999999)]; p99 = v[int(NR * 0.99 + 0.999999)]
    printf "p50 %.0f p99 %.0f max %.0f (n %d)", p50, p99, v[NR], NR }'
}

# in_step LOG DIGEST RETAINED [SINCE]: "SHOP SECONDS" for each shop's first
# status in LOG saying shown == target == DIGEST; RETAINED 0 counts only fresh
# publishes, not retained copies handed out at a subscription, unless the
# copy's "at" is SINCE (UTC, as the status writes it) or later: an agent back
# before the subscriber is then counted from when the subscriber had it.
in_step() {
  awk -v want="\"target\":\"$2\"" -v shown="\"shown\":\"$2\"" -v fresh="$3" -v since="${4:-}" '
    function made() { return match($0, /"at":"[^"]*"/) ? substr($0, RSTART + 6, RLENGTH - 7) : "" }
    index($0, want) && index($0, shown) && (fresh == "" || $2 == fresh || (since != "" && made() >= since)) {
      split($3, topic, "/"); if (!(topic[3] in seen)) { seen[topic[3]] = 1; print topic[3], $1 } }' "$1"
}
# The times come from the subscriber, so the look here can be rare and cheap:
# a count of lines first, the shops themselves only once there are enough.
wait_in_step() {  # wait_in_step LOG DIGEST RETAINED N SECONDS [SINCE]
  local deadline=$((SECONDS + $5)) count=0
  while :; do
    if (($(grep -cF "\"shown\":\"$2\"" "$1" || true) >= $4)); then
      count=$(in_step "$1" "$2" "$3" "${6:-}" | wc -l)
      ((count >= $4)) && return 0
    fi
    ((SECONDS < deadline)) || { echo "chain bench: $count of $4 in step after $5 s" >&2; return 1; }
    sleep 0.5
  done
}
# latencies PUBLISHED ARRIVED: per shop, ARRIVED's time minus PUBLISHED's, in ms.
latencies() {
  awk 'NR == FNR { at[$2] = $1; next } ($1 in at) { printf "%.3f\n", ($2 - at[$1]) * 1000 }' "$1" "$2"
}

# wait_for_lines FILE PATTERN COUNT SECONDS WHAT: until FILE has COUNT lines
# with PATTERN (fixed text); WHAT is what did not happen in time.
wait_for_lines() {
  local deadline=$((SECONDS + $4))
  until (($(grep -cF -- "$2" "$1" 2>/dev/null || true) >= $3)); do
    ((SECONDS < deadline)) || fail "$5 within $4 s"
    sleep 0.2
  done
}

# measure_change DIR DIGEST N FLOOR_SECONDS SERVER_PID...: the caller's
# publish_second publishes the changed table; then every board showing it
# (DIGEST), every floor subscriber having it, and what it cost. Sets
# servers_change and agents_change (CPU ms of the servers and of the
# caller's agents over it), change and floor_stats (publish to shown, and to
# a bare subscriber) and all_ms (first publish to the last board); leaves
# DIR/floor.arrived and DIR/second.shown.
measure_change() {
  local dir=$1 digest=$2 n=$3 floor_seconds=$4
  shift 4
  local servers_before agents_before
  servers_before=$(cpu_ms "$@")
  agents_before=$(cpu_ms "${agents[@]}")
  publish_second
  wait_in_step "$dir/status.log" "$digest" "" "$n" 120 || fail "the changed row did not reach every board"
  wait_for_lines "$dir/floor.raw" ' 0 tablica/' "$n" "$floor_seconds" "not every floor subscriber got the second table"
  servers_change=$(($(cpu_ms "$@") - servers_before))
  agents_change=$(($(cpu_ms "${agents[@]}") - agents_before))
  awk '$2 == 0 { split($3, t, "/"); print t[3], $1 }' "$dir/floor.raw" >"$dir/floor.arrived"
  in_step "$dir/status.log" "$digest" "" >"$dir/second.shown"
  change=$(latencies "$dir/second.pub" "$dir/second.shown" | stats)
  floor_stats=$(latencies "$dir/second.pub" "$dir/floor.arrived" | stats)
  all_ms=$(awk -v a="$(sort -g "$dir/second.pub" | head -n 1 | cut -d' ' -f1)" \
    -v b="$(sort -k2 -g "$dir/second.shown" | tail -n 1 | cut -d' ' -f2)" \
    'BEGIN { printf "%.0f", (b - a) * 1000 }')
}
