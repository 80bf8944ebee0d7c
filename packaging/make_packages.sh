#!/usr/bin/env bash
# Builds the Debian packages of a source tree with its source package (debian/):
#   make_packages.sh SOURCE_DIR OUTPUT_DIR [SCRATCH_DIR]
# Copies the tree's files as git sees them (committed or new, not ignored) into SCRATCH_DIR
# (default: a folder inside OUTPUT_DIR), runs `dpkg-buildpackage -us -uc -b` there, which builds
# with Debian's flags (dpkg-buildflags, hardening=+all), and moves what it made (the four
# packages, their -dbgsym packages, the .changes and .buildinfo files) into OUTPUT_DIR. The
# build's log is SCRATCH_DIR/build.log; PACKAGE_JOBS sets the parallel jobs (default: nproc).
set -euo pipefail
source_dir=$(cd "$1" && pwd)
mkdir -p "$2"
output=$(cd "$2" && pwd)
scratch=${3:-$output/build}
jobs=${PACKAGE_JOBS:-$(nproc)}

rm -rf "$scratch"
mkdir -p "$scratch/divxsqlsuite"
tree=$scratch/divxsqlsuite
git -C "$source_dir" ls-files -z --cached --others --exclude-standard |
  (cd "$source_dir" && while IFS= read -r -d '' f; do [ -f "$f" ] && printf '%s\0' "$f"; done) |
  tar -C "$source_dir" --null -T - -cf - | tar -C "$tree" -xf -

# dpkg-buildpackage writes its results beside the tree.
(cd "$tree" && DEB_BUILD_OPTIONS="parallel=$jobs ${DEB_BUILD_OPTIONS:-}" \
  dpkg-buildpackage -us -uc -b) >"$scratch/build.log" 2>&1 ||
  { tail -n 60 "$scratch/build.log" >&2; echo "make_packages.sh: dpkg-buildpackage failed, see $scratch/build.log" >&2; exit 1; }
find "$scratch" -maxdepth 1 -type f \( -name '*.deb' -o -name '*.ddeb' -o -name '*.changes' -o -name '*.buildinfo' \) \
  -exec mv -t "$output" {} +
