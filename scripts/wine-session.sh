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

# Linux places each process's heap at a random address within a gigabyte
# that holds the page Wine maps at the same fixed address in every process
# (the shared user data, 0x7ffe0000). Once in a few thousand processes the heap
# lands on that page first, and the process dies before it starts ("failed to
# map the shared user data"; the CreateProcess that started it fails with
# error 1359). A test run starts thousands of Wine processes, so a script
# that calls
#
#   run_without_address_randomization "$0" "$@"
#
# starts itself again without that randomization, which every process it
# starts inherits. Where the system refuses it (a container may), the script
# goes on as it is.
run_without_address_randomization() {
    local personality addr_no_randomize=$((16#0040000))
    personality=$(cat /proc/self/personality)
    if (( (16#$personality & addr_no_randomize) == 0 )) && setarch -R true 2>/dev/null; then
        exec setarch -R "$(readlink -f "$1")" "${@:2}"
    fi
}
