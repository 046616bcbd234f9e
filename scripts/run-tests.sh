#!/bin/bash
# Runs the host tests and the Windows tests. One wineserver serves the whole
# run and is stopped at the end, so the run leaves no process behind.
set -uo pipefail
build=$(readlink -f "${1:?usage: run-tests.sh BUILD_DIR}")
source "$(dirname "$(readlink -f "$0")")/wine-session.sh"
run_without_address_randomization "$0" "$@"
start_wine_session "$build/wineprefix"

status=0
ctest --test-dir "$build/host" --output-on-failure || status=1
ctest --test-dir "$build/win" --output-on-failure || status=1
exit $status
