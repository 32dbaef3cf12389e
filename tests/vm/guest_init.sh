#!/bin/busybox sh
# /init of the test guest: the kernel's own USB, USB-serial and 8250 drivers
# between the installed command and its boards. Runs every case in one boot
# and prints what it saw as "@@tablica-vm CASE FACT..." lines on the console;
# the host judges them. Nothing here decides a pass.
/bin/busybox --install -s /bin
export PATH=/bin:/usr/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs tmp /tmp

say() { echo "@@tablica-vm $*"; }

# Full speed, as an FT232R runs.
for module in /modules/*.ko; do
  case $module in
    *dummy_hcd.ko) insmod "$module" is_high_speed=0 num=2 ;;  # two boards at once
    *xhci*) ;;  # only for the case with QEMU's adapter on a bus after the boards'
    *) insmod "$module" ;;
  esac || say setup failed-module "$module"
done
mount -t configfs none /sys/kernel/config
udc=$(ls /sys/class/udc | head -n 1)

# wait_for PATH present|absent SECONDS
wait_for() {
  tries=$(($3 * 10))
  while [ "$tries" -gt 0 ]; do
    if [ -e "$1" ]; then [ "$2" = present ] && return 0; else [ "$2" = absent ] && return 0; fi
    sleep 0.1
    tries=$((tries - 1))
  done
  say setup timeout "$1" "$2"
  return 1
}

run() { /bin/vm_guest run "$@"; }
tablica() { limit=$1; shift; run "$limit" -- /usr/bin/tablica "$@"; }
# A board that never started has no reader on its FIFO.
board() { timeout 5 sh -c "echo $1 > /tmp/board.ctl" || say setup board-gone "$1"; sleep 0.2; }
mark() { wc -l < /tmp/board.rec; }
# The board's record since a mark, one line a fact.
recorded() {
  tail -n +$(($2 + 1)) /tmp/board.rec | while read -r line; do say "$1" board "$line"; done
}
holders() { ls -l /proc/[0-9]*/fd 2>/dev/null | grep -c "$1"; }
tty_of() { readlink -f "/sys/class/tty/$1"; }

say begin "$(uname -r)"

# CDC-ACM board: the kernel's own ACM function on the gadget side.
g=/sys/kernel/config/usb_gadget/acm
mkdir -p $g/strings/0x409 $g/configs/c.1 $g/functions/acm.0
echo 0x0525 > $g/idVendor
echo 0xa4a7 > $g/idProduct
echo "Tablica kursow" > $g/strings/0x409/product
echo QV000002 > $g/strings/0x409/serialnumber
ln -s $g/functions/acm.0 $g/configs/c.1/
echo "$udc" > $g/UDC
if wait_for /dev/ttyACM0 present 10 && wait_for /dev/ttyGS0 present 5; then
  say acm-board sysfs "$(tty_of ttyACM0)"
  stty -F /dev/ttyGS0 raw -echo
  cat /dev/ttyGS0 > /tmp/gs0 &
  reader=$!
  say acm-board run "$(tablica 20000 USB 5 4.1234 4.2345)"
  sleep 0.5
  kill $reader
  say acm-board gadget-got "$(od -An -tx1 /tmp/gs0 | tr -s ' \n' '  ')"
fi
echo > $g/UDC
wait_for /dev/ttyACM0 absent 10

# FT232R board: the project's own, through ftdi_sio.
/bin/tablica-ft232r --udc "$udc" --record /tmp/board.rec --control /tmp/board.ctl &
wait_for /dev/ttyUSB0 present 15
sleep 0.3
say usb-board sysfs "$(tty_of ttyUSB0)"
m=$(mark)
say usb-board run "$(tablica 20000 USB 5 4.1234 4.2345)"
board report
recorded usb-board "$m"
m=$(mark)
say usb-test-frame run "$(tablica 20000 USB 33)"
recorded usb-test-frame "$m"

