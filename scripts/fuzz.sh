#!/usr/bin/env bash
# Bounded fuzzing of the class container reader: builds vm/class_container.cpp
# with the libFuzzer driver of vm/fuzz/ (AddressSanitizer and
# UndefinedBehaviorSanitizer on) in a scratch folder and runs it on the
# committed corpus for at most FUZZ_SECONDS seconds (default and maximum 60).
# Fails when the fuzzer finds a crash; the scratch folder, with the crashing
# input, is then kept and named.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${FUZZ_SECONDS:-60}
if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ] || [ "$seconds" -gt 60 ]; then
  echo "fuzz.sh: FUZZ_SECONDS must be a whole number from 1 to 60, not '$seconds'" >&2
  exit 2
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/fuzz-class-container.XXXXXX")
keep=0
cleanup() { if [ "$keep" -eq 0 ]; then rm -rf "$scratch"; fi; }
trap cleanup EXIT

clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" "$root/vm/class_container.cpp" "$root/vm/fuzz/class_container_fuzzer.cpp" \
  -o "$scratch/class_container_fuzzer"

# New inputs go to the scratch corpus (the first folder); the committed corpus
# is only read.
mkdir "$scratch/corpus"
if ! "$scratch/class_container_fuzzer" -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$scratch/" "$scratch/corpus" "$root/vm/fuzz/corpus" \
  >"$scratch/fuzz.log" 2>&1; then
  keep=1
  tail -n 60 "$scratch/fuzz.log" >&2
  echo "fuzz.sh: the class container fuzzer found a failure; input and log kept in $scratch" >&2
  exit 1
fi
grep -E '^stat::number_of_executed_units|^Done' "$scratch/fuzz.log" || true
echo "fuzz.sh: class container reader: no failure in ${seconds}s"
