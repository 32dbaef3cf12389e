#!/usr/bin/env bash
export WINEPREFIX=$1 PATH=$PATH:/usr/lib/wine
wineserver -k 2>/dev/null || true
