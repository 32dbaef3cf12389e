#!/usr/bin/env bash
# A chain of three shops on this machine: mosquitto on loopback with the
# broker configuration shipped in examples/broker (certificates made by its
# make-certs.sh), three tablica-agent runs (shop-1 to shop-3), each on an
# emulated USB board of its own. Headquarters publishes examples/kursy.csv to
# every shop; once each shop's status says the board shows it, the three
# boards and their statuses are printed. nginx, with the site shipped in
# examples/broker, serves the chain's console (built by scripts/build_web.sh
# into build-web/dist, when missing and npm is there) and passes its MQTT to
# the broker: on a terminal the demo then keeps running, so that a person can
# log in, send rates and watch the boards change, until Enter.
# Without a terminal everything is stopped at once.
# Nothing is installed; everything lives in build-demo/chain/.
#   CHAIN_PORT          the broker's port for the shops on 127.0.0.1 (default 18883)
#   CHAIN_CONSOLE_PORT  the broker's console listener on loopback, for nginx (default 18884)
#   CHAIN_WEB_PORT      nginx's https port for the console on 127.0.0.1 (default 18443)
#   CHAIN_HQ_PORT       headquarters' tools' port on 127.0.0.1 (default 18885)
set -euo pipefail
cd "$(dirname "$0")/.."
# As many build jobs as processors, unless CMAKE_BUILD_PARALLEL_LEVEL says.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

build=build-demo
chain=$build/chain
port=${CHAIN_PORT:-18883}
console_port=${CHAIN_CONSOLE_PORT:-18884}
hq_port=${CHAIN_HQ_PORT:-18885}
web_port=${CHAIN_WEB_PORT:-18443}
web=build-web/dist
shops=(shop-1 shop-2 shop-3)
rows=10
log=$build/chain-demo.log
mkdir -p "$build"
: >"$log"

demo_name="chain demo"
source scripts/lib/demo_steps.sh
fail() { echo "$demo_name: $*" >&2; exit 1; }

needed=(cmake:cmake make:make g++:g++ pkg-config:pkg-config openssl:openssl mosquitto:mosquitto nginx:nginx
        mosquitto_pub:mosquitto-clients mosquitto_sub:mosquitto-clients)
missing=()
for pair in "${needed[@]}"; do
  PATH=$PATH:/usr/sbin command -v "${pair%%:*}" >/dev/null || missing+=("${pair#*:}")
done
for header in mosquitto.h:libmosquitto-dev nlohmann/json.hpp:nlohmann-json3-dev openssl/ssl.h:libssl-dev; do
  [[ -f /usr/include/${header%%:*} ]] || missing+=("${header#*:}")
done
install_missing "${missing[@]}"
mosquitto=$(PATH=$PATH:/usr/sbin command -v mosquitto)
nginx=$(PATH=$PATH:/usr/sbin command -v nginx)

step "configuring a build without tests in $build/ (cmake --preset demo)" cmake --preset demo
targets=$(cmake --build --preset demo --target help) || fail "cannot list the targets of $build"
if ! grep -qw tablica-agent <<<"$targets"; then
  fail "this build has no tablica-agent target (the agent's sources, or libmosquitto-dev, are missing)"
fi
step "building tablica-agent, the emulated USB driver and the board viewer" \
  cmake --build --preset demo --target tablica-agent tablica_emulator board_viewer
[[ -x $build/tablica-agent ]] || fail "no $build/tablica-agent after the build"

if [[ ! -f $web/index.html ]]; then
  if command -v npm >/dev/null; then
    step "building the console into $web (scripts/build_web.sh)" bash scripts/build_web.sh "$web"
  else
    echo "== no npm here: nginx serves no console (install npm, then run scripts/build_web.sh)"
    mkdir -p "$web"
  fi
fi

rm -rf "$chain"
mkdir -p "$chain/data"
certs=$chain
step "making the chain's CA, the broker's certificate and one for hq and each shop" \
  bash -c "set -e; s=examples/broker/make-certs.sh; bash \$s $certs ca
           bash \$s $certs broker localhost 127.0.0.1; bash \$s $certs client hq
           for shop in ${shops[*]}; do bash \$s $certs client \$shop; done"
