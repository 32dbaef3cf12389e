#!/usr/bin/env bash
# Builds the Debian packages of the Linux build and the zips of the two Windows
# builds (x86 and x86_64), and checks them without installing anything into
# this machine: each package is unpacked into a throw-away root, its contents
# are inspected and the command in it shows its usage text. As root, the
# packages are then installed on a bare Debian 12 and set up as their manual
# pages say (scripts/bare_install.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
# As many build jobs as processors, unless CMAKE_BUILD_PARALLEL_LEVEL says.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

fail() { echo "package: $*" >&2; exit 1; }

# The console goes into a package of its own, built first where it is not.
[[ -f build-web/dist/index.html ]] || bash scripts/build_web.sh
cmake --preset ci -DTABLICA_WEB_DIR="$PWD/build-web/dist" >/dev/null
cmake --build --preset ci --target tablica tablica-probe tablica-fill installed_programs tablica_driver umockdev_board man_page copyright \
  tablica_emulator tablica-hq
rm -f build/tablica_*.deb build/tablica-agent_*.deb build/tablica-hq_*.deb build/tablica-console_*.deb
(cd build && cpack -G DEB)
deb=$(ls build/tablica_*.deb)
root=$(mktemp -d /tmp/tablica-package.XXXXXX)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
dpkg-deb -c "$deb" | awk '{print $NF}' > build/package-contents.txt
[[ -x $root/usr/bin/tablica ]] || fail "no tablica in the package"
# Each tool's output is taken whole before it is searched, so a tool that
# fails or is missing fails the check instead of passing for a clean file.
sections=$(readelf -S "$root/usr/bin/tablica") || fail "readelf cannot read the packaged tablica"
if grep -q '\.symtab' <<<"$sections"; then
  fail "$deb carries an unstripped tablica"
fi

"$root/usr/bin/tablica" </dev/null > build/installed-usage.txt
first=$(head -n 1 build/installed-usage.txt)
[[ $first == $'Program wywoluje sie z nastepujacymi parametrami : \r' ]] ||
  fail "the packaged tablica printed: $first"
for page in tablica tablica-probe tablica-fill; do
  [[ -f $root/usr/share/man/man1/$page.1.gz ]] || fail "no manual page $page.1 in the package"
done
"$root/usr/bin/tablica-probe" --help >/dev/null || fail "the packaged tablica-probe --help failed"
copyright=$root/usr/share/doc/tablica/copyright
[[ -f $copyright ]] || fail "no /usr/share/doc/tablica/copyright in the package"
grep -qx 'License: Expat' "$copyright" || fail "the package's copyright file names no licence"
"$root/usr/bin/tablica-fill" --help >/dev/null || fail "the packaged tablica-fill --help failed"
# The emulated board installs into a folder of its own, with its viewer.
emulator='/tablica-emulator/|/board_viewer$'
if grep -Eq "$emulator" build/package-contents.txt; then
  fail "the emulated board is in the package: $(grep -E "$emulator" build/package-contents.txt | tr '\n' ' ')"
fi
echo "package: $deb holds the command, its manual pages and copyright file, and no emulated board"

# The driver library: the unpacked command finds the unpacked library through
# its run path and reaches a board on a USB tty mocked by umockdev, with no
# LD_LIBRARY_PATH.
[[ -f $root/usr/lib/tablica/libqvd2xx.so ]] || fail "no lib/tablica/libqvd2xx.so in the package"
depends=$(dpkg-deb -f "$deb" Depends) || fail "dpkg-deb cannot read the Depends field of $deb"
grep -q 'libudev1' <<<"$depends" || fail "the package does not depend on libudev1"
sent=$(env -u LD_LIBRARY_PATH build/tests/umockdev_board "$root/usr/bin/tablica" USB 5 4.1234 4.2345)
[[ $sent == "04 14 01 02 03 04 14 02 03 04 05 raw 1200 8N1" ]] ||
  fail "the packaged tablica sent to the USB board: $sent"
echo "package: holds lib/tablica/libqvd2xx.so, reaches a USB board without LD_LIBRARY_PATH"

