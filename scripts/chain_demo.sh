#!/usr/bin/env bash
# A chain of three shops on this machine: mosquitto on loopback with the
# broker configuration shipped in examples/broker (certificates made by its
# make-certs.sh), headquarters' ledger (tablica-hq serve, its database in
# build-demo/chain-demo/), three tablica-agent runs (shop-1 to shop-3), each on an
# emulated USB board of its own. Headquarters hands examples/kursy.csv to the
# ledger for every shop (tablica-hq publish --wait); once every shop says
# its board shows it, the three boards and their statuses are printed.
# nginx, with the site shipped in examples/broker, serves the chain's console
# (built by scripts/build_web.sh into build-web/dist when missing or older
# than its sources) and passes its MQTT to the broker. The demo then prints
# the console's address, a login and a browser command; on a terminal the
# chain keeps running until Enter, without one it is stopped at once.
# Run as root, it installs the Debian packages it lacks (anyone else is told
# the command); everything else lives in build-demo/ and build-web/.
#   CHAIN_PORT          the broker's port for the shops on 127.0.0.1 (default 18883)
#   CHAIN_CONSOLE_PORT  the broker's console listener on loopback, for nginx (default 18884)
#   CHAIN_WEB_PORT      nginx's https port for the console on 127.0.0.1 (default 18443)
#   CHAIN_HQ_PORT       headquarters' tools' port on 127.0.0.1 (default 18885)
set -euo pipefail
cd "$(dirname "$0")/.."
# As many build jobs as processors, unless CMAKE_BUILD_PARALLEL_LEVEL says.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

build=build-demo
chain=$build/chain-demo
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
        mosquitto_pub:mosquitto-clients)
# The console's npm, unless a Node.js of its own brought one: Debian's npm
# would pull Debian's nodejs over it.
needed+=(npm:npm)
missing=()
for pair in "${needed[@]}"; do
  PATH=$PATH:/usr/sbin command -v "${pair%%:*}" >/dev/null || missing+=("${pair#*:}")
done
for file in include/mosquitto.h:libmosquitto-dev include/nlohmann/json.hpp:nlohmann-json3-dev \
            include/openssl/ssl.h:libssl-dev include/sqlite3.h:libsqlite3-dev \
            share/emscripten/cmake/Modules/Platform/Emscripten.cmake:emscripten share/nodejs/acorn:node-acorn; do
  [[ -e /usr/${file%%:*} ]] || missing+=("${file#*:}")
done
install_missing "${missing[@]}"
mosquitto=$(PATH=$PATH:/usr/sbin command -v mosquitto)
nginx=$(PATH=$PATH:/usr/sbin command -v nginx)

step "configuring a build without tests in $build/ (cmake --preset demo)" cmake --preset demo
targets=$(cmake --build --preset demo --target help) || fail "cannot list the targets of $build"
for program in tablica-agent tablica-hq; do
  grep -qw "$program" <<<"$targets" ||
    fail "this build has no $program target (its sources, or libmosquitto-dev, are missing)"
done
step "building tablica-agent, tablica-hq, the emulated USB driver and the board viewer" \
  cmake --build --preset demo --target tablica-agent tablica-hq tablica_emulator board_viewer
[[ -x $build/tablica-agent && -x $build/tablica-hq ]] || fail "no $build/tablica-agent or tablica-hq after the build"

