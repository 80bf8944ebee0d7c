#!/usr/bin/env bash
# Checks where the installed programs and libraries let the dynamic loader search:
#   check_search_paths.sh ROOT PAYLOAD
# Every ELF file under ROOT, and every class module that a deliverable among them carries (as
# `PAYLOAD --list` shows them), may name in its RUNPATH or RPATH only folders relative to
# $ORIGIN or system library folders (/lib, /usr/lib and their subfolders): a folder of the
# build, of a user or /usr/local would let whoever can write there run code in the programs.
# The modules must also be stripped. Prints each finding; status 1 when there is one.
set -euo pipefail
root=$(cd "$1" && pwd)
payload=$2
faults=0

# Whether one search list (colon-separated, as written) is acceptable; names what is not.
check_list() {
  local what=$1 kind=$2 list=$3 entry
  local IFS=:
  for entry in $list; do
    [ -n "$entry" ] || continue
    case "$entry" in
      '$ORIGIN' | '$ORIGIN/'* | '${ORIGIN}' | '${ORIGIN}/'*) ;;
      /lib | /lib/* | /usr/lib | /usr/lib/* | /lib64 | /usr/lib64)
        [[ $entry == */../* || $entry == */.. ]] && {
          echo "FAIL: $what: its $kind entry '$entry' leaves the system folders"
          return 1
        }
        ;;
      *)
        echo "FAIL: $what: its $kind names '$entry', neither \$ORIGIN-relative nor a system folder"
        return 1
        ;;
    esac
  done
  # Word splitting drops a trailing empty entry: the colons tell.
  if [[ -z $list || $list == :* || $list == *: || $list == *::* ]]; then
    echo "FAIL: $what: its $kind '$list' has an empty entry, which stands for the working directory"
    return 1
  fi
}

elf_files=()
while IFS= read -r -d '' file; do
  [ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' \n')" = 7f454c46 ] && elf_files+=("$file")
done < <(find "$root" -type f -print0)
[ ${#elf_files[@]} -gt 0 ] || { echo "FAIL: no ELF file under $root"; exit 1; }

modules=0
for file in "${elf_files[@]}"; do
  name=${file#"$root"}
  dynamic=$(readelf -dW "$file" 2>/dev/null || true)
  for kind in RUNPATH RPATH; do
    list=$(sed -n "s/.*(${kind})[^[]*\[\(.*\)\]$/\1/p" <<<"$dynamic")
    if [ -n "$list" ] || grep -q "(${kind})" <<<"$dynamic"; then
      check_list "$name" "$kind" "$list" || faults=$((faults + 1))
    fi
  done
  # A deliverable's modules, from its resource section.
  readelf -SW "$file" 2>/dev/null | grep -q ' \.rsrc ' || continue
  listing=$("$payload" --list "$file") || { echo "FAIL: $payload --list $name failed: $listing"; faults=$((faults + 1)); continue; }
  while IFS= read -r line; do
    [[ $line =~ ^\ {6}([A-Za-z0-9_]+)\ \ [0-9]+\ bytes\ at ]] || continue
    module="$name: module ${BASH_REMATCH[1]}"
    modules=$((modules + 1))
    for kind in RUNPATH RPATH; do
      if [[ $line =~ \ \ $kind\ \"([^\"]*)\" ]]; then
        check_list "$module" "$kind" "${BASH_REMATCH[1]}" || faults=$((faults + 1))
      fi
    done
    if [[ $line == *"  unstripped" ]]; then
      echo "FAIL: $module keeps its symbol table or debugging sections"
      faults=$((faults + 1))
    fi
  done <<<"$listing"
done
[ "$modules" -gt 0 ] || { echo "FAIL: no deliverable with class modules under $root"; exit 1; }
[ "$faults" -eq 0 ] || exit 1
echo "ok: the search paths of ${#elf_files[@]} ELF files and of the $modules class modules they carry are \$ORIGIN-relative or system folders, and the modules are stripped"
