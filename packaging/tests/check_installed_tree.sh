#!/usr/bin/env bash
# Runs the programs of an installed tree from where they lie, a DESTDIR install or extracted
# packages:
#   check_installed_tree.sh ROOT PREFIX VERSION PRESS_BUTTON_LIBRARY
# ROOT is the folder the tree was installed or extracted into, PREFIX the install prefix inside
# it (/usr for the packages); PRESS_BUTTON_LIBRARY presses a button of the calculator
# (press_button.cpp). Checks the gateway's version, a gateway on a port of the system's
# choice answering the installed console client, the calculator and the page host starting
# offscreen from their installed files, the calculator's help page where the installed program
# looks for it, the desktop entries and the service unit. Prints each check; the first failure
# ends it with status 1.
set -euo pipefail
root=$(cd "$1" && pwd)
prefix=$2
version=$3
press=$4
tree=$root$prefix
bin=$tree/bin

scratch=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
pass() { echo "ok: $*"; }

# A program that stays up for a while has started: a start-up failure (a missing library, a
# module that does not load, no platform plugin) ends it within that time with status 1.
stays_up() {
  local pid=$1 what=$2 log=$3
  for _ in $(seq 20); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid" || true
      fail "$what ended at start: $(cat "$log")"
    fi
    sleep 0.1
  done
}

export LC_ALL=C.UTF-8
export LAUNCHER_ERRORS=stderr
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR=$scratch/runtime
mkdir -m 0700 "$XDG_RUNTIME_DIR"

for program in morvadine sqlclient sqlclient-pagehost sqlgateway payload; do
  [ -x "$bin/$program" ] || fail "$bin/$program is not an installed program"
done
pass "the programs are installed"

