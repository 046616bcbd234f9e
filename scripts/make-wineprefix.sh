#!/bin/bash
# Creates the project's private Wine prefix, with nothing linking out of it.
set -euo pipefail
prefix=${1:?usage: make-wineprefix.sh PREFIX}
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$prefix"
wine wineboot -i >/dev/null 2>&1
wineserver -w
# wineboot links the user's folders (Desktop, Documents, ...) to the Linux home
# directory; tests must not see or touch it.
find "$prefix/drive_c/users" -maxdepth 2 -type l | while read -r link; do
    rm "$link"
    mkdir "$link"
done
touch "$prefix/.onefile-ready"