# The chain's agent, where the build has it, in a package of its own: the
# main package names no libmosquitto.
[[ $(dpkg-deb -c "$deb") != *tablica-agent* ]] || fail "$deb holds parts of the agent"
[[ $depends != *libmosquitto* ]] || fail "$deb depends on libmosquitto: $depends"
agent_deb=$(ls build/tablica-agent_*.deb 2>/dev/null || true)
if [[ $agent_deb ]]; then
  agent_root=$root/agent
  dpkg-deb -x "$agent_deb" "$agent_root"
  for file in usr/bin/tablica-agent usr/share/man/man8/tablica-agent.8.gz \
      usr/lib/systemd/system/tablica-agent@.service usr/lib/sysusers.d/tablica-agent.conf \
      usr/share/doc/tablica-agent/examples/agent.conf usr/share/doc/tablica-agent/copyright; do
    [[ -f $agent_root/$file ]] || fail "no $file in $agent_deb"
  done
  agent_depends=$(dpkg-deb -f "$agent_deb" Depends) || fail "dpkg-deb cannot read the Depends field of $agent_deb"
  for needed in libmosquitto1 'tablica (='; do
    [[ $agent_depends == *"$needed"* ]] || fail "$agent_deb does not depend on $needed: $agent_depends"
  done
  dpkg-deb --ctrl-tarfile "$agent_deb" | tar -t | grep -qx './postinst' || fail "$agent_deb makes no user"
  "$agent_root/usr/bin/tablica-agent" --help >/dev/null || fail "the packaged tablica-agent --help failed"
  agent_scripts=$(dpkg-deb --ctrl-tarfile "$agent_deb" | tar -t) || fail "cannot list the control files of $agent_deb"
  for script in prerm postrm; do
    grep -qx "./$script" <<<"$agent_scripts" || fail "$agent_deb has no $script"
  done
  grep -qx 'StateDirectory=tablica-agent' "$agent_root/usr/lib/systemd/system/tablica-agent@.service" ||
    fail "tablica-agent@.service keeps no state folder /var/lib/tablica-agent"
  echo "package: $agent_deb holds the agent, its manual page, unit, user and example configuration"
fi

# Headquarters' ledger, in a package of its own: its program, manual page,
# unit, user and example configuration, and a Depends that names the package
# of every library the program links and no other library.
hq_deb=$(ls build/tablica-hq_*.deb 2>/dev/null) || fail "no tablica-hq package"
hq_root=$root/hq
dpkg-deb -x "$hq_deb" "$hq_root"
for file in usr/bin/tablica-hq usr/share/man/man8/tablica-hq.8.gz usr/lib/systemd/system/tablica-hq.service \
    usr/lib/sysusers.d/tablica-hq.conf usr/share/doc/tablica-hq/examples/hq.conf usr/share/doc/tablica-hq/copyright; do
  [[ -f $hq_root/$file ]] || fail "no $file in $hq_deb"
done
"$hq_root/usr/bin/tablica-hq" --help >/dev/null || fail "the packaged tablica-hq --help failed"
hq_arch=$(dpkg-deb -f "$hq_deb" Architecture) || fail "dpkg-deb cannot read the Architecture of $hq_deb"
[[ $hq_arch == "$(dpkg --print-architecture)" ]] || fail "$hq_deb holds a program but is Architecture: $hq_arch"
hq_depends=$(dpkg-deb -f "$hq_deb" Depends) || fail "dpkg-deb cannot read the Depends field of $hq_deb"
# The packages it names, each between blanks (libstdc++6 has a + in its name).
hq_named=" $(tr ',' '\n' <<<"$hq_depends" | awk '{ printf "%s ", $1 }')"
hq_elf=$(readelf -d "$hq_root/usr/bin/tablica-hq") || fail "readelf cannot read the packaged tablica-hq"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
linked=""
while read -r soname; do
  owner=$(dpkg -S "*/$multiarch/$soname" 2>/dev/null | head -n 1) || true
  [[ $owner ]] || fail "no installed package holds $soname, which tablica-hq links"
  owner=${owner%%:*}
  [[ $hq_named == *" $owner "* ]] || fail "$hq_deb does not depend on $owner ($soname): $hq_depends"
  linked+=" $owner "
