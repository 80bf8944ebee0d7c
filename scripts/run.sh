#!/usr/bin/env bash
# Runs one of the programs, building first what it needs and nothing else:
#   scripts/run.sh morvadine | client | gateway | payload | launcher [ARGS...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 1 ]; then
  echo "usage: scripts/run.sh morvadine|client|gateway|payload|launcher [ARGS...]" >&2
  exit 2
fi
program=$1
shift
bin=$root/build/bin

# Whether a socket listens on the local TCP port $1, read from the kernel's tables: nothing is
# sent, so a gateway there sees no connection at all (a connection to its probe port would open
# a session that it then logs as abandoned).
listening() {
  local hex
  hex=$(printf '%04X' "$1")
  awk -v port="$hex" 'FNR > 1 && $4 == "0A" && substr($2, length($2) - 3) == port { found = 1 }
    END { exit !found }' /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

# The client talks to the gateway that its own hostsname and port_no name (the last of each
# wins, as in the client; run.sh gives 127.0.0.1 first, the client's default port is 2550).
# A gateway with its embedded demo database is started only for a port of this machine
# where none listens.
client_host=127.0.0.1
client_port=2550
start_gateway=no
if [ "$program" = client ]; then
  for arg in "$@"; do
    case "$arg" in
      hostsname=*) client_host=${arg#hostsname=} ;;
      port_no=*) client_port=${arg#port_no=} ;;
    esac
  done
  case "$client_host" in
    localhost | 127.* | ::1 | '[::1]')
      if [[ $client_port =~ ^[0-9]+$ ]] && [ "$client_port" -gt 0 ] && [ "$client_port" -lt 65536 ] &&
        ! listening "$client_port"; then
        start_gateway=yes
      fi
      ;;
  esac
fi

case "$program" in
  morvadine) targets=(Morvadine_deliverable morvadine_help) ;;
  client)
    targets=(Client_deliverable)
    [ "$start_gateway" = yes ] && targets+=(sqlgateway)
    ;;
  gateway) targets=(sqlgateway) ;;
  payload) targets=(payload) ;;
  launcher) targets=(launcher) ;;
  *)
    echo "run.sh: unknown program '$program' (morvadine, client, gateway, payload, launcher)" >&2
    exit 2
    ;;
esac

"$root/scripts/install-deps"
if [ ! -f "$root/build/build.ninja" ]; then
  echo "run.sh: configuring the build folder $root/build" >&2
  log=$(mktemp)
  cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$log" 2>&1 ||
    { cat "$log" >&2; rm -f "$log"; exit 1; }
  rm -f "$log"
fi
# Ninja shows its progress on standard error, so that the program's own output stays apart.
cmake --build "$root/build" -j "$(nproc)" --target "${targets[@]}" >&2

case "$program" in
  morvadine)
    # The calculator keeps morvadine.ini in its working directory and opens
    # aide.htm from there: a folder of the user's that survives rebuilds.
    work=${XDG_DATA_HOME:-$HOME/.local/share}/morvadine
    mkdir -p "$work"
    cp "$bin/aide.htm" "$work/aide.htm"
    cd "$work"
    exec "$bin/Morvadine" "$@"
    ;;
  client)
    if [ "$start_gateway" = yes ]; then
      data=${XDG_DATA_HOME:-$HOME/.local/share}/sqlgateway
      mkdir -p "$data"
      ready=$(mktemp)
      # The gateway's first line of output is its port, written once it listens.
      "$bin/sqlgateway" --port "$client_port" >"$ready" 2>>"$data/gateway.log" &
      gateway_pid=$!
      trap 'kill "$gateway_pid" 2>/dev/null; wait "$gateway_pid" 2>/dev/null; rm -f "$ready"' EXIT
      for _ in $(seq 100); do
        [ -s "$ready" ] && break
        kill -0 "$gateway_pid" 2>/dev/null || { echo "run.sh: sqlgateway did not start, see $data/gateway.log" >&2; exit 1; }
        sleep 0.1
      done
      [ -s "$ready" ] || { echo "run.sh: sqlgateway did not listen on port $client_port within 10 s" >&2; exit 1; }
    fi
    "$bin/Client" hostsname=127.0.0.1 DSN=demo "$@"
    ;;
  gateway) exec "$bin/sqlgateway" "$@" ;;
  payload) exec "$bin/payload" "$@" ;;
  launcher) exec "$bin/launcher" "$@" ;;
esac
