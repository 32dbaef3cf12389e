#!/usr/bin/env bash
# Headquarters' ledger (tablica-hq serve) in the chain of bench/chain_bench.sh:
# the shipped broker configuration, N agents on emulated boards. For each N
# given (default 10 100 1000):
#   - one changed row through the ledger (tablica-hq publish --all --wait),
#     from publish's start until every board shows it, against the same kind
#     of change published around it (chain_hq, one TLS connection, retained
#     QoS 1 to every shop, as chain_bench.sh publishes), taken in turns,
#     LEDGER_PAIRS (default 3) of each; the ledger's and the broker's CPU over
#     each, and the ledger's database's growth (db + wal after a checkpoint);
#   - a table held with --at a few seconds ahead: each board's change against
#     that time;
#   - the broker killed (SIGKILL) and started on a copy of its older
#     database, which holds an older table: from its start until every board
#     shows the ledger's latest again.
# With "year" among the arguments, also a year of a chain
# (LEDGER_YEAR_SHOPS, default 1000, and LEDGER_YEAR_DAYS, default 365: 10
# tables to every shop and 50 statuses per shop a day) written straight into
# the schema tablica-hq serve makes, and the time of history on it.
# --smoke: 3 shops, one pair, and a year of 3 shops over 2 days.
# Needs the ci build's tablica-hq, tablica-agent, tablica_emulator,
# board_viewer and chain_hq targets; everything lives in build/bench-ledger/
# (--smoke: build/bench-ledger-smoke/).
#   CHAIN_PORT     the broker's first port (default 18884; the two after it too)
#   LEDGER_PAIRS   changes of each kind per N (default 3)
#   LEDGER_NO_WAIT publish through the ledger without --wait (its exit is
#                  then the ledger's answer), to see what the wait costs
#   LEDGER_DB_DIR  where the ledger's database is made (default the run's
#                  folder, on the broker's disk; /dev/shm takes its fsyncs away)
set -euo pipefail
cd "$(dirname "$0")/.."

smoke=
year=
args=()
for a; do
  case $a in
    --smoke) smoke=1 ;;
    year) year=1 ;;
    *) args+=("$a") ;;
  esac
done
pairs=${LEDGER_PAIRS:-3}
year_shops=${LEDGER_YEAR_SHOPS:-1000}
year_days=${LEDGER_YEAR_DAYS:-365}
if [[ $smoke ]]; then
  args=(3) pairs=1 year=1 year_shops=3 year_days=2