# The console's users, each password made at random into a file of its own.
for user in hq viewer; do
  step "making the console's user $user" \
    bash -c "umask 077; bash examples/broker/make-user.sh $chain/passwords $user >$chain/$user.password"
done

# The shipped files, with their folders and port made this demo's own.
sed -e "s#/etc/mosquitto/tablica#$PWD/$chain#g" \
    -e "s#^persistence_location /var/lib/mosquitto/tablica/\$#persistence_location $PWD/$chain/data/#" \
    -e "s#^listener 8883\$#listener $port 127.0.0.1#" -e "s#^listener 8884\$#listener $console_port 127.0.0.1#" -e "s#^listener 8885\$#listener $hq_port 127.0.0.1#" \
    examples/broker/mosquitto.conf >"$chain/mosquitto.conf"
# Run as root, mosquitto would open these files as the mosquitto user, who
# cannot reach into a clone in root's home (mode 700): it stays who runs it.
printf '\nuser root\n' >>"$chain/mosquitto.conf"
cp examples/broker/acl examples/broker/console-acl "$chain/"
# The shipped site on 127.0.0.1 alone, in a main configuration of the demo's
# own (pid, logs and temporary files in $chain/nginx); as root its workers
# stay root, since www-data cannot reach a clone in root's home either.
sed -e "s#/etc/mosquitto/tablica#$PWD/$chain#g" -e "s#/usr/share/tablica/web#$PWD/$web#g" \
    -e "s#^    listen 443 ssl http2;\$#    listen 127.0.0.1:$web_port ssl http2;#" -e "/^    listen \[::\]:443 ssl http2;\$/d" \
    -e "s#^        proxy_pass http://127.0.0.1:8884;\$#        proxy_pass http://127.0.0.1:$console_port;#" \
    examples/broker/nginx-tablica.conf >"$chain/nginx-tablica.conf"
mkdir -p "$chain/nginx"
{
  [[ $(id -u) -ne 0 ]] || echo "user root;"
  echo "worker_processes 1; pid $PWD/$chain/nginx/nginx.pid; error_log $PWD/$chain/nginx.log;"
  echo "events { worker_connections 256; }"
  echo "http { include /etc/nginx/mime.types; default_type application/octet-stream;"
  echo "  access_log $PWD/$chain/nginx/access.log;"
  for temp in client_body proxy fastcgi uwsgi scgi; do echo "  ${temp}_temp_path $PWD/$chain/nginx/$temp;"; done
  echo "  include $PWD/$chain/nginx-tablica.conf; }"
} >"$chain/nginx.conf"

