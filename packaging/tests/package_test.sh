#!/usr/bin/env bash
# Builds the Debian packages from the source tree with its source package (debian/), as
# scripts/package.sh does, and checks what a Debian maintainer would check before taking them:
#   package_test.sh SOURCE_DIR PREFIX VERSION PRESS_BUTTON_LIBRARY
# - the four packages and nothing else, their control fields (dependencies as dpkg-shlibdeps
#   found them, the ODBC drivers only suggested, descriptions without stray characters, a
#   maintainer address outside the reserved domains);
# - lintian --pedantic: no tag at all;
# - hardening-check on every ELF file shipped, distinct build-ids and debugging-symbol packages
#   that do not clash;
# - the search paths of every program, library and class module (check_search_paths.sh);
# - the service's maintainer scripts: not enabled on install, stopped on remove, links purged;
# then extracts the packages with dpkg-deb -x into one temporary folder and runs the programs
# from there (check_installed_tree.sh). Status 77 (skipped) without the packaging tools.
# PACKAGE_TEST_PACKAGES names a folder of packages made already (scripts/package.sh leaves
# them in build-package/packages): they are checked instead of building them again.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$1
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
for tool in dpkg-buildpackage dh lintian hardening-check git; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (scripts/install-deps installs it)"; exit 77; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
pass() { echo "ok: $*"; }

if [ -n "${PACKAGE_TEST_PACKAGES:-}" ]; then
  mkdir "$scratch/packages"
  cp "$PACKAGE_TEST_PACKAGES"/*.deb "$scratch/packages/"
  cp "$PACKAGE_TEST_PACKAGES"/*.changes "$PACKAGE_TEST_PACKAGES"/*.buildinfo "$scratch/packages/" 2>/dev/null || true
else
  "$here/../make_packages.sh" "$source_dir" "$scratch/packages" "$scratch/build"
fi
packages=()
for name in morvadine payload sqlclient sqlgateway; do
  packages+=("$scratch/packages/${name}_${version}_$(dpkg --print-architecture).deb")
done
made=$(cd "$scratch/packages" && ls ./*.deb | sed 's|^\./||; s/_.*//' | sort | tr '\n' ' ')
[ "$made" = "morvadine morvadine-dbgsym payload payload-dbgsym sqlclient sqlclient-dbgsym sqlgateway sqlgateway-dbgsym " ] ||
  fail "the packages made are $made"
pass "packages $made"

field() { dpkg-deb --field "$1" "$2"; }
for deb in "${packages[@]}"; do
  name=$(field "$deb" Package)
  depends=$(field "$deb" Depends)
  grep -q 'libc6' <<<"$depends" || fail "$name depends on '$depends', not on the C library"
  description=$(field "$deb" Description)
  if grep -qE '^ ?;|;$' <<<"$description"; then fail "$name's description holds a stray ';': $description"; fi
  maintainer=$(field "$deb" Maintainer)
  domain=$(sed -n 's/.*@\([^>]*\)>.*/\1/p' <<<"$maintainer")
  case ".$domain" in
    '' | *.example | *.example.com | *.example.org | *.example.net | *.invalid | *.test | *.localhost | *.local)
      fail "$name's maintainer address is in a reserved domain: $maintainer" ;;
  esac
  for driver in libsqliteodbc odbc-postgresql odbc-mariadb unixodbc; do
    if grep -qw "$driver" <<<"$depends $(field "$deb" Pre-Depends)"; then fail "$name depends on $driver"; fi
  done
  echo "ok: $name depends on $depends"
