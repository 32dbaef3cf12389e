#!/bin/bash
# Runs as root in the bare chroot of scripts/bare_install.sh, the packages
# installed: headquarters and the branch shop-1 set up by the commands of
# tablica-console(7) and tablica-agent(8) (headquarters.sh and branch.sh,
# taken from the pages), a table sent and shown, then the packages removed
# and purged.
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

# From here the maintainer scripts see a systemd: the stand-in.
rm -f /usr/sbin/policy-rc.d
mkdir -p /run/systemd/system
wants=/etc/systemd/system/multi-user.target.wants
[[ -L $wants/tablica-agent@1.service && -L $wants/tablica-broker.service ]] ||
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

dpkg --purge tablica-console >/dev/null
! kill -0 "$broker" 2>/dev/null || fail "removing tablica-console leaves its broker running"
[[ ! -L $wants/tablica-broker.service ]] || fail "purging tablica-console leaves the broker's enabling"
[[ ! -e /var/lib/mosquitto/tablica ]] || fail "purging tablica-console leaves /var/lib/mosquitto/tablica"
[[ -f /etc/mosquitto/tablica/mosquitto.conf && -f /etc/mosquitto/tablica/passwords ]] ||
  fail "purging tablica-console takes /etc/mosquitto/tablica"
echo "bare_install: removing tablica-console stops its broker; purging it takes its database and enabling, not /etc/mosquitto/tablica"
