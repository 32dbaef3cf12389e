#!/usr/bin/env bash
# Adds a console user to the broker's password file, or gives one a new
# password:
#   make-user.sh FILE NAME     a password made at random, printed once on
#                              standard output; FILE made if missing
# console-acl grants NAME its topics: hq sets rates, viewer only watches;
# another name needs a section of its own there. The file holds PBKDF2-SHA512
# hashes only (mosquitto_passwd), readable by its owner; run as root, it is
# given to the mosquitto user; mosquitto reads it again on SIGHUP.
# To choose a password instead: mosquitto_passwd FILE NAME (it asks twice).
set -euo pipefail
umask 077

usage() {
  sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
fail() { echo "make-user: $*" >&2; exit 1; }

(($# == 2)) || usage
file=$1 name=$2
[[ $name =~ ^[a-z0-9_-]{1,64}$ ]] || fail "a user's name is 1 to 64 of a-z 0-9 - _: $name"
passwd=$(PATH=$PATH:/usr/sbin command -v mosquitto_passwd) || fail "no mosquitto_passwd (apt-get install mosquitto)"
# 18 random bytes: 24 characters of base64, none of them a blank.
password=$(openssl rand -base64 18)
[[ -e $file ]] || : >"$file"
# Standard input, which no other user can read: an argument (-b) would show
# in the tool's command line to every local user. It asks twice, on standard
# output, which is kept for the password alone.
printf '%s\n%s\n' "$password" "$password" | "$passwd" "$file" "$name" >/dev/null
if [[ $(id -u) -eq 0 ]] && getent passwd mosquitto >/dev/null; then
  chown mosquitto: "$file"
fi
echo "$password"
