#!/usr/bin/env bash
# The test command: installs what is missing, checks formatting, builds the
# tree twice (Release, as users build it, and Debug with AddressSanitizer +
# UndefinedBehaviorSanitizer) and runs every test in both builds, runs
# clang-tidy on the production files, builds the gateway and the client's
# connection object with ThreadSanitizer and runs their tests, then the
# bounded fuzzing runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-deps

jobs=$(nproc)
configure_and_build() {
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$jobs"
}

# Every C++ file of the tree, committed or new, outside the build folders.
sources() {
  git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' | while read -r f; do
    [ -f "$f" ] && printf '%s\n' "$f"
  done
}

echo "== formatting"
sources | xargs clang-format --dry-run -Werror

echo "== release build"
# Both builds are for the prefix /usr, that of the Debian packages their tests make.
configure_and_build build -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== lint"
# The production files: not tests, test fixtures, fuzzers or benchmarks; their
# own headers are checked with them.
headers="^$root/(base|platform|launcher|vm|payload|calculator|client|gateway)/"
sources | grep -E '\.cpp$' | grep -vE '(_test\.cpp$|/tests/|^testing/|/fuzz/|^bench/|^cmake/)' |
  xargs -P "$jobs" -n 4 clang-tidy -p build --quiet --warnings-as-errors='*' \
    --header-filter="$headers" 2>/dev/null >build/clang-tidy.log ||
  { grep -E 'warning:|error:' build/clang-tidy.log >&2 || cat build/clang-tidy.log >&2; echo "test.sh: clang-tidy found the above" >&2; exit 1; }

echo "== sanitizer build"
configure_and_build build-asan -DCMAKE_BUILD_TYPE=Debug -DENABLE_SANITIZERS=ON -DCMAKE_INSTALL_PREFIX=/usr
ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== thread sanitizer build"
# Only the folders and programs that the gateway's tests and the client's
# connection tests need; each case carries its program's name as a label, and
# the build names those programs in tsan_tests.list. A race reported in a test
# or in a gateway it starts ends that program with status 66.
cmake -S "$root" -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DENABLE_TSAN=ON \
  -DCMAKE_INSTALL_PREFIX=/usr "-DBUILD_COMPONENTS=base;testing;client;gateway"
cmake --build build-tsan -j "$jobs" --target tsan_tests
mapfile -t tsan_programs < build-tsan/tsan_tests.list
labels=$(IFS='|'; echo "${tsan_programs[*]}")
ctest --test-dir build-tsan --output-on-failure --no-tests=error -j "$jobs" -L "^($labels)\$"

echo "== fuzzing"
scripts/fuzz.sh
