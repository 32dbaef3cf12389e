#!/usr/bin/env bash
# Installs the built packages on a bare Debian 12 (a debootstrap minbase
# chroot) with apt resolving their dependencies, and follows the setup
# sections of tablica-console(7), tablica-hq(8) and tablica-agent(8) word for
# word: their example blocks are taken from the pages and run as written. No
# systemd runs in a chroot, so tests/bare/systemctl stands in for it and runs
# each unit's ExecStart as its User=; the agent's board is the emulated one of
# the build folder. Headquarters then sends shop-1 a table, by hand and
# through the ledger, and sees its status show it. Last, removing and purging
# the packages must stop their units, take what they made and leave the
# admin's files.
#   bare_install.sh [DEB...]   the packages (default build/tablica*.deb)
# Root only. The minbase system is made once and kept in
# build/bare-bookworm.tar; the run itself has a network namespace of its
# own, loopback alone, so the shipped ports clash with nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
fail() { echo "bare_install: $*" >&2; exit 1; }
[[ $(id -u) -eq 0 ]] || fail "needs root"
if (($#)); then debs=("$@"); else debs=(build/tablica*.deb); fi
[[ -f ${debs[0]} ]] || fail "no packages: ${debs[*]}"
emulator=build/emulator/libqvd2xx.so
[[ -f $emulator ]] || fail "no emulated board driver $emulator (cmake --build build --target tablica_emulator)"

base=build/bare-bookworm.tar
if [[ ! -f $base ]]; then
  command -v debootstrap >/dev/null || fail "no debootstrap (apt-get install debootstrap)"
  made=$(mktemp -d /tmp/tablica-minbase.XXXXXX)
  mirror=$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
  echo "bare_install: making a minbase Debian 12 in $base (once)"
  debootstrap --variant=minbase bookworm "$made" ${mirror:+"$mirror"} >build/bare-bookworm.log 2>&1 ||
    fail "debootstrap failed, see build/bare-bookworm.log"
  tar -C "$made" -cf "$base.part" . && mv "$base.part" "$base"
  rm -rf "$made"
fi

root=$(mktemp -d /tmp/tablica-bare.XXXXXX)
trap 'rm -rf "$root"' EXIT
tar -C "$root" -xf "$base"
# mktemp made it for root alone; a system's / is every user's to walk.
chmod 755 "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# The broker's name in the pages' examples is this machine.
printf '127.0.0.1\tlocalhost hq.example.com\n::1\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
# As in any chroot: the packages' own daemons (Debian's mosquitto.service) stay down.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod +x "$root/usr/sbin/policy-rc.d"
mkdir -p "$root/tmp/debs" "$root/opt/tablica-emulator" "$root/tmp/bare"
cp "${debs[@]}" "$root/tmp/debs/"
cp "$emulator" "$root/opt/tablica-emulator/"
cp examples/kursy.csv tests/bare/run.sh "$root/tmp/bare/"
install -m 755 tests/bare/systemctl tests/bare/journalctl "$root/usr/local/bin/"

# blocks PAGE SECTION [FIRST [LAST]]: the page's example blocks (.nf to .fi)
# of one section, as the shell reads them; only the FIRST to LAST of them
# (counted from 1) where given.
blocks() {
  awk -v section=".SH $2" -v first="${3:-1}" -v last="${4:-0}" '
    /^\.SH / { on = ($0 == section) }
    on && /^\.fi/ { block = 0 }
    on && block && n >= first && (last == 0 || n <= last) && !/^\.[A-Za-z]/ { print }
    on && /^\.nf/ { block = 1; n++ }' "$1" |
    sed -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" -e 's/\\&//g' -e 's/\\\\/\\/g'
}
blocks man/tablica-console.7 'SETTING UP HEADQUARTERS' >"$root/tmp/bare/headquarters.sh"
blocks man/tablica-agent.8 'SETTING UP A BRANCH' >"$root/tmp/bare/branch.sh"
# The ledger's section in two: its setup, right after the broker's, and its
# check, which needs a branch, once the branch is set up.
blocks man/tablica-hq.8 'SETTING UP THE LEDGER' 1 2 >"$root/tmp/bare/ledger.sh"
blocks man/tablica-hq.8 'SETTING UP THE LEDGER' 3 >"$root/tmp/bare/ledger-check.sh"
for page in headquarters ledger branch ledger-check; do
  [[ -s $root/tmp/bare/$page.sh ]] || fail "no $page setup section with commands in the manual pages"
done

# Installing: the packages and what they depend on, not what they recommend,
# a branch's first (all but tablica-console and tablica-hq, as on a machine
# of its own);
# headquarters' tools of mosquitto-clients (which tablica-console recommends)
# are fetched, and installed only once headquarters is set up, so that the
# setup proves the packages' own dependencies enough. Mounts live in a
# namespace of their own and go with it.
install_log=$(mktemp /tmp/tablica-bare-install.XXXXXX)
unshare --mount --propagation private sh -c '
  mount --rbind /dev "$1/dev" && mount -t proc proc "$1/proc" && exec chroot "$1" /bin/sh -c "
    export DEBIAN_FRONTEND=noninteractive
    apt-get -qq update &&
    apt-get -y -q install --no-install-recommends \$(ls ./tmp/debs/*.deb | grep -v /tablica-console_ | grep -v /tablica-hq_) &&
    apt-get -y -q install --no-install-recommends ./tmp/debs/*.deb &&
    cd /tmp/bare && apt-get -qq download mosquitto-clients"' sh "$root" >"$install_log" 2>&1 || {
  tail -n 30 "$install_log" >&2
  rm -f "$install_log"
  fail "apt-get install of ${debs[*]##*/} failed on a bare Debian 12"
}
rm -f "$install_log"
echo "bare_install: apt-get installed ${debs[*]##*/} on a bare Debian 12, with what they depend on"

# The run: a network namespace of its own, loopback alone, and a process
# namespace, so that every process it starts ends with it.
unshare --mount --propagation private --net --pid --fork sh -c '
  ip link set lo up && mount --rbind /dev "$1/dev" && mount -t proc proc "$1/proc" &&
  exec chroot "$1" /bin/bash /tmp/bare/run.sh' sh "$root"
