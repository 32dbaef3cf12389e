#!/bin/bash
# Runs as root in the bare chroot of scripts/bare_install.sh, the packages
# installed: headquarters, its ledger and the branch shop-1 set up by the
# commands of tablica-console(7), tablica-hq(8) and tablica-agent(8)
# (headquarters.sh, ledger.sh and branch.sh, taken from the pages), a table
# sent and shown, then one through the ledger (ledger-check.sh), then the
# packages removed and purged.
set -euo pipefail
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root
fail() { echo "bare_install: $*" >&2; exit 1; }
here=/tmp/bare
stand_in=/run/stand-in
# pid_of UNIT, uid_of PID: what the stand-in systemctl started, and as whom.
pid_of() { cat "$stand_in/$1.service.pid"; }
uid_of() { awk '/^Uid:/ { print $2 }' "/proc/$1/status"; }
# page NAME PAGE: runs the commands of PAGE's setup section, each echoed.
page() {
  timeout 120 bash -ex "$here/$1.sh" >"$here/$1.log" 2>&1 || {
    cat "$here/$1.log" >&2
    fail "a command of $2's setup section failed"
  }
}

# The agent's board is the emulated one, and the units' environment says so,
# as an Environment= would.
install -d -o tablica -g tablica /run/board
mkdir -p "$stand_in"
printf '%s\n' LD_LIBRARY_PATH=/opt/tablica-emulator QVD2XX_STATE=/run/board/state QVD2XX_LOG=/run/board/log \
  >"$stand_in/environment"

cd /root
page headquarters 'tablica-console(7)'
broker=$(pid_of tablica-broker)
[[ $(uid_of "$broker") == $(id -u mosquitto) ]] || fail "the broker does not run as mosquitto"
grep -q '^hq:' /etc/mosquitto/tablica/passwords || fail "make-user.sh wrote no user hq"
journalctl -u tablica-broker | grep -q '^[0-9]*: mosquitto version .* running$' ||
  fail "the broker's journal says it is not running: $(journalctl -u tablica-broker)"
echo "bare_install: tablica-console(7)'s setup runs the broker, as mosquitto"

page ledger 'tablica-hq(8)'
ledger=$(pid_of tablica-hq)
[[ $(uid_of "$ledger") == $(id -u tablica-hq) ]] || fail "the ledger does not run as tablica-hq"
[[ $(stat -c '%U %a' /var/lib/tablica-hq) == 'tablica-hq 700' ]] ||
  fail "/var/lib/tablica-hq is $(stat -c '%U %a' /var/lib/tablica-hq), not tablica-hq's alone"
[[ $(stat -c '%U:%G %a' /etc/tablica/hq.key) == 'root:tablica-hq 640' ]] ||
  fail "hq's key is $(stat -c '%U:%G %a' /etc/tablica/hq.key)"
for _ in $(seq 50); do
  journalctl -u tablica-hq | grep -q 'connected to mqtts://hq.example.com:8885' && break
  sleep 0.2
done
journalctl -u tablica-hq | grep -q 'connected to mqtts://hq.example.com:8885' ||
  fail "the ledger's journal says no 'connected to mqtts://hq.example.com:8885': $(journalctl -u tablica-hq)"
[[ -f /var/lib/tablica-hq/ledger.db ]] || fail "the ledger keeps no /var/lib/tablica-hq/ledger.db"
echo "bare_install: tablica-hq(8)'s setup runs the ledger, as tablica-hq, connected to the broker"

dpkg -i "$here"/mosquitto-clients_*.deb >/dev/null
page branch 'tablica-agent(8)'
agent=$(pid_of tablica-agent@1)
[[ $(uid_of "$agent") == $(id -u tablica) ]] || fail "the agent does not run as tablica"
[[ $(stat -c %U /var/lib/tablica-agent) == tablica ]] || fail "no /var/lib/tablica-agent of tablica's"
[[ $(stat -c '%U:%G %a' /etc/tablica/shop-1.key) == 'root:tablica 640' ]] ||
  fail "the key is $(stat -c '%U:%G %a' /etc/tablica/shop-1.key)"
grep -q '"shop": *"shop-1"' "$here/branch.log" || fail "the setup's mosquitto_sub showed no status of shop-1"
journalctl -u tablica-agent@1 | grep -q 'connected to mqtts://hq.example.com:8883' ||
  fail "the agent's journal says no 'connected to mqtts://hq.example.com:8883': $(journalctl -u tablica-agent@1)"
echo "bare_install: tablica-agent(8)'s setup runs the agent, as tablica, and it reports its status"

# Headquarters sends shop-1 a table, as tablica-agent(8)'s EXAMPLES do.
cd /root/tablica-ca
cp "$here/kursy.csv" .
hq=(-h hq.example.com -p 8885 --cafile ca.crt --cert hq.crt --key hq.key)
mosquitto_pub "${hq[@]}" -r -q 1 -t tablica/v1/shop-1/rates -f kursy.csv
sum=$(sha256sum kursy.csv | cut -d ' ' -f 1)
for _ in $(seq 60); do
  status=$(mosquitto_sub "${hq[@]}" -t tablica/v1/shop-1/status -C 1 -W 5 || true)
  if grep -q '"state": *"shown"' <<<"$status" && grep -q "\"shown\": *\"$sum\"" <<<"$status"; then break; fi
  sleep 1
