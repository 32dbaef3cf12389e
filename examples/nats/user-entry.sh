#!/usr/bin/env bash
# Prints one entry of users.conf for the chain's NATS cluster (node.conf):
#   user-entry.sh hq < PASSWORD_FILE     headquarters
#   user-entry.sh ID < PASSWORD_FILE     the shop ID
# The password is standard input's first line; only its bcrypt hash is
# printed (mkpasswd, from Debian's whois package). The entry lets the user
# in over MQTT only, with the topics that it may use as NATS subjects (MQTT's
# tablica/v1/ID/rates is tablica.v1.ID.rates):
#   hq     publishes every shop's rates, reads every shop's rates, status and
#          presence, and has the ledger's presence, summary, requests and replies
#          (tablica-hq(8)) both ways;
#   a shop reads its own rates only, and publishes its own status and
#          presence (its last will included).
# Every MQTT subscription at QoS 1 is delivered through a subject of
# $MQTT.sub.>, which each user must be able to read; NATS refuses MQTT
# subscriptions to topics under $MQTT/, and an MQTT-only user has no other
# way in, so no user reads another's messages there.
#   BCRYPT_COST  the hash's cost, 4 to 31 (default 10)
set -euo pipefail

(($# == 1)) || { sed -n '2,4p' "$0" | sed 's/^# //' >&2; exit 2; }
name=$1
# The agent's own rule for a shop id, so that the subjects need no quoting.
[[ $name =~ ^[a-z0-9_-]{1,64}$ ]] || { echo "user-entry: not hq or a shop id: $name" >&2; exit 1; }
IFS= read -r password || [[ -n $password ]] || { echo "user-entry: no password on standard input" >&2; exit 1; }
hash=$(printf '%s' "$password" | mkpasswd -m bcrypt -R "${BCRYPT_COST:-10}" -s)

if [[ $name == hq ]]; then
  ledger='"tablica.v1.hq.ledger", "tablica.v1.hq.summary.*", "tablica.v1.hq.requests.*", "tablica.v1.hq.replies.*"'
  publish="\"tablica.v1.*.rates\", $ledger"
  subscribe="\"tablica.v1.*.rates\", \"tablica.v1.*.status\", \"tablica.v1.*.online\", $ledger, \"\$MQTT.sub.>\""
else
  publish="\"tablica.v1.$name.status\", \"tablica.v1.$name.online\""
  subscribe="\"tablica.v1.$name.rates\", \"\$MQTT.sub.>\""
fi
printf '{user: %s, password: "%s", allowed_connection_types: [MQTT],\n' "$name" "$hash"
printf ' permissions: {publish: [%s],\n               subscribe: [%s]}}\n' "$publish" "$subscribe"
