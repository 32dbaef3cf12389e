#!/usr/bin/env bash
# The chain's benchmark on the three-node NATS cluster shipped for
# headquarters (examples/nats): for each N given (default 10 100 1000), three
# nats-server nodes on 127.0.0.1, 127.0.0.2 and 127.0.0.3 with node.conf
# (TLS on MQTT, users made by user-entry.sh at its default bcrypt cost), and
# N tablica-agent runs, each on an emulated board of its own with --rows 8,
# shop i naming the three nodes starting with node i mod 3. The same figures
# as bench/chain_bench.sh, with the helpers both share (bench/lib/):
#   - per shop, publish (build/bench/chain_hq on node 1) to its status saying
#     shown == target, from one mosquitto_sub as hq on node 2;
#   - the floor: one bare mosquitto_sub per shop on its own node;
#   - the CPU of the three nodes and of the agents over the change, RSS;
#   - a node restart: node 1 stopped (SIGTERM) and started again; the time
#     until every shop of that node is back in step with a fresh status from
#     another node.
# Needs the ci build's tablica-agent, tablica_emulator, board_viewer and
# chain_hq targets, nats-server and mkpasswd. Everything lives in
# build/bench-chain-nats/; the users (hashing is slow by design) are made
# once and kept there.
#   CHAIN_NATS_PORT  the MQTT port on each address (default 18893); the
#                    route and client ports are the next two
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/lib/chain_measure.sh
source bench/lib/chain_measure.sh

work=$build/bench-chain-nats
certs=$work/certs
port=${CHAIN_NATS_PORT:-18893}
route_port=$((port + 1))
client_port=$((port + 2))
nats_server=$(PATH=$PATH:/usr/sbin command -v nats-server) || fail "no nats-server"
command -v mkpasswd >/dev/null || fail "no mkpasswd (Debian's whois package)"

node_host() { echo "127.0.0.$(($1 + 1))"; }
# The client options of NAME, by password, to node I.
as_user() { echo -h "$(node_host "$2")" -p "$port" --cafile "$certs/ca.crt" -u "$1" -P "$(cat "$work/users/$1.password")"; }

make_users() {  # every shop up to the largest N, and hq, kept between runs
  local i name
  mkdir -p "$work/users" "$certs"
  [[ -f $certs/ca.crt ]] || bash examples/broker/make-certs.sh "$certs" ca
  [[ -f $certs/broker.crt ]] || bash examples/broker/make-certs.sh "$certs" broker 127.0.0.1 127.0.0.2 127.0.0.3
  for ((i = 0; i <= largest; i++)); do
    name=hq
    ((i == 0)) || name=$(shop_of $i)
    [[ -f $work/users/$name.entry ]] && continue
    openssl rand -hex 16 >"$work/users/$name.password"
    bash examples/nats/user-entry.sh "$name" <"$work/users/$name.password" >"$work/users/$name.entry"
  done
}

start_node() {  # start_node DIR I: its pid in node_pids[I]
  local dir=$1 i=$2
  TABLICA_NODE=hq$((i + 1)) "$nats_server" -c "$dir/hq$((i + 1)).conf" >>"$dir/hq$((i + 1)).log" 2>&1 &
  node_pids[i]=$!
}

# Up once hq's retained probe, published on node 1, comes back on node 3.
wait_cluster() {
  local deadline=$((SECONDS + 60))
  # shellcheck disable=SC2046
  until mosquitto_pub $(as_user hq 0) -t tablica/v1/probe/rates -r -q 1 -m up 2>/dev/null &&
    [[ $(mosquitto_sub $(as_user hq 2) -t tablica/v1/probe/rates -C 1 -W 2 2>/dev/null) == up ]]; do
    ((SECONDS < deadline)) || fail "the cluster did not come up within 60 s"
    sleep 0.5
  done
}