done
grep -q "\"shown\": *\"$sum\"" <<<"$status" || fail "shop-1's status never showed the table: $status"
grep -q 'FT_Write' /run/board/log || fail "the emulated board was sent nothing"
echo "bare_install: a table sent to shop-1 is shown on its emulated board"

# A new table through the ledger, as tablica-hq(8)'s setup checks it: row 1
# moved a little (within the ledger's guard rails), which the board must be
# sent, stamped, and the record must say the board shows it. The file ends
# its lines as the spreadsheet saves it, CR LF.
sed -i 's/^1;4,0123;4,1234\r$/1;4,0200;4,1300\r/' kursy.csv
grep -q '^1;4,0200;4,1300'$'\r''$' kursy.csv || fail "examples/kursy.csv has no row 1 of 4,0123 and 4,1234 to move"
page ledger-check 'tablica-hq(8)'
# Row 1 (00), 4.0200 and 4.1300, a digit with its dot 0x10 above it.
grep -q 'FT_Write .* bytes=00 14 00 02 00 00 14 01 03 00 00 ' /run/board/log ||
  fail "the emulated board was never sent row 1 of the ledger's table: $(grep FT_Write /run/board/log | tail -n 3)"
status=$(mosquitto_sub "${hq[@]}" -t tablica/v1/shop-1/status -C 1 -W 5 || true)
shown=$(sed -n 's/.*"shown": *"\([0-9a-f]*\)".*/\1/p' <<<"$status")
[[ $shown && $shown != "$sum" ]] || fail "shop-1's board shows no table of the ledger's: $status"
stamp=$(mosquitto_sub "${hq[@]}" -t tablica/v1/shop-1/rates -C 1 -W 5 | sed -n '1s/^# tablica-hq stamp=\([0-9]*\) .*/\1/p' || true)
[[ $stamp ]] || fail "the broker's table for shop-1 carries no stamp of the ledger's"
grep -A 1 ' to now: shown$' "$here/ledger-check.log" | grep -q "^  table $shown, stamp $stamp, published by hq at " ||
  fail "tablica-hq history does not show shop-1 showing the ledger's table $shown, stamp $stamp: $(cat "$here/ledger-check.log")"
echo "bare_install: a table published through the ledger is shown on shop-1's emulated board and in its history"

# From here the maintainer scripts see a systemd: the stand-in.
rm -f /usr/sbin/policy-rc.d
mkdir -p /run/systemd/system
wants=/etc/systemd/system/multi-user.target.wants
[[ -L $wants/tablica-agent@1.service && -L $wants/tablica-broker.service && -L $wants/tablica-hq.service ]] ||
  fail "systemctl enable made no links in $wants"
dpkg --remove tablica-agent >/dev/null
! kill -0 "$agent" 2>/dev/null || fail "removing tablica-agent leaves its agent running"
grep -Fqx 'systemctl stop tablica-agent@*.service' "$stand_in/calls" ||
  fail "removing tablica-agent stops not every instance of its unit: $(cat "$stand_in/calls")"
[[ -L $wants/tablica-agent@1.service ]] || fail "removing tablica-agent takes the admin's enabling"
dpkg --purge tablica-agent >/dev/null
[[ ! -L $wants/tablica-agent@1.service ]] || fail "purging tablica-agent leaves its enabling"
[[ ! -e /var/lib/tablica-agent ]] || fail "purging tablica-agent leaves /var/lib/tablica-agent"
for file in agent-1.conf ca.crt shop-1.crt shop-1.key; do
  [[ -f /etc/tablica/$file ]] || fail "purging tablica-agent takes /etc/tablica/$file"
done
echo "bare_install: removing tablica-agent stops its agents; purging it takes their state and enabling, not /etc/tablica"

dpkg --remove tablica-hq >/dev/null
! kill -0 "$ledger" 2>/dev/null || fail "removing tablica-hq leaves its ledger running"
[[ -L $wants/tablica-hq.service ]] || fail "removing tablica-hq takes the admin's enabling"
dpkg --purge tablica-hq >/dev/null
[[ ! -L $wants/tablica-hq.service ]] || fail "purging tablica-hq leaves its enabling"
[[ ! -e /var/lib/tablica-hq ]] || fail "purging tablica-hq leaves /var/lib/tablica-hq"
for file in hq.conf ca.crt hq.crt hq.key; do
  [[ -f /etc/tablica/$file ]] || fail "purging tablica-hq takes /etc/tablica/$file"
done
echo "bare_install: removing tablica-hq stops its ledger; purging it takes its record and enabling, not /etc/tablica"

dpkg --purge tablica-console >/dev/null
! kill -0 "$broker" 2>/dev/null || fail "removing tablica-console leaves its broker running"
[[ ! -L $wants/tablica-broker.service ]] || fail "purging tablica-console leaves the broker's enabling"
[[ ! -e /var/lib/mosquitto/tablica ]] || fail "purging tablica-console leaves /var/lib/mosquitto/tablica"
[[ -f /etc/mosquitto/tablica/mosquitto.conf && -f /etc/mosquitto/tablica/passwords ]] ||
  fail "purging tablica-console takes /etc/mosquitto/tablica"
echo "bare_install: removing tablica-console stops its broker; purging it takes its database and enabling, not /etc/mosquitto/tablica"
