#!/usr/bin/env bash
# Runs every command line that the README shows in an indented block, as
# written, each on its own from the top of the tree, and fails at the first
# that fails. A line whose comment begins "# hardware:" needs a board and is
# only listed; "bash scripts/test.sh", which runs this check, is passed over.
# What the commands install lands in throw-away layers over /usr, /var and
# /etc in a private mount namespace, so the machine keeps none of it; the
# build folders they make in the tree stay. Needs root for the layers.
#   readme_commands.sh [README]
#   README_RAN  commands, one a line, that the caller has just run as written
#               (test.sh's packages leg): listed, not run again
set -euo pipefail
cd "$(dirname "$0")/.."
readme=${1:-README.md}
fail() { echo "readme_commands: $*" >&2; exit 1; }

if [[ -z ${README_LAYERS:-} ]]; then
  [[ $(id -u) -eq 0 ]] || fail "needs root, for the throw-away layers over /usr, /var and /etc"
  layers=$(mktemp -d /tmp/readme-layers.XXXXXX)
  trap 'rm -rf "$layers"' EXIT
  status=0
  README_LAYERS=$layers unshare --mount --propagation private bash "$0" "$readme" || status=$?
  exit "$status"
fi

for top in usr var etc; do
  mkdir -p "$README_LAYERS/$top/upper" "$README_LAYERS/$top/work"
  mount -t overlay overlay \
    -o "lowerdir=/$top,upperdir=$README_LAYERS/$top/upper,workdir=$README_LAYERS/$top/work" "/$top" ||
    fail "cannot lay a throw-away layer over /$top"
done

# A fenced block would be shown to readers and never run here.
if grep -n '^ \{0,3\}```' "$readme" >&2; then
  fail "$readme shows commands in a fenced block; indent them by four blanks instead"
fi

commands=()
after_blank=1
in_block=0
while IFS= read -r line; do
  if [[ $line == "    "* ]] && ((after_blank || in_block)); then
    in_block=1
    commands+=("${line#    }")
  elif [[ -z ${line//[[:space:]]/} ]]; then
    after_blank=1
  else
    after_blank=0
    in_block=0
  fi
done <"$readme"
((${#commands[@]})) || fail "$readme shows no indented command at all"

log=$(mktemp /tmp/readme-command.XXXXXX)
ran=0
for command in "${commands[@]}"; do
  if [[ $command == *"# hardware:"* ]]; then
    echo "needs hardware, not run: $command"
    continue
  fi
  if [[ $command == "bash scripts/test.sh" ]]; then
    echo "runs this check, not run: $command"
    continue
  fi
  if grep -qxF -- "$command" <<<"${README_RAN:-}"; then
    echo "ran just before, not run again: $command"
    continue
  fi
  echo "\$ $command"
  if ! timeout 1800 bash -euo pipefail -c "$command" </dev/null >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    rm -f "$log"
    fail "this README command failed: $command"
  fi
  ran=$((ran + 1))
done
rm -f "$log"
echo "readme_commands: all $ran commands of $readme ran"
