# Shared by the demo scripts, sourced after they set `demo_name` (how the
# script names itself in its messages) and `log` (where each step's output
# goes, so the terminal shows only the steps).

# Runs one step quietly; on failure shows the log's tail and stops.
step() {
  echo "== $1"
  shift
  if ! "$@" >>"$log" 2>&1; then
    tail -n 30 "$log" >&2
    echo "$demo_name: failed at: $*; the whole output is in $log" >&2
    exit 1
  fi
}

# Installs the Debian packages named, as root; anyone else is told the
# command to run, since a demo must not half-run without them.
install_missing() {
  (($#)) || return 0
  if [[ $(id -u) -ne 0 ]]; then
    echo "$demo_name: missing packages: $*; install them as root with" >&2
    echo "  apt-get update && apt-get install -y --no-install-recommends $*" >&2
    echo "or run this script as root, which does just that" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  step "fetching the package lists (apt-get update)" apt-get update
  step "installing $*" apt-get install -y --no-install-recommends "$@"
}
