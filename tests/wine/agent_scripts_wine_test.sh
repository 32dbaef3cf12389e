#!/usr/bin/env bash
# install-agent.cmd and uninstall-agent.cmd as the zip holds them (CR LF),
# run by Wine's cmd in a prefix of their own beside a stand-in exe: the
# refusals, the service as the service control manager keeps it in the
# registry, the folders, the ACL as icacls is asked for it, and what each
# uninstall leaves.
# With AGENT_EXE, a built tablica-agent.exe, the second install is of it,
# and the service runs, logs to agent.log and is stopped by the uninstall.
#   agent_scripts_wine_test.sh SOURCE_DIR WORK_DIR [AGENT_EXE]
set -euo pipefail
source_dir=$1
work=$2
agent_exe=${3-}
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export PATH=$PATH:/usr/lib/wine
# As make_prefix.sh: qemu's usual 4 GB makes the 32-bit half's setup take minutes.
export QEMU_RESERVED_VA=0x81000000
fail() {
  echo "agent_scripts_wine: $*" >&2
  [[ -z ${output-} ]] || printf 'its output:\n%s\n' "$output" >&2
  exit 1
}

wineserver -k 2>/dev/null || true
rm -rf "$work"
mkdir -p "$work"
wine64 wineboot -i </dev/null >/dev/null 2>&1
# Then one server and one services.exe for the whole test, as Windows'
# service control manager is always there: against the one wineboot left,
# or one started again between two runs, Wine's sc failed at random (a
# service it had just made not found, error 1060).
wineserver -k || true
wine64 ping -n 600 127.0.0.1 </dev/null >/dev/null 2>&1 &
keeper=$!
trap 'kill "$keeper" 2>/dev/null; wineserver -k 2>/dev/null || true' EXIT
drive=$WINEPREFIX/drive_c
program="$drive/Program Files/tablica"
data=$drive/ProgramData/tablica
service_key='HKLM\System\CurrentControlSet\Services\tablica-agent'

# The unpacked zip, its texts made as the Windows build makes them.
unpacked=$drive/unpacked
mkdir -p "$unpacked"
for file in agent.conf install-agent.cmd uninstall-agent.cmd; do
  cmake -DINPUT="$source_dir/examples/windows/$file" -DOUTPUT="$unpacked/$file" \
    -P "$source_dir/cmake/windows_text.cmake"
done
printf 'MZ, a stand-in for tablica-agent.exe\r\n' > "$unpacked/tablica-agent.exe"
printf 'MZ, a stand-in for the board driver\r\n' > "$unpacked/QVD2XX.DLL"
# A folder without the exe, and the tools that tell an administrator, made to
# fail as for a user who is none.
mkdir -p "$drive/partial" "$drive/not-admin"
cp "$unpacked"/*.cmd "$unpacked/agent.conf" "$drive/partial/"
echo 'not a program' > "$drive/not-admin/fltmc.exe"
echo 'not a program' > "$drive/not-admin/net.exe"

# Runs cmd /c with its arguments; output (stdout, stderr and the argument
# lists Wine's icacls stub reports) and status in $output and $status.
run() {
  status=0
  output=$(WINEDEBUG=-all,fixme+icacls wine64 cmd /c "$@" </dev/null 2>&1) || status=$?
  output=${output//$'\r'/}
}
expect_status() {
  [[ $status == "$1" ]] || fail "$2 exited with $status, not $1"
}
service_value() {
  local listing
  listing=$(wine64 reg query "$service_key" /v "$1" 2>/dev/null) || return 1
  sed -n "s/^ *$1 *REG_[A-Z_]* *//p" <<<"${listing//$'\r'/}"
}
nothing_installed() {
  ! wine64 reg query "$service_key" >/dev/null 2>&1 || fail "$1 left the service tablica-agent"
  [[ ! -e $program ]] || fail "$1 left $program"
}

# Not an administrator, or not beside the exe: nothing is made.
WINEPATH='C:\not-admin' run 'C:\unpacked\install-agent.cmd'
expect_status 5 "install-agent.cmd run by no administrator"
[[ $output == *'run this as administrator'* ]] || fail "install-agent.cmd does not say why it stopped"
nothing_installed "install-agent.cmd run by no administrator"
[[ ! -e $data ]] || fail "install-agent.cmd run by no administrator made $data"
WINEPATH='C:\not-admin' run 'C:\unpacked\uninstall-agent.cmd'
expect_status 5 "uninstall-agent.cmd run by no administrator"
run 'C:\partial\install-agent.cmd'
expect_status 2 "install-agent.cmd without tablica-agent.exe beside it"
nothing_installed "install-agent.cmd without tablica-agent.exe beside it"
[[ ! -e $data ]] || fail "install-agent.cmd without tablica-agent.exe beside it made $data"

