#!/usr/bin/env bash
# Makes the throw-away Wine prefix of one test run: COM5 is a link that each
# test points at a pseudo-terminal, COM8 a regular file, COM9 /dev/null.
set -euo pipefail
prefix=$1
ports=$2
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export PATH=$PATH:/usr/lib/wine
# Where qemu runs the 32-bit half (the WoW64 setup), the address space the
# tests give it too: with qemu's usual 4 GB that setup takes minutes.
export QEMU_RESERVED_VA=0x81000000

wineserver -k 2>/dev/null || true
rm -rf "$prefix" "$ports"
mkdir -p "$ports"
: > "$ports/regular-file"
wine64 wineboot -i </dev/null >/dev/null 2>&1
wine64 reg add 'HKLM\Software\Wine\Ports' /v COM5 /d "$ports/com5" /f
wine64 reg add 'HKLM\Software\Wine\Ports' /v COM8 /d "$ports/regular-file" /f
wine64 reg add 'HKLM\Software\Wine\Ports' /v COM9 /d /dev/null /f
# The device map is read when the server starts; keep one running for the
# tests, with none of this script's output streams, so the caller is not held.
wineserver -k || true
wineserver -p </dev/null >/dev/null 2>&1
wine64 cmd /c exit 0 </dev/null >/dev/null 2>&1
