#!/bin/bash
# Runs the host tests and the Windows tests. One wineserver serves the whole
# run and is stopped at the end, so the run leaves no process behind.
set -uo pipefail
build=$(readlink -f "${1:?usage: run-tests.sh BUILD_DIR}")
export WINEPREFIX=$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver -p
trap 'wineserver -k 2>/dev/null; wineserver -w 2>/dev/null' EXIT
# Wine starts its background services with the first program it runs, and
# they inherit that program's output handles; started here, they hold
# /dev/null instead of the pipes through which ctest waits for each test.
wine wineboot >/dev/null 2>&1 </dev/null

status=0
ctest --test-dir "$build/host" --output-on-failure || status=1
ctest --test-dir "$build/win" --output-on-failure || status=1
exit $status