# The programs that link class modules find them in the tree, never in the build.
for pair in sqlclient-pagehost:libClientWindow.so morvadine-plan:libNoyau.so; do
  program=${pair%%:*} module=${pair#*:}
  found=$(ldd "$bin/$program" | awk -v m="$module" '$1 == m { print $3 }')
  case "$found" in
    "$root"/*) ;;
    *) fail "$program loads $module from '$found', not from the installed tree" ;;
  esac
done
pass "the page host and morvadine-plan load their modules from the installed tree"

# The gateway's version, then a gateway on port 0 with its demo database in a scratch folder.
got=$("$bin/sqlgateway" --version)
[ "$got" = "sqlgateway $version" ] || fail "sqlgateway --version printed '$got'"
pass "sqlgateway --version: $got"

"$bin/sqlgateway" --port 0 --data-dir "$scratch/gateway" >"$scratch/gateway.out" 2>"$scratch/gateway.err" &
pids+=($!)
port=
for _ in $(seq 100); do
  port=$(head -n 1 "$scratch/gateway.out")
  [ -n "$port" ] && break
  kill -0 "${pids[-1]}" 2>/dev/null || fail "sqlgateway did not start: $(cat "$scratch/gateway.err")"
  sleep 0.1
done
[[ $port =~ ^[0-9]+$ ]] || fail "sqlgateway printed no port: $(cat "$scratch/gateway.err")"

answer=$(printf 'select name from items where id = 2;\n$exit;\n' |
  timeout 60 "$bin/sqlclient" hostsname=127.0.0.1 "port_no=$port" DSN=demo USER=user PASSWD=password con 2>&1) ||
  fail "sqlclient con ended with a failure: $answer"
expected=$(sqlite3 "$scratch/gateway/demo.db" "select name from items where id = 2")
[ -n "$expected" ] || fail "the demo database in $scratch/gateway holds no item 2"
grep -qxF "$expected" <<<"$answer" || fail "sqlclient did not show '$expected': $answer"
pass "the installed console client got '$expected' from the installed gateway on port $port"

# The calculator in an empty working directory: it starts from its installed file, and its help
# page lies where the installed program looks when the working directory has none.
page=$tree/share/morvadine/aide.htm
[ -f "$page" ] || fail "no help page at $page"
mkdir "$scratch/calculator"
# "Aide" starts Internet Explorer, found on the drive C: of the settings, with the page. Here
# the drive is a folder whose IExplore.exe is a script that writes down what it was given.
drive=$scratch/drive_c
mkdir -p "$scratch/wine/dosdevices" "$drive/Program Files/Internet Explorer"
ln -s "$drive" "$scratch/wine/dosdevices/c:"
explorer="$drive/Program Files/Internet Explorer/IExplore.exe"
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >"%s"\n' "$scratch/explorer.args" >"$explorer"
chmod +x "$explorer"
printf 'IE=c\n' >"$scratch/calculator/morvadine.ini"
(cd "$scratch/calculator" &&
  WINEPREFIX=$scratch/wine PRESS_BUTTON=AideUI LD_PRELOAD=$press \
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 \
    exec "$bin/morvadine" >"$scratch/morvadine.log" 2>&1) &
pids+=($!)
stays_up "${pids[-1]}" morvadine "$scratch/morvadine.log"
pass "the installed calculator started offscreen"
for _ in $(seq 100); do
  [ -s "$scratch/explorer.args" ] && break
  sleep 0.1
done
[ -s "$scratch/explorer.args" ] || fail "Aide started no browser: $(cat "$scratch/morvadine.log")"
opened=$(cat "$scratch/explorer.args")
[ "$(realpath "$opened")" = "$(realpath "$page")" ] ||
  fail "Aide opened '$opened', not the installed help page $page"
pass "Aide in the installed calculator opened its installed help page $opened"

# The calculator's plan on the command line, when the tree has it.
if [ -e "$bin/morvadine-plan" ]; then
  plan=$("$bin/morvadine-plan" --size 700MB --duration 1:30:00 --audio 128k 2>&1) ||
    fail "morvadine-plan ended with a failure: $plan"
  [ -n "$plan" ] || fail "morvadine-plan printed nothing"
  [ -f "$tree/share/man/man1/morvadine-plan.1.gz" ] || fail "no manual page morvadine-plan.1"
  pass "the installed morvadine-plan makes a plan"
fi

# The menu entry's starter runs the calculator in its data folder.
starter=$tree/libexec/morvadine/morvadine-start
XDG_DATA_HOME=$scratch/data "$starter" >"$scratch/start.log" 2>&1 &
pids+=($!)
stays_up "${pids[-1]}" morvadine-start "$scratch/start.log"
cwd=$(readlink "/proc/${pids[-1]}/cwd")
[ "$cwd" = "$scratch/data/morvadine" ] || fail "morvadine-start ran the calculator in $cwd"
pass "the menu entry's starter runs the calculator in its data folder"

# The page host, with the class modules it links from the installed private folder.
printf '<html><body><param name="hostsname" value="127.0.0.1"><param name="port_no" value="%s"></body></html>\n' \
  "$port" >"$scratch/page.html"
"$bin/sqlclient-pagehost" "$scratch/page.html" >"$scratch/pagehost.log" 2>&1 &
pids+=($!)
stays_up "${pids[-1]}" sqlclient-pagehost "$scratch/pagehost.log"
pass "the installed page host started offscreen"

# The desktop entries and the service unit.
for entry in morvadine sqlclient; do
  file=$tree/share/applications/$entry.desktop
  [ -f "$file" ] || fail "no desktop entry $file"
  [ -f "$tree/share/icons/hicolor/scalable/apps/$entry.svg" ] || fail "no icon for $entry"
  if command -v desktop-file-validate >/dev/null; then
    out=$(desktop-file-validate "$file" 2>&1) || fail "desktop-file-validate $file: $out"
    [ -z "$out" ] || fail "desktop-file-validate $file: $out"
  fi
  grep -qE '^StartupWMClass=.+' "$file" || fail "$file does not name its window's class (StartupWMClass)"
done
pass "the desktop entries and icons are installed and valid"

# On a virtual display of its own, each application's window carries the class that its desktop
# entry names, so that docks match them, and the icon of the installed icon theme.
if command -v Xvfb >/dev/null && command -v xprop >/dev/null && command -v xwininfo >/dev/null; then
  exec {displayfd}<> <(:)
  Xvfb -displayfd "$displayfd" -nolisten tcp -screen 0 1024x768x24 >"$scratch/xvfb.log" 2>&1 &
  pids+=($!)
  display=
  for _ in $(seq 100); do
    read -r -t 0.1 -u "$displayfd" display && break
  done
  [ -n "$display" ] || fail "Xvfb did not start: $(cat "$scratch/xvfb.log")"
  exec {displayfd}<&-
  for entry in morvadine:morvadine sqlclient:sqlclient; do
    command=${entry%%:*} desktop=${entry#*:}
    class=$(sed -n 's/^StartupWMClass=//p' "$tree/share/applications/$desktop.desktop")
    args=()
    [ "$command" = sqlclient ] && args=(hostsname=127.0.0.1 "port_no=$port")
    (cd "$scratch/calculator" && DISPLAY=:$display QT_QPA_PLATFORM=xcb XDG_DATA_DIRS=$tree/share:/usr/share \
      exec "$bin/$command" "${args[@]}" >"$scratch/$command-x11.log" 2>&1) &
    pids+=($!)
    window=
    for _ in $(seq 100); do
      for id in $(DISPLAY=:$display xwininfo -root -children 2>/dev/null | awk '/^ +0x/ { print $1 }'); do
        if DISPLAY=:$display xprop -id "$id" WM_CLASS 2>/dev/null | grep -q "\"$class\""; then
          window=$id
          break 2
        fi
      done
      kill -0 "${pids[-1]}" 2>/dev/null || fail "$command ended on the virtual display: $(cat "$scratch/$command-x11.log")"
      sleep 0.1
    done
    [ -n "$window" ] || fail "no window of $command has the class $class that its desktop entry names"
    icon=
    for _ in $(seq 50); do
      icon=$(DISPLAY=:$display xprop -id "$window" _NET_WM_ICON 2>/dev/null | grep -v 'not found' || true)
      [ -n "$icon" ] && break
      sleep 0.1
    done
    [ -n "$icon" ] || fail "the window of $command shows no icon (_NET_WM_ICON)"
    kill "${pids[-1]}" 2>/dev/null || true
    pass "the window of $command has the class $class of its desktop entry and an icon"
  done
fi
# For the prefix /usr the unit lies in the system's unit folder, else in the prefix's.
unit=
for candidate in "$root"/lib/systemd/system/sqlgateway.service "$root"/usr/lib/systemd/system/sqlgateway.service \
  "$root$prefix"/lib/systemd/system/sqlgateway.service; do
  [ -f "$candidate" ] && unit=$candidate && break
done
[ -n "$unit" ] || fail "no service unit sqlgateway.service under $root"
if command -v systemd-analyze >/dev/null; then
  out=$(systemd-analyze verify --man=no "$unit" 2>&1) || fail "systemd-analyze verify $unit: $out"
  pass "systemd-analyze verify accepts the service unit"
fi
for page in man1/morvadine.1.gz man1/sqlclient.1.gz man1/sqlclient-pagehost.1.gz man1/sqlgateway.1.gz \
  man1/payload.1.gz man5/sqlgateway.toml.5.gz; do
  [ -f "$tree/share/man/$page" ] || fail "no manual page $page"
done
pass "the manual pages are installed"
