#!/usr/bin/env bash
# The test guest's initramfs: static busybox, the kernel modules the cases
# load, the installed tablica, tablica-probe and libqvd2xx.so with their
# shared-library closure, the FT232R board and the guest's runner. Remade
# only when one of those changed.
#   make_image.sh CMAKE BUILD_DIR OUT_DIR FT232R VM_GUEST INIT TWO_CLOSES
# Prints the kernel to boot on its last line; exit 77, with the reason, when
# the machine lacks qemu-system-x86_64, the kernel or busybox-static.
# The kernel is looked for in $TABLICA_VM_KERNEL_ROOT, then BUILD_DIR/vm-kernel
# (what tests/vm/fetch_kernel.sh unpacks), then the machine's own /boot.
set -euo pipefail
cmake=$1 build=$2 out=$3 ft232r=$4 guest=$5 init=$6 twoCloses=$7

skip() { echo "skipped: $*"; exit 77; }

command -v qemu-system-x86_64 >/dev/null || skip "no qemu-system-x86_64 (package qemu-system-x86)"

# Modules in the order they are loaded, each after what it needs.
modules=(usb-common usbcore configfs udc-core dummy_hcd libcomposite u_serial usb_f_acm usb_f_fs
         cdc-acm usbserial ftdi_sio xhci-hcd xhci-pci)
kernel= moduleDir=
for root in "${TABLICA_VM_KERNEL_ROOT:-}" "$build/vm-kernel" ""; do
  for candidate in $(ls -1 "$root"/boot/vmlinuz-*-amd64 2>/dev/null | sort -V -r); do
    version=${candidate##*/vmlinuz-}
    if [[ -f $root/lib/modules/$version/kernel/drivers/usb/gadget/udc/dummy_hcd.ko ]]; then
      kernel=$candidate moduleDir=$root/lib/modules/$version/kernel
      break 2
    fi
  done
done
[[ $kernel ]] || skip "no Debian amd64 kernel with its modules (package linux-image-amd64, or tests/vm/fetch_kernel.sh $build/vm-kernel)"

busybox=$(command -v busybox || true)
[[ $busybox ]] && ! ldd "$busybox" >/dev/null 2>&1 || skip "no static busybox (package busybox-static)"

stage=$out/stage
rm -rf "$stage"
"$cmake" --install "$build" --prefix "$stage/usr" >/dev/null
programs=("$stage/usr/bin/tablica" "$stage/usr/bin/tablica-probe" "$stage/usr/bin/tablica-fill"
          "$stage/usr/lib/tablica/libqvd2xx.so")
for p in "${programs[@]}"; do [[ -f $p ]] || { echo "not installed: $p" >&2; exit 1; }; done

inputs=("${programs[@]}" "$ft232r" "$guest" "$init" "$(dirname "$init")/fill_cases.sh" "$busybox" "$kernel" "$twoCloses")
closure=$(ldd "${programs[@]}" "$twoCloses" | awk '/=> \// { print $3 } /^\t\/[^ ]+ \(/ { print $1 }' | sort -u)
objects=()
for name in "${modules[@]}"; do
  file=$(find "$moduleDir" -name "$name.ko" -o -name "${name//-/_}.ko" | head -1)
  [[ $file ]] || { echo "no module $name under $moduleDir" >&2; exit 1; }
  objects+=("$file")
done
stamp=$( (sha256sum "${inputs[@]}" "${objects[@]}" $closure | awk '{ print $1 }'; echo "$kernel") | sha256sum)
image=$out/initrd.cpio
if [[ -f $image && -f $out/stamp && $(cat "$out/stamp") == "$stamp" ]]; then
  rm -rf "$stage"
  echo "cached: $image"
  echo "$kernel"
  exit 0
fi

root=$out/root
rm -rf "$root"
mkdir -p "$root"/{bin,usr/bin,usr/lib/tablica,proc,sys,dev,tmp,modules}
cp "$busybox" "$root/bin/busybox"
cp "$ft232r" "$root/bin/tablica-ft232r"
cp "$guest" "$root/bin/vm_guest"
cp "$twoCloses" "$root/bin/vm_two_closes"
cp "$init" "$root/init"
chmod 755 "$root/init"
cp "$stage/usr/bin/tablica" "$stage/usr/bin/tablica-probe" "$stage/usr/bin/tablica-fill" "$root/usr/bin/"
cp "$(dirname "$init")/fill_cases.sh" "$root/fill_cases.sh"
cp "$stage/usr/lib/tablica/libqvd2xx.so" "$root/usr/lib/tablica/"
for library in $closure; do
  mkdir -p "$root$(dirname "$library")"
  cp -L "$library" "$root$library"
done
n=10
for file in "${objects[@]}"; do
  cp "$file" "$root/modules/$n-$(basename "$file")"
  n=$((n + 1))
done
(cd "$root" && find . | "$busybox" cpio -o -H newc 2>/dev/null) > "$image.new"
mv "$image.new" "$image"
echo "$stamp" > "$out/stamp"
rm -rf "$stage" "$root"
echo "made: $image ($(du -h "$image" | cut -f1))"
echo "$kernel"