# The console is made again when anything it is built from is newer than it.
if [[ ! -f $web/index.html ]] ||
   [[ -n $(find web board rates chain scripts/build_web.sh scripts/build_wasm.sh -path web/node_modules -prune \
             -o -type f -newer "$web/index.html" -print -quit) ]]; then
  step "building the console into $web (scripts/build_web.sh)" bash scripts/build_web.sh "$web"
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
# stop FIRST: ends the processes started from pids[FIRST] on: the agents (3 on),
# the ledger (2), nginx (1), the broker (0) last.
stop() {
  local i
  for ((i = ${#pids[@]} - 1; i >= $1; i--)); do
    kill -TERM "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
}
stop_all() { stop 0; }
trap stop_all EXIT
# Ctrl-C stops the chain too.
trap 'exit 130' INT TERM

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
hq_connection=(--broker "mqtts://127.0.0.1:$hq_port" --cafile "$certs/ca.crt" --cert "$certs/hq.crt" --key "$certs/hq.key")

echo "== starting the ledger (tablica-hq serve, $chain/ledger.db) on hq's listener 127.0.0.1:$hq_port"
"$build/tablica-hq" serve --db "$chain/ledger.db" "${hq_connection[@]}" >"$chain/ledger.log" 2>&1 &
pids+=($!)
for ((i = 0; i < 100; i++)); do
  grep -q ': serving' "$chain/ledger.log" && break
  kill -0 "${pids[2]}" 2>/dev/null || { cat "$chain/ledger.log" >&2; fail "the ledger ended"; }
  sleep 0.1
done
((i < 100)) || { cat "$chain/ledger.log" >&2; fail "the ledger does not serve"; }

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

shop_options=()
for shop in "${shops[@]}"; do shop_options+=(--shop "$shop"); done
echo "== headquarters publishes examples/kursy.csv through the ledger, and waits until every board shows it"
"$build/tablica-hq" publish "${hq_connection[@]}" "${shop_options[@]}" --wait 30 examples/kursy.csv ||
  fail "the table was not shown everywhere (tablica-hq publish says why above); see $chain/*.log"

for shop in "${shops[@]}"; do
  echo "== $shop: the board"
  "$build/emulator/board_viewer" "$chain/$shop.state"
  echo "== $shop: its status (tablica/v1/$shop/status)"
  # shellcheck disable=SC2046
  mosquitto_sub $(as hq) -t "tablica/v1/$shop/status" -C 1 -W 2 || fail "no status of $shop"
done

url=https://127.0.0.1:$web_port/
# The page itself, over the TLS the browser will see, before its address is
# given out.
answer=$(printf 'GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' |
         openssl s_client -quiet -connect "127.0.0.1:$web_port" -CAfile "$certs/ca.crt" -verify_return_error 2>/dev/null |
         head -n 1) || true
[[ $answer == *" 200 "* ]] || fail "nginx does not serve the console at $url (${answer:-no answer}); see $chain/nginx.log"
echo "== the console: $url"
for user in hq viewer; do
  echo "   log in as $user, password $(cat "$chain/$user.password") (in $chain/$user.password)"
done
# The browser must trust the chain's CA, or be told the broker's key, as
# here. Chromium takes that list only along with a profile folder
# (--user-data-dir); one of the demo's own also keeps a Chromium already
# running from taking the address and dropping the flags. Run as root,
# Chromium refuses to start with its sandbox on, so root's command turns it
# off, for this one page in that profile; anyone else keeps the sandbox.
spki=$(openssl x509 -in "$certs/broker.crt" -pubkey -noout | openssl pkey -pubin -outform der |
       openssl dgst -sha256 -binary | base64)
echo "   in a browser that trusts $chain/ca.crt, or:"
echo "   chromium$([[ $(id -u) -ne 0 ]] || echo " --no-sandbox") --user-data-dir=$PWD/$chain/chromium" \
     "--ignore-certificate-errors-spki-list=$spki $url"
command -v chromium >/dev/null || echo "   (no chromium here: apt-get install chromium)"
if [[ -t 0 ]]; then
  read -r -p "== the chain keeps running; to stop it all press Enter (or Ctrl-C) " _ || true
else
  echo "== no terminal to wait on: the chain stops now"
fi
echo "== stopping the agents (SIGTERM): each says it is offline as it goes"
stop 3
for shop in "${shops[@]}"; do
  # shellcheck disable=SC2046
  echo "tablica/v1/$shop/online: $(mosquitto_sub $(as hq) -t "tablica/v1/$shop/online" -C 1 -W 2 2>/dev/null || true)"
done
echo "== stopping the ledger, nginx and the broker"
stop_all
trap - EXIT
echo "(the agents' logs: $chain/shop-*.log; the ledger's: $chain/ledger.log; the broker's: $chain/broker.log;" \
     "nginx's: $chain/nginx.log)"
