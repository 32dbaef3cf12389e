# The mosquitto chain both bench/chain_bench.sh and bench/ledger_bench.sh
# run: the shipped examples/broker configuration on loopback (TLS,
# certificates from make-certs.sh, as scripts/chain_demo.sh runs it) and N
# tablica-agent runs, each on an emulated board of its own (no line time)
# with --rows $rows, which keeps its state file but draws no board.svg
# (QVD2XX_PICTURE=0): a real shop's agent pays for neither. Sourced after
# chain_measure.sh, with work (the benchmark's folder) set; certs, port and
# mosquitto are set here.
certs=$work/certs
port=${CHAIN_PORT:-18884}
mosquitto=$(PATH=$PATH:/usr/sbin command -v mosquitto)

# The client options of NAME's certificate, on the listener for headquarters'
# tools: on the shops' listener each session is named by its certificate, so
# a second client of a shop's would end its agent's session.
as() { echo -h 127.0.0.1 -p $((port + 2)) --cafile "$certs/ca.crt" --cert "$certs/$1.crt" --key "$certs/$1.key"; }

make_certs() {
  local s=examples/broker/make-certs.sh i
  mkdir -p "$certs"
  [[ -f $certs/ca.crt ]] || bash $s "$certs" ca
  [[ -f $certs/broker.crt ]] || bash $s "$certs" broker localhost 127.0.0.1
  [[ -f $certs/hq.crt ]] || bash $s "$certs" client hq
  for ((i = 1; i <= largest; i++)); do
    [[ -f $certs/$(shop_of $i).crt ]] || bash $s "$certs" client "$(shop_of $i)"
  done
}

start_broker() {  # start_broker DIR: its pid in broker_pid, once it listens
  local dir=$1 i
  # Another broker on the port would take the agents, and this one would end.
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && fail "port $port is in use; set CHAIN_PORT"
  "$mosquitto" -c "$dir/mosquitto.conf" >>"$dir/broker.log" 2>&1 &
  broker_pid=$!
  # The listeners open in the file's order; hq's tools' comes last.
  for ((i = 0; i < 100; i++)); do
    (exec 3<>"/dev/tcp/127.0.0.1/$((port + 2))") 2>/dev/null && return 0
    kill -0 "$broker_pid" 2>/dev/null || { cat "$dir/broker.log" >&2; fail "mosquitto ended"; }
    sleep 0.05
  done
  fail "mosquitto does not listen on port $port"
}

# broker_config DIR: DIR/mosquitto.conf and its acls from the shipped ones,
# on this run's ports, certificates and DIR/data/.
broker_config() {
  local dir=$1
  mkdir -p "$dir/data"
  sed -e "s#/etc/mosquitto/tablica/acl#$PWD/$dir/acl#" -e "s#/etc/mosquitto/tablica/console-acl#$PWD/$dir/console-acl#" \
      -e "s#/etc/mosquitto/tablica#$PWD/$certs#g" \
      -e "s#^persistence_location /var/lib/mosquitto/tablica/\$#persistence_location $PWD/$dir/data/#" \
      -e "s#^listener 8883\$#listener $port 127.0.0.1#" -e "s#^listener 8884\$#listener $((port + 1)) 127.0.0.1#" \
      -e "s#^listener 8885\$#listener $((port + 2)) 127.0.0.1#" examples/broker/mosquitto.conf >"$dir/mosquitto.conf"
  cp examples/broker/acl examples/broker/console-acl "$dir/"
  # The console's listener stays as shipped, with no user: the broker will
  # not start without its password file.
  : >"$certs/passwords"
  # Run as root, mosquitto would open these files as the mosquitto user, who
  # cannot reach into a clone in root's home (mode 700): it stays who runs it.
  printf '\nuser root\n' >>"$dir/mosquitto.conf"
}

# start_agents DIR N: N agents, shop-1 to shop-N, their pids in agents.
start_agents() {
  local dir=$1 n=$2 i shop
  mkdir -p "$dir/boards" "$dir/logs"
  export LD_LIBRARY_PATH=$PWD/$build/emulator
  agents=()
  for ((i = 1; i <= n; i++)); do
    shop=$(shop_of $i)
    QVD2XX_PICTURE=0 QVD2XX_STATE=$dir/boards/$shop.state QVD2XX_DEVICES="Tablica kursow|QV$(printf %06d $i)" \
      "$build/tablica-agent" --broker "mqtts://127.0.0.1:$port" --shop "$shop" --port USB \
      --cafile "$certs/ca.crt" --cert "$certs/$shop.crt" --key "$certs/$shop.key" --rows $rows \
      2>"$dir/logs/$shop.log" &
    agents+=($!)
  done
}
