#!/usr/bin/env bash
# Makes the Debian packages of a build, checks them with lintian (no error; the warnings are
# printed), extracts each with dpkg-deb -x into one temporary folder and runs the programs from
# there:
#   package_test.sh BUILD_DIR PREFIX VERSION PRESS_BUTTON_LIBRARY
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1
prefix=$2
version=$3
press=$4
# Debian packages install into /usr: a build for another prefix would put the paths it writes
# into the unit and the menu entries at the wrong place.
if [ "$prefix" != /usr ]; then
  echo "skipped: the packages are made from a build for the prefix /usr (-DCMAKE_INSTALL_PREFIX=/usr," \
    "as scripts/package.sh and scripts/test.sh configure it); this one is for $prefix"
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cpack --config "$build/CPackConfig.cmake" -B "$scratch/packages" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; exit 1; }
packages=("$scratch"/packages/*.deb)
names=()
for deb in "${packages[@]}"; do
  names+=("$(dpkg-deb --field "$deb" Package)")
done
[ "$(printf '%s\n' "${names[@]}" | sort | tr '\n' ' ')" = "morvadine payload sqlclient sqlgateway " ] ||
  { echo "FAIL: the packages made are ${names[*]}" >&2; exit 1; }
echo "ok: packages ${names[*]}"

# shlibdeps worked the libraries out: each package depends on the C library at least.
for deb in "${packages[@]}"; do
  depends=$(dpkg-deb --field "$deb" Depends)
  grep -q 'libc6' <<<"$depends" || { echo "FAIL: $(basename "$deb") depends on '$depends'" >&2; exit 1; }
  echo "ok: $(dpkg-deb --field "$deb" Package) depends on $depends"
done
sqlgateway_deb=$(printf '%s\n' "${packages[@]}" | grep '/sqlgateway_')
for needed in libsqliteodbc unixodbc; do
  dpkg-deb --field "$sqlgateway_deb" Depends | grep -qw "$needed" ||
    { echo "FAIL: sqlgateway does not depend on $needed" >&2; exit 1; }
done
sqlclient_deb=$(printf '%s\n' "${packages[@]}" | grep '/sqlclient_')
dpkg-deb --field "$sqlclient_deb" Recommends | grep -qw fonts-ipafont-gothic ||
  { echo "FAIL: sqlclient does not recommend the Japanese font" >&2; exit 1; }

if command -v lintian >/dev/null; then
  # lintian's exit status counts warnings too on some versions: the errors are what fails.
  lintian --tag-display-limit 0 --info "${packages[@]}" 2>&1 | grep -v "^running with root privileges" >"$scratch/lintian.log" || true
  if grep -q '^E: ' "$scratch/lintian.log"; then
    cat "$scratch/lintian.log" >&2
    echo "FAIL: lintian reports errors" >&2
    exit 1
  fi
  echo "ok: lintian reports no error; its other findings:"
  sed 's/^/    /' "$scratch/lintian.log"
fi

for deb in "${packages[@]}"; do
  dpkg-deb -x "$deb" "$scratch/root"
done
"$here/check_installed_tree.sh" "$scratch/root" "$prefix" "$version" "$press"
