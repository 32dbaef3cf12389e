#!/usr/bin/env bash
# Debian's amd64 kernel and the USB and configfs modules the test guest
# loads, out of the package that linux-image-amd64 names, without installing
# it (which would also make an initrd the guest does not use).
#   fetch_kernel.sh DEST     unpacks DEST/boot/vmlinuz-* and DEST/lib/modules/*
set -euo pipefail
dest=$1
named() { apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ { print $2; exit }'; }
package=$(named)
if [[ -z $package && $(id -u) -eq 0 ]]; then
  apt-get update >/dev/null
  package=$(named)
fi
[[ $package ]] || { echo "fetch_kernel: apt-cache names no kernel for linux-image-amd64 (apt-get update first)" >&2; exit 1; }
if ls "$dest"/boot/vmlinuz-"${package#linux-image-}" >/dev/null 2>&1; then exit 0; fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get download "$package" >/dev/null 2>&1 || apt-get download "$package")
rm -rf "$dest"
mkdir -p "$dest"
dpkg-deb --fsys-tarfile "$work"/*.deb |
  tar -x -C "$dest" --wildcards './boot/vmlinuz-*' './lib/modules/*/kernel/drivers/usb/*' \
      './lib/modules/*/kernel/fs/configfs/*'
echo "fetch_kernel: $(ls "$dest"/boot)"