run_nats_chain() {
  local n=$1 dir=$work/n$1 i shop
  rm -rf "$dir"
  mkdir -p "$dir/boards" "$dir/logs"
  {
    echo "users: ["
    cat "$work/users/hq.entry"
    for ((i = 1; i <= n; i++)); do cat "$work/users/$(shop_of $i).entry"; done
    echo "]"
  } >"$dir/users.conf"
  local word
  word=$(openssl rand -hex 16)
  {
    echo "authorization { user: route, password: \"$word\" }"
    echo "routes: ["
    for i in 0 1 2; do echo "  nats-route://route:$word@$(node_host $i):$route_port"; done
    echo "]"
  } >"$dir/routes.conf"
  cp "$certs/broker.crt" "$certs/broker.key" "$dir/"
  for i in 0 1 2; do
    sed -e "s#127.0.0.1:4222#$(node_host $i):$client_port#" \
        -e "s#0.0.0.0:6222#$(node_host $i):$route_port#" \
        -e "s#0.0.0.0:8883#$(node_host $i):$port#" \
        -e "s#/etc/nats/tablica/#$PWD/$dir/#g" \
        -e "s#/var/lib/nats/tablica#$PWD/$dir/store$((i + 1))#" examples/nats/node.conf >"$dir/hq$((i + 1)).conf"
  done
  cp examples/kursy.csv "$dir/first.csv"
  sed 's/^5;.*/5;2,6811;2,7990/' examples/kursy.csv >"$dir/second.csv"
  local first second
  first=$(sha256sum <"$dir/first.csv" | cut -d' ' -f1)
  second=$(sha256sum <"$dir/second.csv" | cut -d' ' -f1)
  local shops=()
  for ((i = 1; i <= n; i++)); do shops+=("$(shop_of $i)"); done

  pids=()
  node_pids=()
  trap 'kill -TERM "${pids[@]}" "${node_pids[@]}" 2>/dev/null || true' EXIT
  for i in 0 1 2; do start_node "$dir" $i; done
  wait_cluster
  # shellcheck disable=SC2046
  mosquitto_sub $(as_user hq 1) -q 1 -t 'tablica/v1/+/status' -F '%U %r %t %p' >"$dir/status.log" 2>&1 &
  pids+=($!)
  local status_pid=$!
  local hq=("$(node_host 0)" "$port" "$certs/ca.crt" user:hq "$work/users/hq.password")

  export LD_LIBRARY_PATH=$PWD/$build/emulator
  local agents=() started brokers first_node
  started=$(now)
  for ((i = 1; i <= n; i++)); do
    shop=$(shop_of $i)
    first_node=$((i % 3))
    brokers=
    for j in 0 1 2; do brokers+=${brokers:+,}mqtts://$(node_host $(((first_node + j) % 3))):$port; done
    QVD2XX_STATE=$dir/boards/$shop.state QVD2XX_DEVICES="Tablica kursow|QV$(printf %06d $i)" \
      "$build/tablica-agent" --broker "$brokers" --shop "$shop" --port USB --cafile "$certs/ca.crt" \
      --username "$shop" --password-file "$work/users/$shop.password" --rows $rows \
      2>"$dir/logs/$shop.log" &
    agents+=($!)
  done
  pids+=("${agents[@]}")
  wait_for_lines "$dir/status.log" '"state":"waiting"' "$n" 300 "not every agent connected"
  local connected_s
  connected_s=$(awk -v a="$started" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }')

  "$build/bench/chain_hq" "${hq[@]}" "$dir/first.csv" "${shops[@]}" >"$dir/first.pub"
  wait_in_step "$dir/status.log" "$first" "" "$n" 300 || fail "the first table did not reach every board"
  local first_sync
  first_sync=$(in_step "$dir/status.log" "$first" "" | latencies "$dir/first.pub" - | stats)

  local floor=()
  for ((i = 1; i <= n; i++)); do
    shop=$(shop_of $i)
    # shellcheck disable=SC2046
    mosquitto_sub $(as_user "$shop" $((i % 3))) -q 1 -t "tablica/v1/$shop/rates" -F '%U %r %t' \
      >>"$dir/floor.raw" 2>&1 &
    floor+=($!)
  done
  pids+=("${floor[@]}")
  wait_for_lines "$dir/floor.raw" ' 1 tablica/' "$n" 300 "not every floor subscriber got its retained table"
  sleep 2

  publish_second() { "$build/bench/chain_hq" "${hq[@]}" "$dir/second.csv" "${shops[@]}" >"$dir/second.pub"; }
  measure_change "$dir" "$second" "$n" 60 "${node_pids[@]}"
  local nodes_change=$servers_change
  local rss rss_sum nodes_rss
  rss=$(proc_status VmRSS "${agents[@]}" | tee "$dir/agents.rss" | stats)
  rss_sum=$(awk '{ s += $1 } END { printf "%.0f", s / 1024 }' "$dir/agents.rss")
  nodes_rss=$(proc_status VmRSS "${node_pids[@]}" | tr '\n' ' ')

  # Node 1's restart, with the floor's subscribers gone: its shops (i mod 3
  # == 0 named it first) move to node 2 or 3 and say so with a fresh status.
  kill -TERM "${floor[@]}" 2>/dev/null || true
  wait "${floor[@]}" 2>/dev/null || true
  local moved=0
  for ((i = 3; i <= n; i += 3)); do moved=$((moved + 1)); done
  kill -TERM "$status_pid" 2>/dev/null || true
  # A new subscriber, so that fresh statuses are told from retained ones. On a
  # loaded machine a node may refuse it (the JetStream request for its
  # consumer timed out), so it is started until it has every retained status.
  local restart_pid
  local deadline=$((SECONDS + 120))
  while :; do
    : >"$dir/restart.log"
    # shellcheck disable=SC2046
    mosquitto_sub $(as_user hq 1) -q 1 -t 'tablica/v1/+/status' -F '%U %r %t %p' >"$dir/restart.log" 2>&1 &
    restart_pid=$!
    until (($(grep -c ' 1 tablica/' "$dir/restart.log" || true) >= n)) || ! kill -0 $restart_pid 2>/dev/null; do
      sleep 0.5
    done
    kill -0 $restart_pid 2>/dev/null && break
    ((SECONDS < deadline)) || fail "no status subscriber on node 2 within 120 s"
  done
  pids+=("$restart_pid")
  local stopped back restart="not all back within 180 s" others_before
  others_before=$(cpu_ms "${node_pids[1]}" "${node_pids[2]}")
  stopped=$(now)
  kill -TERM "${node_pids[0]}"
  wait "${node_pids[0]}" 2>/dev/null || true
  start_node "$dir" 0
  if ((moved == 0)); then
    restart="no shop on node 1"
  elif wait_in_step "$dir/restart.log" "$second" 0 "$moved" 180; then
    back=$(in_step "$dir/restart.log" "$second" 0 | sort -k2 -g | tail -n 1 | cut -d' ' -f2)
    restart=$(awk -v s="$stopped" -v b="$back" 'BEGIN { printf "%.1f s after the stop", b - s }')
  fi
  local in_time restart_cpu
  in_time=$(in_step "$dir/restart.log" "$second" 0 | awk -v s="$stopped" '$2 - s <= 60' | wc -l)
  restart_cpu=$(($(cpu_ms "${node_pids[1]}" "${node_pids[2]}") - others_before))

  kill -TERM "${pids[@]}" "${node_pids[@]}" 2>/dev/null || true
  wait 2>/dev/null || true
  trap - EXIT

  {
    echo "NATS N=$n"
    echo "  agents connected and waiting: ${connected_s} s after the first start"
    echo "  first table, $rows rows, ms per shop: $first_sync"
    echo "  one changed row, publish to shown == target, ms: $change"
    echo "  floor, publish to arrival at a bare mosquitto_sub, ms: $floor_stats"
    echo "  from the first publish until every board shows it: $all_ms ms"
    echo "  nodes' CPU over the change: $nodes_change ms; agents' CPU: $agents_change ms in all"
    echo "  agents' VmRSS KiB: $rss, $rss_sum MiB in all; nodes' VmRSS KiB: $nodes_rss"
    echo "  node 1 restart: its $moved shops back in step $restart; $in_time within 60 s; nodes 2 and 3 CPU $restart_cpu ms"
  } | tee -a "$work/results.txt"
}

make_users
for n in "${counts[@]}"; do run_nats_chain "$n"; done
