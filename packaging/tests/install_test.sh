#!/usr/bin/env bash
# Installs a build into a temporary DESTDIR, checks the search paths of what it installed and
# runs the installed programs from there:
#   install_test.sh BUILD_DIR PREFIX VERSION PRESS_BUTTON_LIBRARY
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1
prefix=$2
version=$3
press=$4
destdir=$(mktemp -d)
trap 'rm -rf "$destdir"' EXIT
DESTDIR=$destdir cmake --install "$build" >"$destdir.log" 2>&1 || { cat "$destdir.log" >&2; rm -f "$destdir.log"; exit 1; }
rm -f "$destdir.log"
"$here/check_search_paths.sh" "$destdir" "$build/bin/payload"
"$here/check_installed_tree.sh" "$destdir" "$prefix" "$version" "$press"
