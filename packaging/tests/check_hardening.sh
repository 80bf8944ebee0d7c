#!/usr/bin/env bash
# Checks the hardening of every ELF file of an installed tree, and their build-ids:
#   check_hardening.sh ROOT DEBUG_ROOT
# hardening-check (devscripts) must pass on each: PIE, stack protector, FORTIFY, full RELRO,
# bind-now, and control-flow protection where the platform's C start files carry its marks
# (without them the linker drops the marks of every program, whatever the compiler did).
# FORTIFY leaves a call unchecked when the compiler proves it safe, so a small file may hold
# only unchecked calls; hardening-check(1) names that a false alarm, and it is accepted for such
# a file, but never for the programs that take outside input at large: the gateway and the
# two deliverables, which must show checked calls. Each
# file has a build-id of its own, and its debugging file lies under DEBUG_ROOT where the
# debuggers look for it (usr/lib/debug/.build-id/). Prints each finding; status 1 when there is
# one.
set -euo pipefail
root=$(cd "$1" && pwd)
debug=$2
faults=0

options=()
start_file=$(${CC:-cc} -print-file-name=Scrt1.o 2>/dev/null || true)
if [ -f "$start_file" ] && ! readelf -nW "$start_file" 2>/dev/null | grep -q 'IBT'; then
  options+=(--nocfprotection)
  echo "note: $start_file has no control-flow protection marks: hardening-check does not ask for them"
fi

declare -A owner=()
count=0
while IFS= read -r -d '' file; do
  [ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' \n')" = 7f454c46 ] || continue
  count=$((count + 1))
  name=${file#"$root"}
  if ! report=$(hardening-check "${options[@]}" "$file" 2>&1); then
    case "$name" in
      */bin/sqlgateway | */bin/sqlclient | */bin/morvadine) only_unchecked_allowed=no ;;
      *) only_unchecked_allowed=yes ;;
    esac
    if [ "$only_unchecked_allowed" = yes ] && grep -q 'Fortify Source functions: no, only unprotected functions found' <<<"$report" &&
      hardening-check "${options[@]}" --nofortify "$file" >/dev/null 2>&1; then
      echo "note: $name holds only calls that FORTIFY leaves unchecked ($(hardening-check -v "$file" | sed -n 's/^\tunprotected: //p' | tr '\n' ' '))"
    else
      echo "FAIL: hardening-check $name:"
      sed 's/^/    /' <<<"$report"
      faults=$((faults + 1))
    fi
  fi
  id=$(readelf -nW "$file" | sed -n 's/.*Build ID: *//p')
  if [ -z "$id" ]; then
    echo "FAIL: $name has no build-id"
    faults=$((faults + 1))
    continue
  fi
  if [ -n "${owner[$id]:-}" ]; then
    echo "FAIL: $name has the build-id $id of ${owner[$id]}"
    faults=$((faults + 1))
  fi
  owner[$id]=$name
  if [ ! -f "$debug/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" ]; then
    echo "FAIL: no debugging file for $name (build-id $id)"
    faults=$((faults + 1))
  fi
done < <(find "$root" -type f -print0)
[ "$count" -gt 0 ] || { echo "FAIL: no ELF file under $root"; exit 1; }
[ "$faults" -eq 0 ] || exit 1
echo "ok: hardening-check passes on the $count ELF files, each with a build-id and a debugging file of its own"
