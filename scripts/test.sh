#!/usr/bin/env bash
# The test command: installs what is missing, builds the tree twice (optimised,
# and with AddressSanitizer + UndefinedBehaviorSanitizer) and runs every test in
# both builds, then the bounded fuzzing runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-deps

jobs=$(nproc)
configure_and_build() {
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

echo "== optimised build"
configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== sanitizer build"
configure_and_build build-asan -DCMAKE_BUILD_TYPE=Debug -DENABLE_SANITIZERS=ON
ctest --test-dir build-asan --output-on-failure -j "$jobs"

if [ -x scripts/fuzz.sh ]; then
  echo "== fuzzing"
  scripts/fuzz.sh
fi
