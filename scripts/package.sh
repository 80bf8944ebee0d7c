#!/usr/bin/env bash
# Makes the Debian packages morvadine, sqlclient, sqlgateway and payload:
#   scripts/package.sh [OUTPUT_DIR]
# Builds the Release configuration for the prefix /usr in build-package (or the folder
# PACKAGE_BUILD_DIR names), then CPack writes the .deb files into OUTPUT_DIR (default
# build-package/packages), their shared-library dependencies worked out by dpkg-shlibdeps.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PACKAGE_BUILD_DIR:-$root/build-package}
output=${1:-$build/packages}
"$root/scripts/install-deps"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build" -j "$(nproc)"
mkdir -p "$output"
output=$(cd "$output" && pwd)
cpack --config "$build/CPackConfig.cmake" -B "$output"
rm -rf "$output/_CPack_Packages"
ls "$output"/*.deb