pids=()
# stop FIRST: ends the processes started from pids[FIRST] on: the agents (2 on), nginx (1), the broker (0) last.
stop() {
  local i
  for ((i = ${#pids[@]} - 1; i >= $1; i--)); do
    kill -TERM "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
}
stop_all() { stop 0; }
trap stop_all EXIT

echo "== starting mosquitto on 127.0.0.1:$port with examples/broker/mosquitto.conf and its acls"
"$mosquitto" -c "$chain/mosquitto.conf" >"$chain/broker.log" 2>&1 &
pids+=($!)
for ((i = 0; i < 50; i++)); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  kill -0 "${pids[0]}" 2>/dev/null || { cat "$chain/broker.log" >&2; fail "mosquitto ended"; }
  sleep 0.1
done
((i < 50)) || { cat "$chain/broker.log" >&2; fail "mosquitto does not listen on port $port"; }

echo "== starting nginx on 127.0.0.1:$web_port with examples/broker/nginx-tablica.conf"
"$nginx" -p "$PWD/$chain/nginx" -c "$PWD/$chain/nginx.conf" -e "$PWD/$chain/nginx.log" -g 'daemon off;' \
  >>"$chain/nginx.log" 2>&1 &
pids+=($!)
for ((i = 0; i < 50; i++)); do
  (exec 3<>"/dev/tcp/127.0.0.1/$web_port") 2>/dev/null && break
  kill -0 "${pids[1]}" 2>/dev/null || { cat "$chain/nginx.log" >&2; fail "nginx ended"; }
  sleep 0.1
done
((i < 50)) || { cat "$chain/nginx.log" >&2; fail "nginx does not listen on port $web_port"; }

as() {  # as NAME: the client options of NAME's certificate, hq's on hq's own listener
  echo -h 127.0.0.1 -p "$([[ $1 == hq ]] && echo "$hq_port" || echo "$port")" --cafile "$certs/ca.crt" --cert "$certs/$1.crt" --key "$certs/$1.key"
}

export LD_LIBRARY_PATH=$PWD/$build/emulator
for ((n = 1; n <= ${#shops[@]}; n++)); do
  shop=${shops[n - 1]}
  echo "== starting tablica-agent for $shop on an emulated board ($chain/$shop.state)"
  "$build/emulator/board_viewer" --reset "$chain/$shop.state" >>"$log" 2>&1
  QVD2XX_STATE=$chain/$shop.state QVD2XX_DEVICES="Tablica kursow|QV00000$n" \
    "$build/tablica-agent" --broker "mqtts://127.0.0.1:$port" --shop "$shop" --port USB \
    --cafile "$certs/ca.crt" --cert "$certs/$shop.crt" --key "$certs/$shop.key" --rows "$rows" \
    2>"$chain/$shop.log" &
  pids+=($!)
done

echo "== headquarters publishes examples/kursy.csv to every shop (retained, QoS 1)"
for shop in "${shops[@]}"; do
  # shellcheck disable=SC2046
  mosquitto_pub $(as hq) -r -q 1 -t "tablica/v1/$shop/rates" -f examples/kursy.csv
done

# A status is in step once the table it shows is the latest one it got.
in_step() {
  local target shown
  target=$(sed -n 's/.*"target":"\([0-9a-f]*\)".*/\1/p' <<<"$1")
  shown=$(sed -n 's/.*"shown":"\([0-9a-f]*\)".*/\1/p' <<<"$1")
  [[ $target && $target == "$shown" ]]
}
echo "== waiting until every status says shown == target ($rows rows, 800 ms after each frame)"
declare -A statuses
for shop in "${shops[@]}"; do
  for ((i = 0; i < 60; i++)); do
    # shellcheck disable=SC2046
    statuses[$shop]=$(mosquitto_sub $(as hq) -t "tablica/v1/$shop/status" -C 1 -W 2 2>/dev/null || true)
    in_step "${statuses[$shop]}" && break
    for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null || fail "a process ended early; see $chain/*.log"; done
    sleep 1
  done
  in_step "${statuses[$shop]}" || fail "$shop never showed its table; its log: $chain/$shop.log"
done

for shop in "${shops[@]}"; do
  echo "== $shop: the board"
  "$build/emulator/board_viewer" "$chain/$shop.state"
  echo "== $shop: its status (tablica/v1/$shop/status)"
  echo "${statuses[$shop]}"
done

if [[ -f $web/index.html ]]; then
  echo "== the console: https://127.0.0.1:$web_port/"
  echo "   log in as hq with the password in $chain/hq.password (or as viewer: $chain/viewer.password)"
  echo "   the browser must trust $chain/ca.crt, or be told this broker's key, as here:"
  # Chromium run as root needs its sandbox off.
  echo "   chromium$([[ $(id -u) -ne 0 ]] || echo " --no-sandbox") --ignore-certificate-errors-spki-list=$(openssl x509 -in "$certs/broker.crt" \
    -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | base64) https://127.0.0.1:$web_port/"
  if [[ -t 0 ]]; then
    read -r -p "== the chain keeps running; press Enter to stop it " _ || true
  fi
fi
echo "== stopping the agents (SIGTERM): each says it is offline as it goes"
stop 2
for shop in "${shops[@]}"; do
  # shellcheck disable=SC2046
  echo "tablica/v1/$shop/online: $(mosquitto_sub $(as hq) -t "tablica/v1/$shop/online" -C 1 -W 2 2>/dev/null || true)"
done
echo "== stopping nginx and the broker"
stop_all
trap - EXIT
echo "(the agents' logs: $chain/shop-*.log; the broker's: $chain/broker.log; nginx's: $chain/nginx.log)"