say probe run "$(run 20000 -- /usr/bin/tablica-probe)"
say probe-open run "$(run 20000 -- /usr/bin/tablica-probe --open)"

# A user outside the board's tty group, as Debian's udev leaves a USB tty
# (root:dialout 0660), with and without --open; then the same user in dialout.
mkdir -p /etc
printf 'passwd: files\ngroup: files\n' > /etc/nsswitch.conf
printf 'root:x:0:0::/:/bin/sh\nalice:x:1000:1000::/tmp:/bin/sh\n' > /etc/passwd
printf 'root:x:0:\ndialout:x:20:\nalice:x:1000:\n' > /etc/group
before=$(stat -c '%u:%g %a' /dev/ttyUSB0)
chown root:20 /dev/ttyUSB0
chmod 660 /dev/ttyUSB0
as_alice() { run 20000 -- /bin/su -s /bin/sh alice -c "$*"; }
say probe-user run "$(as_alice /usr/bin/tablica-probe)"
say probe-user-open run "$(as_alice /usr/bin/tablica-probe --open)"
printf 'root:x:0:\ndialout:x:20:alice\nalice:x:1000:\n' > /etc/group
say probe-user-dialout run "$(as_alice /usr/bin/tablica-probe --open)"
chown "${before% *}" /dev/ttyUSB0
chmod "${before#* }" /dev/ttyUSB0
rm /etc/nsswitch.conf /etc/passwd /etc/group

# Unplugged between the listing and the open: the run is held at its open
# of the tty until the board has left the bus.
m=$(mark)
gone='echo unplug > /tmp/board.ctl; while [ -e /dev/ttyUSB0 ]; do sleep 0.05; done'
say unplug-before-open run "$(run 20000 --before-open /dev/ttyUSB0 "$gone" -- /usr/bin/tablica USB 5 4.1234 4.2345)"
say unplug-before-open holders "$(holders ttyUSB)"
recorded unplug-before-open "$m"
board plug
wait_for /dev/ttyUSB0 present 15
say unplug-before-open replugged "$(ls /sys/class/tty | grep ttyUSB)"

# Unplugged while the run opens the board (at its first control request).
m=$(mark)
board unplug-on-request
say unplug-at-open run "$(tablica 20000 USB 5 4.1234 4.2345)"
wait_for /dev/ttyUSB0 absent 10
say unplug-at-open holders "$(holders ttyUSB)"
recorded unplug-at-open "$m"
board plug
wait_for /dev/ttyUSB0 present 15
say unplug-at-open replugged "$(ls /sys/class/tty | grep ttyUSB)"

# Unplugged while the frame waits for a board that takes nothing.
board stall
m=$(mark)
(sleep 3; board unplug) &
say unplug-in-write run "$(tablica 60000 USB 5 4.1234 4.2345)"
wait_for /dev/ttyUSB0 absent 10
say unplug-in-write holders "$(holders ttyUSB)"
board plug
board read
wait_for /dev/ttyUSB0 present 15
sleep 0.3
recorded unplug-in-write "$m"
say unplug-in-write replugged "$(ls /sys/class/tty | grep ttyUSB)"

# A wedged board, then the same board taking bytes again.
board stall
m=$(mark)
say stalled-board run "$(tablica 60000 USB 5 4.1234 4.2345)"
say stalled-board holders "$(holders ttyUSB)"
board read
sleep 0.5
recorded stalled-board "$m"
m=$(mark)
say after-stall run "$(tablica 20000 USB 5 4.1234 4.2345)"
recorded after-stall "$m"

