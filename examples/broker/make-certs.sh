#!/usr/bin/env bash
# Makes the chain's certificates with openssl, into one folder:
#   make-certs.sh DIR ca                 the chain's own CA: ca.key, ca.crt
#   make-certs.sh DIR broker HOST...     the broker's: broker.key, broker.crt,
#                                        valid for each HOST (names or IP addresses)
#   make-certs.sh DIR client NAME        a shop's (NAME its id) or headquarters'
#                                        (NAME hq): NAME.key, NAME.crt
# The broker and client certificates are signed by DIR/ca.key. Keys are made
# readable by their owner only; an existing file is never overwritten.
# Copy a client's NAME.key, NAME.crt and ca.crt to its machine, and keep
# ca.key off the broker.
set -euo pipefail
umask 077

usage() {
  sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
fail() { echo "make-certs: $*" >&2; exit 1; }

(($# >= 2)) || usage
dir=$1 kind=$2
shift 2
days=825
mkdir -p "$dir"

fresh() {
  local file
  for file; do
    [[ ! -e $dir/$file ]] || fail "$dir/$file exists already; remove it first to make a new one"
  done
}
new_key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$dir/$1" 2>/dev/null; }
# sign NAME CN EXTENSIONS: NAME.crt for NAME.key, signed by the CA.
sign() {
  local name=$1 cn=$2 extensions=$3
  [[ -f $dir/ca.key && -f $dir/ca.crt ]] || fail "no CA in $dir; make it first: $0 $dir ca"
  openssl req -new -key "$dir/$name.key" -subj "/CN=$cn" -out "$dir/$name.csr"
  openssl x509 -req -in "$dir/$name.csr" -CA "$dir/ca.crt" -CAkey "$dir/ca.key" -CAcreateserial \
    -days "$days" -sha256 -extfile <(printf '%s\n' "$extensions") -out "$dir/$name.crt" 2>/dev/null
  rm -f "$dir/$name.csr"
  chmod 644 "$dir/$name.crt"
}

case $kind in
  ca)
    (($# == 0)) || usage
    fresh ca.key ca.crt
    new_key ca.key
    openssl req -new -x509 -key "$dir/ca.key" -subj "/CN=tablica chain CA" -days 3650 -sha256 \
      -addext "basicConstraints=critical,CA:true" -addext "keyUsage=critical,keyCertSign,cRLSign" \
      -out "$dir/ca.crt"
    chmod 644 "$dir/ca.crt"
    ;;
  broker)
    (($# >= 1)) || usage
    fresh broker.key broker.crt
    names=()
    for host; do
      if [[ $host =~ ^[0-9.]+$ || $host == *:* ]]; then names+=("IP:$host"); else names+=("DNS:$host"); fi
    done
    new_key broker.key
    sign broker "$1" "basicConstraints=CA:false
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=$(IFS=,; echo "${names[*]}")"
    ;;
  client)
    (($# == 1)) || usage
    name=$1
    # The name is the broker's user name for this client, and the shop id in
    # its topics: the agent's own rule for a shop id.
    [[ $name =~ ^[a-z0-9_-]{1,64}$ ]] || fail "a client's name is hq or a shop id (1 to 64 of a-z 0-9 - _): $name"
    # The broker names a shop's session by this name, and lets every other
    # client choose an id that begins tablica-: a certificate of such a name
    # would hand its session to any of them.
    [[ $name != tablica-* ]] || fail "a client's name may not begin tablica-: $name"
    fresh "$name.key" "$name.crt"
    new_key "$name.key"
    sign "$name" "$name" "basicConstraints=CA:false
keyUsage=critical,digitalSignature
extendedKeyUsage=clientAuth"
    ;;
  *) usage ;;
esac
