# Sourced by the test run, the demo and the bench: Wine in the given prefix
# for the caller's whole run.
#
#   source scripts/wine-session.sh; start_wine_session PREFIX
#
# One persistent wineserver serves the run and is stopped when the caller's
# shell exits, so that a run leaves no process behind. An already running
# server for the prefix (left by an interrupted run) serves the run instead
# and is stopped all the same.
start_wine_session() {
    export WINEPREFIX=$1 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    wineserver -p || true
    trap 'wineserver -k 2>/dev/null; wineserver -w 2>/dev/null' EXIT
    # Wine starts its background services with the first program it runs, and
    # they inherit that program's output handles; started here, they hold
    # /dev/null instead of a pipe that the caller reads or waits on.
    wine wineboot >/dev/null 2>&1 </dev/null
}