done < <(sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' <<<"$hq_elf")
[[ $linked ]] || fail "readelf shows no library that the packaged tablica-hq links"
for named in $hq_named; do
  [[ $named != lib* || $linked == *" $named "* ]] || fail "$hq_deb depends on $named, which tablica-hq does not link"
done
[[ $hq_named == *" adduser "* ]] || fail "$hq_deb does not depend on adduser, which its postinst may run"
[[ $(dpkg-deb -c "$hq_deb") != *tablica-agent* ]] || fail "$hq_deb holds parts of the agent"
hq_scripts=$(dpkg-deb --ctrl-tarfile "$hq_deb" | tar -t) || fail "cannot list the control files of $hq_deb"
for script in postinst prerm postrm; do
  grep -qx "./$script" <<<"$hq_scripts" || fail "$hq_deb has no $script"
done
# The unit runs the ledger as the user the package makes, on a record inside
# its state folder (which a purge takes), with the configuration the manual
# page's setup puts in place.
hq_unit=$hq_root/usr/lib/systemd/system/tablica-hq.service
hq_user=$(sed -n 's/^User=//p' "$hq_unit")
[[ $hq_user ]] || fail "tablica-hq.service names no User="
awk -v user="$hq_user" '$1 == "u" && $2 == user { found = 1 } END { exit !found }' \
  "$hq_root/usr/lib/sysusers.d/tablica-hq.conf" || fail "the package makes no user $hq_user, tablica-hq.service's User="
hq_state=$(sed -n 's/^StateDirectory=//p' "$hq_unit")
[[ $hq_state == tablica-hq ]] || fail "tablica-hq.service keeps no state folder /var/lib/tablica-hq: StateDirectory=$hq_state"
read -r -a hq_start <<<"$(sed -n 's/^ExecStart=//p' "$hq_unit")"
[[ ${hq_start[0]} == /usr/bin/tablica-hq && ${hq_start[1]} == serve ]] ||
  fail "tablica-hq.service does not run /usr/bin/tablica-hq serve: ${hq_start[*]}"
hq_db="" hq_config=""
for ((i = 2; i + 1 < ${#hq_start[@]}; i++)); do
  case ${hq_start[i]} in
    --db) hq_db=${hq_start[i + 1]} ;;
    --config) hq_config=${hq_start[i + 1]} ;;
  esac
done
[[ $hq_db == "/var/lib/$hq_state/"* ]] || fail "tablica-hq.service keeps its record outside /var/lib/$hq_state: --db $hq_db"
[[ $hq_config ]] || fail "tablica-hq.service gives the ledger no --config"
grep -qF "${hq_config//-/\\-}" man/tablica-hq.8 ||
  fail "tablica-hq(8) does not say where tablica-hq.service's --config $hq_config comes from"
echo "package: $hq_deb holds the ledger, its manual page, unit, user and example configuration, depending on what it links"

# The console, with the broker's configuration that serves it, for the
# broker's machine at headquarters: no program, and nothing of the agent.
console_deb=$(ls build/tablica-console_*.deb 2>/dev/null) || fail "no tablica-console package"
console_root=$root/console
dpkg-deb -x "$console_deb" "$console_root"
for file in usr/share/tablica/web/index.html usr/share/tablica/web/console.js usr/share/tablica/web/console.css \
    usr/share/tablica/web/status.js usr/share/tablica/web/texts.js usr/share/tablica/web/ledger_summary.js \
    usr/share/tablica/web/ledger.js usr/share/tablica/web/schedule.js usr/share/tablica/web/history.js \
    usr/share/tablica/web/sort.js usr/share/tablica/web/export.js usr/share/tablica/web/summary.js usr/share/tablica/web/mqtt.esm.js usr/share/tablica/web/tablica.js \
    usr/share/man/man7/tablica-console.7.gz \
    usr/share/doc/tablica-console/examples/broker/mosquitto.conf usr/share/doc/tablica-console/examples/broker/acl \
    usr/share/doc/tablica-console/examples/broker/console-acl usr/share/doc/tablica-console/examples/broker/console-loopback.nft \
    usr/share/doc/tablica-console/examples/broker/make-certs.sh \
    usr/share/doc/tablica-console/examples/broker/make-user.sh usr/share/doc/tablica-console/copyright; do
  [[ -f $console_root/$file ]] || fail "no $file in $console_deb"
done
[[ -x $console_root/usr/share/doc/tablica-console/examples/broker/make-user.sh ]] ||
  fail "make-user.sh is not executable in $console_deb"
grep -qx '    root /usr/share/tablica/web;' "$console_root/usr/share/doc/tablica-console/examples/broker/nginx-tablica.conf" ||
  fail "the packaged nginx site does not serve /usr/share/tablica/web"
[[ ! -d $console_root/usr/bin ]] || fail "$console_deb holds programs: $(ls "$console_root/usr/bin")"
console_depends=$(dpkg-deb -f "$console_deb" Depends) || fail "dpkg-deb cannot read the Depends field of $console_deb"
# What its scripts and unit run: mosquitto_passwd (make-user.sh), openssl
# (both), nft (the console listener's table) and nginx (the page).
for needed in mosquitto openssl nginx nftables; do
  [[ $console_depends =~ (^|, )$needed( |,|$) ]] || fail "$console_deb does not depend on $needed: $console_depends"
done
console_arch=$(dpkg-deb -f "$console_deb" Architecture) || fail "dpkg-deb cannot read the Architecture of $console_deb"
[[ $console_arch == all ]] || fail "$console_deb holds no program but is Architecture: $console_arch"
# The broker's unit runs the shipped configuration, and its state folder is
# where that configuration keeps the database.
unit=$console_root/usr/lib/systemd/system/tablica-broker.service
[[ -f $unit ]] || fail "no usr/lib/systemd/system/tablica-broker.service in $console_deb"
grep -qx 'ExecStart=/usr/sbin/mosquitto -c /etc/mosquitto/tablica/mosquitto.conf' "$unit" ||
  fail "tablica-broker.service does not run mosquitto -c /etc/mosquitto/tablica/mosquitto.conf"
# The folder the packaged configuration keeps the broker's database in: the
# package's postinst makes it for the user mosquitto writes it as, and a
# purge takes it away. Both run on a throw-away root through DPKG_ROOT.
console_control=$root/console-control
dpkg-deb -e "$console_deb" "$console_control"
for script in postinst prerm postrm; do
  [[ -x $console_control/$script ]] || fail "$console_deb has no $script"
done
database=$(awk '$1 == "persistence_location" { print $2 }' \
  "$console_root/usr/share/doc/tablica-console/examples/broker/mosquitto.conf")
[[ $database ]] || fail "the packaged mosquitto.conf names no persistence_location"
state=$(sed -n 's/^StateDirectory=//p' "$unit")
[[ /var/lib/$state/ == "${database%/}/" ]] ||
  fail "tablica-broker.service's StateDirectory=$state is not the configuration's $database"
if [[ $(id -u) -eq 0 ]] && getent passwd mosquitto >/dev/null; then
  target=$root/console-target
  DPKG_ROOT=$target "$console_control/postinst" configure || fail "the postinst of $console_deb failed"
  made=$(stat -c '%U:%G %a' "$target$database") || fail "the postinst of $console_deb makes no $database"
  [[ $made == 'mosquitto:mosquitto 750' ]] || fail "the postinst of $console_deb makes $database $made"
  DPKG_ROOT=$target "$console_control/postrm" purge || fail "the postrm of $console_deb failed"
  [[ ! -e $target$database ]] || fail "a purge of $console_deb leaves $database"
  echo "package: $console_deb makes $database for mosquitto, and a purge takes it"
else
  echo "package: the postinst of $console_deb not run: that needs root and a mosquitto user"
fi
echo "package: $console_deb holds the console, its manual page, the broker's configuration and unit"

# Each package says what it is for in its own words: a summary of its own,
# and a description whose every line is indented by one blank (two make
# dpkg show it verbatim).
summaries=""
for package in build/tablica*.deb; do
  description=$(dpkg-deb -f "$package" Description) || fail "dpkg-deb cannot read the Description of $package"
  summary=$(head -n 1 <<<"$description")
  [[ $summaries != *"|$summary|"* ]] || fail "$package has another package's summary: $summary"
  summaries+="|$summary|"
  body=$(tail -n +2 <<<"$description")
  [[ $body ]] || fail "$package has a summary alone"
  ! grep -qv '^ [^ ]' <<<"$body" || fail "$package's description is unevenly indented: $(grep -v '^ [^ ]' <<<"$body" | head -n 1)"
done
echo "package: each package has a summary and a description of its own"

if [[ $(id -u) -eq 0 ]]; then
  bash scripts/bare_install.sh
else
  echo "package: the packages not installed on a bare Debian 12: that needs root"
fi

# One zip per Windows build, each checked to hold the files a user needs and
# exes of its own machine type, the agent's linking no library of its own.
for build in "windows32 x86 pei-i386" "windows x86_64 pei-x86-64"; do
  read -r preset arch format <<<"$build"
  dir=build-$preset
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target tablica tablica-probe tablica-fill tablica-agent windows_texts
  rm -f "$dir"/tablica-*.zip
  (cd "$dir" && cpack -G ZIP >/dev/null)
  zip=$(ls "$dir"/tablica-*-windows-"$arch".zip)
  top=$(basename "$zip" .zip)
  listing=$(cmake -E tar tf "$zip")
  # The licences are those scripts/windows_deps.sh gathers.
  for file in tablica.exe tablica-probe.exe tablica-fill.exe tablica-agent.exe \
      tablica.txt tablica-probe.txt tablica-fill.txt tablica-agent.txt \
      agent.conf install-agent.cmd uninstall-agent.cmd README-WINDOWS.txt LICENSE.txt \
      licences/openssl-LICENSE.txt licences/mosquitto-epl-v20.txt licences/mosquitto-edl-v10.txt \
      licences/nlohmann-json.txt licences/mingw-w64-runtime.txt licences/gcc-runtime.txt; do
    grep -qx "$top/$file" <<<"$listing" || fail "$zip lacks $file"
  done
  unpacked=$root/$preset
  mkdir -p "$unpacked"
  (cd "$unpacked" && cmake -E tar xf "$OLDPWD/$zip")
  for exe in tablica.exe tablica-probe.exe tablica-fill.exe tablica-agent.exe; do
    header=$(objdump -f "$unpacked/$top/$exe") || fail "objdump cannot read $exe of $zip"
    grep -q "file format $format\$" <<<"$header" || fail "$zip: $exe is not $format"
  done
  # Windows' own DLLs only: a lib*.dll (OpenSSL's, libmosquitto's, the
  # mingw runtime's) is on no shop's machine.
  imports=$(objdump -p "$unpacked/$top/tablica-agent.exe") || fail "objdump cannot read tablica-agent.exe of $zip"
  dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$imports")
  [[ $dlls == *KERNEL32.dll* ]] || fail "objdump shows no DLL that tablica-agent.exe of $zip imports"
  if grep -qi '^lib' <<<"$dlls"; then
    fail "$zip: tablica-agent.exe needs $(grep -i '^lib' <<<"$dlls" | tr '\n' ' ')"
  fi
  # cmd runs a script with bare LF line ends wrongly (its labels are missed).
  for text in agent.conf install-agent.cmd uninstall-agent.cmd; do
    if grep -qv $'\r$' "$unpacked/$top/$text"; then
      fail "$zip: $text has lines without CR LF"
    fi
  done
  echo "package: $zip holds $format tablica.exe, tablica-probe.exe, tablica-fill.exe and tablica-agent.exe (no lib*.dll), their manuals, the agent's CR LF scripts and agent.conf, README-WINDOWS.txt, LICENSE.txt and the agent's libraries' licences"
done