elif ((${#args[@]} == 0)) && [[ $year ]]; then
  args=(0)  # the year alone
fi

# shellcheck source=bench/lib/chain_measure.sh
source bench/lib/chain_measure.sh "${args[@]}"
hq=$build/tablica-hq
[[ -x $hq ]] || fail "no $hq; build the tablica-hq target"
command -v sqlite3 >/dev/null || fail "no sqlite3"
work=$build/bench-ledger
# The smoke run keeps out of the full runs' folder.
[[ -z $smoke ]] || work=$build/bench-ledger-smoke
# shellcheck source=bench/lib/chain_mosquitto.sh
source bench/lib/chain_mosquitto.sh

hq_tls() { echo --broker "mqtts://127.0.0.1:$((port + 2))" --cafile "$certs/ca.crt" --cert "$certs/hq.crt" --key "$certs/hq.key"; }
utc_ms() { date -u -d "@$1" +%Y-%m-%dT%H:%M:%S.%3NZ; }
# table K: examples/kursy.csv with row 5's buying rate moved by K steps.
table() { sed "s/^5;.*/5;2,$(printf %04d $((6710 + 13 * $1)));2,7990/" examples/kursy.csv; }
# db_bytes DB: the database and its wal after a checkpoint, in bytes.
db_bytes() {
  sqlite3 -cmd '.timeout 5000' "$1" 'PRAGMA wal_checkpoint(TRUNCATE);' >/dev/null
  stat -c %s "$1" "$1-wal" 2>/dev/null | awk '{ s += $1 } END { print s }'
}
# last_shown LOG DIGEST [SINCE]: the time of the last board's first status showing DIGEST.
last_shown() { in_step "$1" "$2" "" "${3:-}" | sort -k2 -g | tail -n 1 | cut -d' ' -f2; }
ms() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f", (b - a) * 1000 }'; }

run_ledger() {
  local n=$1 dir=$work/n$1 i
  rm -rf "$dir"
  mkdir -p "$dir"
  broker_config "$dir"
  local shops=()
  for ((i = 1; i <= n; i++)); do shops+=("$(shop_of $i)"); done
  local db=$dir/ledger.db
  if [[ -n ${LEDGER_DB_DIR:-} ]]; then
    db=$LEDGER_DB_DIR/ledger-n$n.db
    rm -f "$db" "$db-wal" "$db-shm"
  fi

  pids=()
  trap 'kill -TERM "${pids[@]}" 2>/dev/null || true' EXIT
  start_broker "$dir"
  pids+=("$broker_pid")
  # shellcheck disable=SC2046
  mosquitto_sub $(as hq) -q 1 -t 'tablica/v1/+/status' -F '%U %r %t %p' >"$dir/status.log" 2>&1 &
  local status_pid=$!
  pids+=("$status_pid")
  # Each line of the ledger's log with the time it was written.
  # shellcheck disable=SC2046
  "$hq" serve --db "$db" $(hq_tls) 2> >(while IFS= read -r line; do echo "$EPOCHREALTIME $line"; done >"$dir/ledger.log") &
  local ledger_pid=$!
  pids+=("$ledger_pid")
  start_agents "$dir" "$n"
  pids+=("${agents[@]}")
  wait_for_lines "$dir/status.log" '"state":"waiting"' "$n" 300 "not every agent connected"
  wait_for_lines "$dir/ledger.log" 'serving' 1 30 "the ledger did not serve"
  local deadline=$((SECONDS + 120))
  until (($(sqlite3 -cmd '.timeout 5000' "$db" 'SELECT count(DISTINCT shop) FROM showings WHERE state = "waiting"') >= n)); do
    ((SECONDS < deadline)) || fail "the ledger has not seen every shop"
    sleep 0.5
  done

  table 0 >"$dir/t0.csv"
  # shellcheck disable=SC2046
  "$hq" publish $(hq_tls) --all --wait 600 "$dir/t0.csv" >"$dir/t0.out" 2>>"$dir/publish.log" || fail "the first table did not reach every board"
  # The broker's database as it is now: the older one of the restart below.
  sleep 2
  cp "$dir/data/mosquitto.db" "$dir/older-mosquitto.db"
  sleep 1

  # The changes, in turns: ledger, direct; then direct, ledger; and so on.
  local wait_args=(--wait 600)
  [[ -z ${LEDGER_NO_WAIT:-} ]] || wait_args=()
  local k=0 p kind order
  : >"$dir/changes"
  for ((p = 0; p < pairs; p++)); do
    order="ledger direct"
    ((p % 2)) && order="direct ledger"
    for kind in $order; do
      k=$((k + 1))
      table $k >"$dir/t$k.csv"
      local bytes_before ledger_before broker_before start digest end exited out
      bytes_before=$(db_bytes "$db")
      ledger_before=$(cpu_ms "$ledger_pid")
      broker_before=$(cpu_ms "$broker_pid")
      local tracers=()
      if [[ -n ${LEDGER_TRACE:-} ]]; then
        strace -tt -o "$dir/trace$k.ledger" -e trace=read,write,fsync,fdatasync,poll,ppoll -p "$ledger_pid" 2>/dev/null &
        tracers+=($!)
        strace -tt -o "$dir/trace$k.broker" -e trace=read,write,fsync,fdatasync,rename,epoll_wait -p "$broker_pid" 2>/dev/null &
        tracers+=($!)
        sleep 1
      fi
      start=$(now)
      if [[ $kind == ledger ]]; then
        # shellcheck disable=SC2046
        "$hq" publish $(hq_tls) --all "${wait_args[@]}" "$dir/t$k.csv" >"$dir/t$k.out" 2>>"$dir/publish.log" || fail "change $k did not reach every board"
        exited=$(now)
        digest=$(sed -n 's/^recorded and published as stamp [0-9]* (\([0-9a-f]*\)).*/\1/p' "$dir/t$k.out")
        if [[ -n ${LEDGER_NO_WAIT:-} ]]; then
          wait_in_step "$dir/status.log" "$digest" "" "$n" 600 || fail "change $k did not reach every board"
        fi
        # When the ledger had handed the table to its client library for every shop.
        out=$(grep -F "by hq published to $n shops" "$dir/ledger.log" | tail -n 1 | cut -d' ' -f1)
      else
        "$build/bench/chain_hq" 127.0.0.1 $((port + 2)) "$certs/ca.crt" "$certs/hq.crt" "$certs/hq.key" \
          "$dir/t$k.csv" "${shops[@]}" >"$dir/t$k.pub"
        digest=$(sha256sum <"$dir/t$k.csv" | cut -d' ' -f1)
        # When the first shop's publish was handed to the client library.
        out=$(sort -g "$dir/t$k.pub" | awk "NR == 1" | cut -d' ' -f1)
        wait_in_step "$dir/status.log" "$digest" "" "$n" 600 || fail "change $k did not reach every board"
        exited=
      fi
      end=$(last_shown "$dir/status.log" "$digest")
      # The ledger records the statuses the change brings, and a table
      # published around it: its CPU and growth once that is done.
      sleep 2
      if ((${#tracers[@]})); then kill -INT "${tracers[@]}"; wait "${tracers[@]}" 2>/dev/null || true; fi
      echo "$kind $(ms "$start" "$end") ${exited:+exit=$(ms "$start" "$exited") }out=$(ms "$start" "$out") first=$(ms "$start" "$(in_step "$dir/status.log" "$digest" "" | sort -k2 -g | awk "NR == 1" | cut -d' ' -f2)") cpu=$(($(cpu_ms "$ledger_pid") - ledger_before)) broker=$(($(cpu_ms "$broker_pid") - broker_before)) bytes=$(($(db_bytes "$db") - bytes_before))" >>"$dir/changes"
    done
  done

  # A table held until a few seconds ahead.
  k=$((k + 1))
  table $k >"$dir/t$k.csv"
  local ahead=$((5 + n / 200)) at_s at_text at_digest
  at_s=$(awk -v t="$(now)" -v a="$ahead" 'BEGIN { printf "%.3f", int(t) + a }')
  at_text=$(utc_ms "$at_s")
  # shellcheck disable=SC2046
  "$hq" publish $(hq_tls) --all --at "$at_text" "$dir/t$k.csv" >"$dir/at.out" 2>>"$dir/publish.log" || fail "the held table was refused"
  # When it went out and its digest, from the ledger's record.
  local at_wait=$((SECONDS + 600)) out=
  until [[ $out == *"|"* ]]; do
    ((SECONDS < at_wait)) || fail "the held table did not go out"
    sleep 0.2
    out=$(sqlite3 -cmd '.timeout 5000' "$db" 'SELECT published_at, digest FROM tables WHERE due_at IS NOT NULL AND published_at IS NOT NULL ORDER BY id DESC LIMIT 1')
  done
  local at_out
  at_out=$(awk -v m="${out%%|*}" 'BEGIN { printf "%.3f", m / 1000 }')
  at_digest=${out#*|}
  wait_in_step "$dir/status.log" "$at_digest" "" "$n" 600 || fail "the held table did not reach every board"
  local at_first at_last
  at_first=$(in_step "$dir/status.log" "$at_digest" "" | sort -k2 -g | awk "NR == 1" | cut -d' ' -f2)
  at_last=$(last_shown "$dir/status.log" "$at_digest")
  local latest=$at_digest

  # The broker killed and started on its older database.
  sleep 2
  kill -KILL "$status_pid" 2>/dev/null || true
  wait "$status_pid" 2>/dev/null || true
  local stopped since up
  stopped=$(now)
  since=$(date -u -d "@$((${stopped%.*} + 1))" +%Y-%m-%dT%H:%M:%SZ)
  kill -KILL "$broker_pid"
  wait "$broker_pid" 2>/dev/null || true
  cp "$dir/older-mosquitto.db" "$dir/data/mosquitto.db"
  sleep 1
  start_broker "$dir"
  pids+=("$broker_pid")
  up=$(now)
  : >"$dir/restart.log"
  # shellcheck disable=SC2046
  mosquitto_sub $(as hq) -q 1 -t 'tablica/v1/+/status' -F '%U %r %t %p' >>"$dir/restart.log" 2>&1 &
  pids+=($!)
  # A shop is back at its first status showing the latest after its last
  # showing anything else (the older table it was handed again); done once
  # every shop is and no status came for 5 s.
  back_times() {
    awk -v want="\"target\":\"$latest\"" -v shown="\"shown\":\"$latest\"" -v since="$since" '
      match($0, /"at":"[^"]*"/) && substr($0, RSTART + 6, RLENGTH - 7) >= since {
        split($3, topic, "/"); s = topic[3]
        if (index($0, want) && index($0, shown)) { if (!(s in back)) back[s] = $1 } else delete back[s] }
      END { for (s in back) print s, back[s] }' "$dir/restart.log"
  }
  local restart="not all back within 300 s" quiet=0 size=0 last_size=-1 reverted
  deadline=$((SECONDS + 300))
  while ((SECONDS < deadline)); do
    size=$(stat -c %s "$dir/restart.log")
    if ((size == last_size)); then quiet=$((quiet + 1)); else quiet=0; fi
    last_size=$size
    if ((quiet >= 10)) && (($(back_times | wc -l) >= n)); then
      restart="$(ms "$up" "$(back_times | sort -k2 -g | tail -n 1 | cut -d' ' -f2)") ms"
      break
    fi
    sleep 0.5
  done
  reverted=$(grep -c 'publishing stamp .* again' "$dir/ledger.log" || true)

  local rss
  rss=$(proc_status VmRSS "$ledger_pid")
  kill -TERM "${pids[@]}" 2>/dev/null || true
  wait 2>/dev/null || true
  trap - EXIT

  {
    echo "N=$n (load before: $load_before)"
    echo "  changes, ms from the start: to the last board shown, to publish's exit, to the table handed to the client library (the ledger's last, chain_hq's first), to the first board shown; ledger and broker CPU ms; db+wal growth bytes:"
    sed 's/^/    /' "$dir/changes"
    awk '{ t[$1] = t[$1] " " $2 } END { for (k in t) print "  " k ":" t[k] }' "$dir/changes"
    echo "  held until $at_text: first board $(ms "$at_s" "$at_first") ms, last $(ms "$at_s" "$at_last") ms from it; the ledger published it $(ms "$at_s" "$at_out") ms from it"
    echo "  broker on its older database: every board back on the latest $restart after its start; $reverted re-assertions logged; ledger VmRSS $rss KiB"
  } | tee -a "$work/results.txt"
}

# The schema as serve makes it, then a year written into it with SQL.
run_year() {
  local dir=$work/year count=$year_shops days=$year_days
  rm -rf "$dir"
  mkdir -p "$dir"
  # serve makes its schema on opening, before it connects; a broker that is
  # not there keeps it waiting until it is stopped.
  "$hq" serve --db "$dir/ledger.db" --broker mqtt://127.0.0.1:1 2>"$dir/serve.log" &
  local serve=$!
  local i
  for ((i = 0; i < 100; i++)); do
    [[ $(sqlite3 "$dir/ledger.db" "SELECT count(*) FROM sqlite_master WHERE name = 'showings'" 2>/dev/null) == 1 ]] && break
    sleep 0.1
  done
  kill -TERM "$serve"
  wait "$serve" 2>/dev/null || true
  sqlite3 "$dir/ledger.db" '.schema' >"$dir/schema.sql"
  local start=$EPOCHREALTIME year_start=1704067200000  # 2024-01-01T00:00:00Z
  local body rows
  body=$(table 0)
  # What an agent's status says of its 8 rows.
  rows='[{"row":1,"buying":"4,0123","selling":"4,1234"},{"row":2,"buying":"4,2875","selling":"4,3990"},{"row":3,"buying":"3,6012","selling":"3,7150"},{"row":4,"buying":"4,8870","selling":"5,0120"},{"row":5,"buying":"2,6710","selling":"2,7890"},{"row":6,"buying":"0,5512","selling":"0,5890"},{"row":7,"buying":null,"selling":null},{"row":8,"buying":"0","selling":"0"}]'
  # Ten tables a day to every shop, stamped as the ledger stamps them, 8:00
  # to 17:00 UTC on the hour; fifty statuses per shop a day, one each
  # 28.8 min, each naming the day's table shown then (every fifth one
  # "sending" it, the others "showing" it), each closed by the next.
  sqlite3 "$dir/ledger.db" >/dev/null <<SQL
PRAGMA journal_mode = OFF;
PRAGMA synchronous = OFF;
BEGIN;
WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i < $days * 10 - 1)
INSERT INTO tables(id, request, body, serial, payload, digest, published_by, recorded_at, published_at)
SELECT i + 1, printf('%024x', i + 1), CAST('$body' AS BLOB),
       $year_start + (i / 10) * 86400000 + (8 + i % 10) * 3600000,
       CAST(printf('# tablica-hq stamp=%d at=x by=hq', $year_start + (i / 10) * 86400000 + (8 + i % 10) * 3600000) || char(10) || '$body' AS BLOB),
       printf('%064x', i + 1), 'hq', $year_start + (i / 10) * 86400000 + (8 + i % 10) * 3600000,
       $year_start + (i / 10) * 86400000 + (8 + i % 10) * 3600000
FROM k;
WITH RECURSIVE s(j) AS (SELECT 1 UNION ALL SELECT j + 1 FROM s WHERE j < $count)
INSERT INTO targets(table_id, shop) SELECT id, 'shop-' || j FROM tables CROSS JOIN s;
WITH RECURSIVE s(j) AS (SELECT 1 UNION ALL SELECT j + 1 FROM s WHERE j < $count),
  m(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM m WHERE i < $days * 50 - 1)
INSERT INTO showings(shop, from_ms, to_ms, state, shown, target, rows, status_at)
SELECT 'shop-' || j, $year_start + i * 1728000 + j,
       CASE WHEN i < $days * 50 - 1 THEN $year_start + (i + 1) * 1728000 + j END,
       CASE WHEN i % 5 = 0 THEN 'sending' ELSE 'shown' END,
       printf('%064x', max(1, (i / 50) * 10 + min(10, max(0, (i % 50) * 1728 / 3600 - 7)))),
       printf('%064x', max(1, (i / 50) * 10 + min(10, max(0, (i % 50) * 1728 / 3600 - 7)))),
       '$rows', strftime('%Y-%m-%dT%H:%M:%SZ', ($year_start + i * 1728000) / 1000, 'unixepoch')
FROM s CROSS JOIN m;
COMMIT;
PRAGMA journal_mode = WAL;
SQL
  local built_s bytes counts
  built_s=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", b - a }')
  bytes=$(stat -c %s "$dir/ledger.db")
  counts=$(sqlite3 "$dir/ledger.db" 'SELECT (SELECT count(*) FROM tables), (SELECT count(*) FROM targets), (SELECT count(*) FROM showings)')
  local end_ms=$((year_start + days * 86400000)) shop
  shop=shop-$(((count + 1) / 2))
  # One history run, its wall time and peak memory.
  timed() {
    /usr/bin/time -f '%e s, %M KiB' -o "$dir/time" "$hq" history --db "$dir/ledger.db" --shop "$shop" "$@" >"$dir/out"
    echo "$(cat "$dir/time"), $(wc -l <"$dir/out") lines"
  }
  {
    echo "year: $count shops, $days days (load before: $(cut -d' ' -f1-3 /proc/loadavg)): built in ${built_s} s; $bytes bytes; tables, targets, showings: ${counts//|/, }"
    echo "  history --at recent:    $(timed --at "$(utc_ms $(((end_ms - 3600000) / 1000)))")"
    echo "  history --at mid-year:  $(timed --at "$(utc_ms $(((year_start + days * 43200000) / 1000)))")"
    echo "  history --at the start: $(timed --at "$(utc_ms $(((year_start + 3600000) / 1000)))")"
    echo "  history --since a day:  $(timed --since "$(utc_ms $(((end_ms - 86400000) / 1000)))")"
    echo "  the same --since, --json: $(timed --since "$(utc_ms $(((end_ms - 86400000) / 1000)))" --json)"
  } | tee -a "$work/results.txt"
}

mkdir -p "$work"
for n in "${counts[@]}"; do
  ((n > 0)) || continue
  largest=$n
  make_certs
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  run_ledger "$n"
done
[[ -z $year ]] || run_year
