#!/bin/bash
# Installs the packer from both build trees into a fresh prefix, packs the
# example application with the installed packer and runs the executable under
# Wine: the installed packer finds all it needs below its prefix.
#
# usage: check_install.sh HOST_BUILD WIN_BUILD APP_DIR WINEPREFIX
set -uo pipefail
host_build=$1 win_build=$2 app=$3
export WINEPREFIX=$4 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$host_build" --prefix "$prefix" >/dev/null || { echo "FAIL: installing the host tree"; exit 1; }
cmake --install "$win_build" --prefix "$prefix" >/dev/null || { echo "FAIL: installing the cross tree"; exit 1; }
[ -x "$prefix/bin/onefile" ] || { echo "FAIL: no bin/onefile in the prefix"; exit 1; }

"$prefix/bin/onefile" pack "$app" -o "$prefix/hello.exe" || { echo "FAIL: the installed packer cannot pack"; exit 1; }
(cd "$prefix" && wine "$prefix/hello.exe" one two >"$prefix/out.txt" 2>&1)
status=$?
# The example returns its number of arguments and names its main module.
if [ "$status" != 2 ] || ! tr -d '\r' <"$prefix/out.txt" | grep -q '^main module: '; then
    echo "FAIL: the packed example ended with $status, saying:"
    cat "$prefix/out.txt"
    exit 1
fi
echo "the installed packer packed the example, and it ran"
