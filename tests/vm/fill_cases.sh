# tablica-fill's cases in the test guest, sourced by guest_init.sh while the
# FT232R board and COM2 are up: a 32-row fill through each, and with
# tablica.fillbench=N on the kernel command line N timed rounds of a fill
# beside a shell loop of 32 tablica runs, both over COM2 at the line's pace.
fill_rates=/tmp/fill-rates.csv
printf 'wiersz;kupno;sprzedaz\r\n' > "$fill_rates"
for row in $(seq 1 32); do
  printf '%s;%s,1234;4,2%s\r\n' "$row" $((row % 10)) $((row % 10)) >> "$fill_rates"
done

m=$(mark)
say fill-usb run "$(run 90000 -- /usr/bin/tablica-fill USB "$fill_rates")"
recorded fill-usb "$m"
say fill-com run "$(run 90000 --uart 1 -- /usr/bin/tablica-fill 1 "$fill_rates")"

fill_bench=$(sed -n 's/.*tablica\.fillbench=\([0-9]*\).*/\1/p' /proc/cmdline)
i=0
while [ "$i" -lt "${fill_bench:-0}" ]; do
  say fill-bench fill "$(run 90000 -- /usr/bin/tablica-fill 1 "$fill_rates")"
  loop='for row in $(seq 1 32); do /usr/bin/tablica 1 $row $((row % 10)),1234 4,2$((row % 10)); done'
  say fill-bench loop "$(run 90000 -- /bin/sh -c "$loop")"
  i=$((i + 1))
done
