#!/usr/bin/env bash
# Bounded fuzzing of every parser of outside input. Builds the libFuzzer
# targets that the folders register with project_add_fuzzer (clang,
# AddressSanitizer and UndefinedBehaviorSanitizer) in build-fuzz, then runs
# each on its committed seed corpus; FUZZ_SECONDS (default 180, at most 600)
# is shared out among them. New inputs go to a scratch corpus, so the
# committed one is only read. Fails when a fuzzer finds a crash, a leak or an
# input slower than FUZZ_INPUT_TIMEOUT seconds (default 10); the scratch
# folder, with the input and the log, is then kept and named.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${FUZZ_SECONDS:-180}
input_timeout=${FUZZ_INPUT_TIMEOUT:-10}
for value in "$seconds" "$input_timeout"; do
  if ! [[ $value =~ ^[0-9]+$ ]] || [ "$value" -lt 1 ] || [ "$value" -gt 600 ]; then
    echo "fuzz.sh: FUZZ_SECONDS and FUZZ_INPUT_TIMEOUT must be whole numbers from 1 to 600, not '$value'" >&2
    exit 2
  fi
done

build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja --compile-no-warning-as-error \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS="-O1 -g" -DCMAKE_CXX_FLAGS="-O1 -g" \
  -DENABLE_FUZZERS=ON
cmake --build "$build" --target fuzzers -j "$(nproc)"

mapfile -t targets < "$build/fuzzers.list"
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz.sh: no fuzz targets are registered" >&2
  exit 1
fi
per_target=$((seconds / ${#targets[@]}))
[ "$per_target" -ge 1 ] || per_target=1

scratch=$(mktemp -d "${TMPDIR:-/tmp}/fuzz.XXXXXX")
keep=0
cleanup() { if [ "$keep" -eq 0 ]; then rm -rf "$scratch"; fi; }
trap cleanup EXIT

failed=()
for line in "${targets[@]}"; do
  IFS=$'\t' read -r name corpus args <<<"$line"
  mkdir -p "$scratch/$name"
  log="$scratch/$name.log"
  # shellcheck disable=SC2086 # the target's extra flags are separate words
  if "$build/bin/${name}_fuzzer" -max_total_time="$per_target" -timeout="$input_timeout" \
    -print_final_stats=1 -artifact_prefix="$scratch/$name-" $args \
    "$scratch/$name" "$corpus" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    echo "fuzz.sh: $name: ${runs:-?} executions in ${per_target}s, no failure"
  else
    keep=1
    failed+=("$name")
    tail -n 40 "$log" >&2
    echo "fuzz.sh: the $name fuzzer found a failure; input and log kept in $scratch" >&2
  fi
done
[ ${#failed[@]} -eq 0 ] || exit 1
