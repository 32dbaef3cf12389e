#!/usr/bin/env bash
# Builds the Debian package of the Linux build and the zips of the two Windows
# builds (x86 and x86_64), installs the package, checks that the installed
# command shows its usage text, and removes it again.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset ci >/dev/null
cmake --build --preset ci --target tablica man_page -j 2
(cd build && cpack -G DEB)
deb=$(ls build/tablica_*.deb)
dpkg -i "$deb"
trap 'dpkg -r tablica >/dev/null' EXIT
tablica </dev/null > build/installed-usage.txt
first=$(head -n 1 build/installed-usage.txt)
[[ $first == $'Program wywoluje sie z nastepujacymi parametrami : \r' ]] || {
  echo "installed tablica printed: $first" >&2
  exit 1
}
test -f /usr/share/man/man1/tablica.1.gz
! dpkg -L tablica | grep -q qvd2xx   # the emulator stays out
echo "package: $deb installs, shows its usage text"

# One zip per Windows build, each checked to hold the files a user needs and
# an exe of its own machine type.
for build in "windows32 x86 pei-i386" "windows x86_64 pei-x86-64"; do
  read -r preset arch format <<<"$build"
  dir=build-$preset
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target tablica windows_texts -j 2
  rm -f "$dir"/tablica-*.zip
  (cd "$dir" && cpack -G ZIP >/dev/null)
  zip=$(ls "$dir"/tablica-*-windows-"$arch".zip)
  top=$(basename "$zip" .zip)
  listing=$(cmake -E tar tf "$zip")
  for file in tablica.exe tablica.txt README-WINDOWS.txt; do
    grep -qx "$top/$file" <<<"$listing" || { echo "$zip lacks $file" >&2; exit 1; }
  done
  unpacked=$(mktemp -d)
  (cd "$unpacked" && cmake -E tar xf "$OLDPWD/$zip")
  objdump -f "$unpacked/$top/tablica.exe" | grep -q "file format $format\$" || {
    echo "$zip: tablica.exe is not $format" >&2
    exit 1
  }
  rm -rf "$unpacked"
  echo "package: $zip holds a $format tablica.exe, its manual and README-WINDOWS.txt"
done
