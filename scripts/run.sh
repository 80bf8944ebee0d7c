#!/usr/bin/env bash
# Runs one of the programs, building it first when needed:
#   scripts/run.sh morvadine | client | gateway | payload | launcher [ARGS...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 1 ]; then
  echo "usage: scripts/run.sh morvadine|client|gateway|payload|launcher [ARGS...]" >&2
  exit 2
fi
program=$1
shift
"$root/scripts/install-deps"
if [ ! -f "$root/build/build.ninja" ]; then
  cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$root/build" -j "$(nproc)" >/dev/null

bin=$root/build/bin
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
    # The client talks to the gateway on 127.0.0.1:2550: start one with its embedded demo
    # database unless one listens there already, and stop it again when the client ends.
    listening() { (exec 3<>/dev/tcp/127.0.0.1/2550) 2>/dev/null; }
    if ! listening; then
      data=${XDG_DATA_HOME:-$HOME/.local/share}/sqlgateway
      mkdir -p "$data"
      "$bin/sqlgateway" >/dev/null 2>>"$data/gateway.log" &
      gateway_pid=$!
      trap 'kill "$gateway_pid" 2>/dev/null; wait "$gateway_pid" 2>/dev/null' EXIT
      for _ in $(seq 100); do
        listening && break
        kill -0 "$gateway_pid" 2>/dev/null || { echo "run.sh: sqlgateway did not start, see $data/gateway.log" >&2; exit 1; }
        sleep 0.1
      done
    fi
    "$bin/Client" hostsname=127.0.0.1 DSN=demo "$@"
    ;;
  gateway) exec "$bin/sqlgateway" "$@" ;;
  payload) exec "$bin/payload" "$@" ;;
  launcher) exec "$bin/launcher" "$@" ;;
  *)
    echo "run.sh: unknown program '$program' (morvadine, client, gateway, payload, launcher)" >&2
    exit 2
    ;;
esac
