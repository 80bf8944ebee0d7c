#!/usr/bin/env bash
# Makes the Debian packages morvadine, sqlclient, sqlgateway and payload with the source
# package in debian/:
#   scripts/package.sh [OUTPUT_DIR]
# dpkg-buildpackage builds them, with Debian's build flags (dpkg-buildflags, hardening=+all),
# from a copy of the tree's files in build-package/build (or the folder PACKAGE_BUILD_DIR
# names); the packages, their debugging symbols (-dbgsym) and the .changes file land in
# OUTPUT_DIR (default build-package/packages).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PACKAGE_BUILD_DIR:-$root/build-package/build}
output=${1:-$root/build-package/packages}
"$root/scripts/install-deps"
"$root/packaging/make_packages.sh" "$root" "$output" "$build"
ls "$output"/*.deb