done
sqlgateway_deb=${packages[3]} sqlclient_deb=${packages[2]} morvadine_deb=${packages[0]}
field "$sqlgateway_deb" Suggests | grep -qw libsqliteodbc || fail "sqlgateway does not suggest the SQLite ODBC driver"
field "$sqlclient_deb" Recommends | grep -qw fonts-ipafont-gothic || fail "sqlclient does not recommend the Japanese font"
field "$morvadine_deb" Recommends | grep -qw xdg-utils || fail "morvadine does not recommend xdg-utils (its help page opens with xdg-open)"
# The console opens libedit when it first edits a line, so the dependency is declared;
# TLS lives in a class module inside the deliverable (and beside the page host), which
# dpkg-shlibdeps reads only when the build points it there.
field "$sqlclient_deb" Depends | grep -qw libedit2 || fail "sqlclient does not depend on libedit2, which its console opens"
field "$sqlclient_deb" Depends | grep -qw libssl3 || fail "sqlclient does not depend on libssl3, which its TLS module needs"
# The toolkit module inside each launcher loads fontconfig's configuration itself while the
# toolkit starts; dpkg-shlibdeps does not read that module.
for deb in "$sqlclient_deb" "$morvadine_deb"; do
  field "$deb" Depends | grep -qw libfontconfig1 || fail "$(field "$deb" Package) does not depend on libfontconfig1, which its toolkit module needs"
done
pass "sqlgateway suggests the ODBC drivers; sqlclient and morvadine recommend and need what they use"

# Every tag counts, the pedantic ones included; lintian's exit status does not tell them all.
changes=$scratch/packages/divxsqlsuite_${version}_$(dpkg --print-architecture).changes
if [ -f "$changes" ]; then
  lintian_input=("$changes")
else
  lintian_input=("$scratch"/packages/*.deb)
fi
lintian --pedantic --info --display-experimental --tag-display-limit 0 "${lintian_input[@]}" 2>&1 |
  grep -v '^running with root privileges' >"$scratch/lintian.log" || true
if grep -qE '^[EWIPX]: ' "$scratch/lintian.log"; then
  cat "$scratch/lintian.log" >&2
  fail "lintian --pedantic has the findings above"
fi
pass "lintian --pedantic finds nothing in the packages"

# The packages in one root, their debugging symbols in another.
root=$scratch/root
for deb in "${packages[@]}"; do
  dpkg-deb -x "$deb" "$root"
done
for deb in "$scratch"/packages/*-dbgsym_*.deb; do
  dpkg-deb -x "$deb" "$scratch/debug"
done
# The debugging symbols of two packages must not claim one file.
clashes=$(for deb in "$scratch"/packages/*-dbgsym_*.deb; do dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }'; done |
  sort | uniq -d)
[ -z "$clashes" ] || fail "debugging-symbol packages ship the same files: $clashes"

"$here/check_hardening.sh" "$root" "$scratch/debug"
"$here/check_search_paths.sh" "$root" "$root$prefix/bin/payload"

# The service's maintainer scripts, run against stand-ins of the systemd helpers that write
# down their calls: a first install enables nothing, a removal stops the service, a purge
# removes the links.
control=$scratch/control
dpkg-deb -e "$sqlgateway_deb" "$control"
for script in postinst prerm postrm; do
  [ -x "$control/$script" ] || fail "sqlgateway has no $script"
done
stubs=$scratch/stubs
mkdir -p "$stubs"
for helper in deb-systemd-helper deb-systemd-invoke systemctl; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n%s\n' "$helper" "$scratch/calls" \
    "$([ "$helper" = deb-systemd-helper ] && echo 'case "$1" in debian-installed) exit 1 ;; esac')" >"$stubs/$helper"
  chmod +x "$stubs/$helper"
done
run_script() { : >"$scratch/calls"; PATH=$stubs:$PATH DPKG_MAINTSCRIPT_PACKAGE=sqlgateway "$control/$1" "${@:2}" >/dev/null 2>&1; }
run_script postinst configure
if grep -E 'deb-systemd-helper (--quiet )?enable|systemctl .*enable' "$scratch/calls"; then
  fail "a first install of sqlgateway enables the service"
fi
grep -q 'deb-systemd-helper update-state sqlgateway.service' "$scratch/calls" ||
  fail "the first install does not record the service's links for the purge: $(cat "$scratch/calls")"
grep -qE "deb-systemd-invoke stop '?sqlgateway.service" "$control/prerm" || fail "removing sqlgateway does not stop the service"
run_script postrm purge
grep -q 'deb-systemd-helper purge sqlgateway.service' "$scratch/calls" ||
  fail "purging sqlgateway does not remove the service's links: $(cat "$scratch/calls")"
pass "sqlgateway's maintainer scripts: not enabled on install, stopped on remove, links removed on purge"

"$here/check_installed_tree.sh" "$root" "$prefix" "$version" "$press"