run 'C:\unpacked\install-agent.cmd'
expect_status 0 "install-agent.cmd"
installed=$output
want='"C:\Program Files\tablica\tablica-agent.exe" --service --config "C:\ProgramData\tablica\agent.conf"'
got=$(service_value ImagePath) || fail "install-agent.cmd registered no service tablica-agent"
[[ $got == "$want" ]] || fail "the service runs $got, not $want"
for value in 'ObjectName NT AUTHORITY\LocalService' 'Start 0x2' 'ServiceSidType 0x1' 'Type 0x10'; do
  name=${value%% *}
  got=$(service_value "$name") || true
  [[ $got == "${value#* }" ]] || fail "the service's $name is '$got', not '${value#* }'"
done
[[ $(service_value Description) == *'exchange-rate board'* ]] || fail "the service has no description"
cmp -s "$unpacked/tablica-agent.exe" "$program/tablica-agent.exe" || fail "no tablica-agent.exe in $program"
cmp -s "$unpacked/QVD2XX.DLL" "$program/QVD2XX.DLL" || fail "the QVD2XX.DLL beside the script is not in $program"
cmp -s "$unpacked/agent.conf" "$data/agent.conf" || fail "the example agent.conf is not in $data"
[[ -d $data/agent ]] || fail "install-agent.cmd made no $data/agent"
# Wine's icacls changes nothing; what it was asked is what Windows' does.
asked=$(sed -n 's/^.*fixme:icacls:main stub: //p' <<<"$installed")
want_asked='"icacls" "C:\\ProgramData\\tablica" "/inheritance:r" "/grant:r" "*S-1-5-32-544:(OI)(CI)F" "*S-1-5-18:(OI)(CI)F" "NT SERVICE\\tablica-agent:(OI)(CI)R" "/q"
"icacls" "C:\\ProgramData\\tablica\\*" "/reset" "/t" "/c" "/q"
"icacls" "C:\\ProgramData\\tablica" "/setowner" "*S-1-5-32-544" "/t" "/c" "/q"
"icacls" "C:\\ProgramData\\tablica\\agent" "/grant:r" "NT SERVICE\\tablica-agent:(OI)(CI)M" "/q"'
[[ $asked == "$want_asked" ]] || fail "install-agent.cmd ran icacls as
$asked
not as
$want_asked"
[[ $installed == *'sc start tablica-agent'* ]] || fail "install-agent.cmd does not say how to start the service"

run 'C:\unpacked\install-agent.cmd'
expect_status 3 "install-agent.cmd run again"
run 'C:\unpacked\uninstall-agent.cmd' /everything
expect_status 2 "uninstall-agent.cmd /everything"
service_value ImagePath >/dev/null || fail "uninstall-agent.cmd /everything removed the service"

# Uninstalled, the shop's files stay; installed again, its agent.conf too.
run 'C:\unpacked\uninstall-agent.cmd'
expect_status 0 "uninstall-agent.cmd"
nothing_installed "uninstall-agent.cmd"
! wine64 sc query tablica-agent >/dev/null 2>&1 || fail "sc still knows tablica-agent after uninstall-agent.cmd"
[[ -f $data/agent.conf && -d $data/agent ]] || fail "uninstall-agent.cmd without /all removed $data"
# A broker that refuses and a board that is not there: the agent runs on,
# trying both.
shop_conf=$'broker mqtt://127.0.0.1:1\r\nshop shop-7\r\nport USB\r\nstate-dir C:\\ProgramData\\tablica\\agent\r'
printf '%s\n' "$shop_conf" > "$data/agent.conf"
rm -f "$unpacked/QVD2XX.DLL"
[[ ! -f $agent_exe ]] || cp "$agent_exe" "$unpacked/tablica-agent.exe"
run 'C:\unpacked\install-agent.cmd'
expect_status 0 "install-agent.cmd over a kept $data"
[[ $(cat "$data/agent.conf") == "$shop_conf" ]] || fail "install-agent.cmd replaced the shop's agent.conf"
if [[ -f $agent_exe ]]; then
  wine64 sc start tablica-agent >/dev/null 2>&1 || true
  for ((i = 0; i < 40; i++)); do
    state=$(wine64 sc query tablica-agent 2>/dev/null) || true
    [[ $state == *RUNNING* && -s $data/agent/agent.log ]] && break
    sleep 0.5
  done
  [[ $state == *RUNNING* ]] || fail "the installed service does not run: $state"
  grep -q '^tablica-agent: ' "$data/agent/agent.log" || fail "the service logs no line to agent.log"
fi
run 'C:\unpacked\uninstall-agent.cmd' /all
expect_status 0 "uninstall-agent.cmd /all"
[[ ! -f $agent_exe || $output == *'stopped and removed'* ]] || fail "uninstall-agent.cmd /all did not stop the running service"
nothing_installed "uninstall-agent.cmd /all"
[[ ! -e $data ]] || fail "uninstall-agent.cmd /all left $data"
run 'C:\unpacked\uninstall-agent.cmd'
expect_status 0 "uninstall-agent.cmd with nothing installed"
if [[ -f $agent_exe ]]; then
  echo "agent_scripts_wine: install-agent.cmd and uninstall-agent.cmd did as they say, the service of $agent_exe run and stopped"
else
  echo "agent_scripts_wine: install-agent.cmd and uninstall-agent.cmd did as they say; no tablica-agent.exe built, so no service run"
fi