# What close() does with bytes the device never took, and with bytes a live
# board is still taking at 1200 bit/s.
chmod 666 /dev/ttyUSB0
board stall
say close-stalled interrupted "$(/bin/vm_guest close /dev/ttyUSB0 11 --interrupt-after 500)"
say close-stalled shortened "$(/bin/vm_guest close /dev/ttyUSB0 11 --closing-wait 200)"
say close-stalled flushed "$(/bin/vm_guest close /dev/ttyUSB0 11 --flush)"
say close-stalled stopped "$(/bin/vm_guest close /dev/ttyUSB0 11 --tcooff --flush)"
say close-stalled set-by-user "$(/bin/vm_guest closing-wait /dev/ttyUSB0 3000)"
m=$(mark)
board read
sleep 0.5
recorded close-stalled "$m"
m=$(mark)
say close-live close "$(/bin/vm_guest close /dev/ttyUSB0 200)"
sleep 0.3
recorded close-live "$m"

# Two boards that take nothing, written and closed by two threads of one
# program at once; the second board on the second controller.
/bin/tablica-ft232r --gadget second --udc "$(ls /sys/class/udc | sed -n 2p)" --serial QV000003 \
  --record /tmp/board2.rec --control /tmp/board2.ctl &
if wait_for /dev/ttyUSB1 present 15; then
  sleep 0.3
  board stall
  timeout 5 sh -c 'echo stall > /tmp/board2.ctl'
  /bin/vm_two_closes /usr/lib/tablica/libqvd2xx.so QV000001 QV000003 > /tmp/two.out 2>&1
  status=$?
  while read -r line; do say two-closes round "$line"; done < /tmp/two.out
  say two-closes exit "$status"
  board read
  timeout 5 sh -c 'echo quit > /tmp/board2.ctl'
  wait_for /dev/ttyUSB1 absent 10
fi

# QEMU's own FTDI-style adapter on xHCI's bus, numbered after the boards'
# buses and so listed after the board on bus 1, though its sysfs path
# (pci0000:00) sorts before the board's (platform).
for module in /modules/*xhci*.ko; do insmod "$module"; done
wait_for /dev/ttyUSB1 present 15
sleep 0.3
for t in /sys/class/tty/ttyUSB*; do
  p=$(readlink -f "$t")
  say adapter-later-bus tty "$p" "$(cat "$p/../../../../product")"
done
m=$(mark)
say adapter-later-bus run "$(tablica 20000 USB 5 4.1234 4.2345)"
say adapter-later-bus-probe run "$(run 20000 -- /usr/bin/tablica-probe)"
recorded adapter-later-bus "$m"
rmmod xhci_pci xhci_hcd

# COM2 over the 16550A, into the host's pseudo-terminal.
chmod 666 /dev/ttyS1
say com-uart before "$(grep '^1:' /proc/tty/driver/serial)"
say com-uart run "$(run 20000 --uart 1 -- /usr/bin/tablica 1 5 4.1234 4.2345)"
say com-uart after "$(grep '^1:' /proc/tty/driver/serial)"
# Other openers while a run holds the port: they are refused, and the port
# may be touched by them, so the lines are watched in the run above only.
say com-second-opener run "$(run 20000 --held /dev/ttyS1 -- /usr/bin/tablica 1 33)"
say com-second-opener after "$(grep '^1:' /proc/tty/driver/serial)"

[ -f /fill_cases.sh ] && . /fill_cases.sh

# COM errors: a registered port with no UART, and a port beyond the registered ones.
say com-no-uart port "$(grep '^3:' /proc/tty/driver/serial)"
say com-no-uart run "$(tablica 20000 3 5 1 2)"
say com-unregistered ports "$(ls /dev | grep -c '^ttyS')"
say com-unregistered run "$(tablica 20000 9 5 1 2)"

# Benchmark runs, when the host asks for them (tablica.bench=N): a USB and
# a COM run by turns, the board alone on USB again.
bench=$(sed -n 's/.*tablica\.bench=\([0-9]*\).*/\1/p' /proc/cmdline)
i=0
while [ "$i" -lt "${bench:-0}" ]; do
  say bench usb "$(tablica 20000 USB 5 4.1234 4.2345)"
  say bench com "$(tablica 20000 1 5 4.1234 4.2345)"
  i=$((i + 1))
done

board quit
say end
poweroff -f
