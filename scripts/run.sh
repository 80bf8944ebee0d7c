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
  client) exec "$bin/Client" "$@" ;;
  gateway) exec "$bin/sqlgateway" "$@" ;;
  payload) exec "$bin/payload" "$@" ;;
  launcher) exec "$bin/launcher" "$@" ;;
  *)
    echo "run.sh: unknown program '$program' (morvadine, client, gateway, payload, launcher)" >&2
    exit 2
    ;;
esac
