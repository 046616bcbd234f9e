#!/bin/bash
# How a packed program looks from an interactive console, as a user at a
# shell sees it. Wine's cmd runs in tmux as a Windows console would. A
# command-line program (pack --console) is waited for: the application's
# output lands before the next prompt, %ERRORLEVEL% is its exit code, a pipe
# and a redirection carry its output. A windowed program, the default, is
# not waited for. Ctrl+C ends a command-line program's run as it ends a
# console program run alone, with the target directory removed, and an
# application that catches it goes on. Every run leaves nothing in %TEMP%.
#
# In cache mode, Ctrl+C never removes the cache, and one during a first
# run's unpacking leaves nothing at the cache folder's name. A console
# program packed as the application behaves as the command-line probe does.
#
# usage: check_console.sh CONSOLE_EXE GUI_EXE PLAIN_CONSOLE_PROGRAM WINEPREFIX CACHE_EXE BIG_CACHE_EXE PROGRAM_EXE
#   CONSOLE_EXE and GUI_EXE: the probe packed both ways; PLAIN_CONSOLE_PROGRAM:
#   a console program that waits for its input, to compare Ctrl+C with;
#   CACHE_EXE and BIG_CACHE_EXE: command-line programs in cache mode that
#   unpack into %TEMP%\cache, the second with 64 MiB more to unpack;
#   PROGRAM_EXE: the probe built as a console program of its own and packed.
set -uo pipefail
console_exe=$1 gui_exe=$2 plain_program=$3 cache_exe=$5 big_cache_exe=$6 program_exe=$7
export WINEPREFIX=$4 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
temp="$WINEPREFIX/drive_c/users/$(id -un)/Temp"
session=onefile-console-$$
work=$(mktemp -d)
trap 'tmux kill-session -t "$session" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
windows() { local path=${1//\//\\}; echo "Z:$path"; }

pane() { tmux capture-pane -t "$session" -p -J -S - | tr -d '\r' | sed 's/[[:space:]]*$//'; }
# Waits up to 60 s for the pane to show a line matching the pattern.
wait_for() {
    local tries
    for tries in $(seq 600); do
        pane | grep -qE -- "$1" && return 0
        sleep 0.1
    done
    return 1
}
type_line() { tmux send-keys -t "$session" -l "$1"; tmux send-keys -t "$session" Enter; }
# Waits up to 60 s for the shell's prompt to stand alone on the last line.
wait_for_prompt() {
    local tries
    for tries in $(seq 600); do
        pane | grep -v '^$' | tail -1 | grep -qE '^[A-Z]:\\.*>$' && return 0
        sleep 0.1
    done
    return 1
}
leftovers() { find "$temp" -maxdepth 1 -name 'onefile_*' 2>/dev/null; }
# Waits up to 30 s for every run's folder in %TEMP% to go.
expect_clean_temp() {
    local tries
    for tries in $(seq 300); do
        [ -z "$(leftovers)" ] && return 0
        sleep 0.1
    done
    fail "$1: left in %TEMP%: $(leftovers)"
}

prompts() { pane | grep -cE '^[A-Z]:\\[^>]*>'; }
# Waits up to 60 s for a prompt after the given number of them, whatever
# follows it on its line.
wait_for_new_prompt() {
    local tries
    for tries in $(seq 600); do
        [ "$(prompts)" -gt "$1" ] && return 0
        sleep 0.1
    done
    return 1
}

step=0
shown=
# Types a command line after a marker, each line once the shell is back at
# its prompt, then one that shows its %ERRORLEVEL%; sets shown to what the
# pane showed from the marker on, the last line being "stepN rc=CODE".
# A windowed program is not waited for, so what it writes may land on the
# next prompt's line: with "windowed", the shell is back when a new prompt
# shows, and the next line is typed once the run has ended.
run_step() {
    local before
    step=$((step + 1))
    type_line "echo begin-step$step"
    wait_for "^begin-step$step\$" && wait_for_prompt || fail "step $step: the shell does not answer"
    before=$(prompts)
    type_line "$1"
    if [ "${2:-}" = windowed ]; then
        wait_for_new_prompt "$before" || fail "step $step ($1): the shell did not come back"
        expect_clean_temp "step $step ($1)"
    else
        wait_for_prompt || fail "step $step ($1): the shell did not come back; the console shows:
$(pane | grep -v '^$' | tail -5)"
    fi
    type_line "echo step$step rc=%ERRORLEVEL%"
    wait_for "^step$step rc=" || fail "step $step ($1): the shell did not come back"
    shown=$(pane | sed -n "/^begin-step$step\$/,/^step$step rc=/p")
}

tmux new-session -d -s "$session" -x 250 -y 50 -c "$work" "wine cmd"
wait_for '>$' || { echo "FAIL: wine cmd did not start in tmux"; exit 1; }
type_line "set PROBE_EXIT_CODE=7"

# ---- A command-line program, from the prompt, through a pipe, into a file.
for exe in "$console_exe" "$program_exe"; do
    run_step "$(windows "$exe") one two"
    grep -qx 'argc=3' <<<"$shown" || fail "$exe: its output is not shown before the next prompt"
    grep -qx 'probe standard error' <<<"$shown" || fail "$exe: its standard error is not shown"
    grep -qx "step$step rc=7" <<<"$shown" || fail "$exe: %ERRORLEVEL% is not the application's 7: $(tail -1 <<<"$shown")"
    expect_clean_temp "$exe"
done

run_step "$(windows "$console_exe") one two | find \"argc=\""
grep -qx 'argc=3' <<<"$shown" || fail "console program through a pipe: find does not see its output"
expect_clean_temp "console program through a pipe"

run_step "$(windows "$console_exe") one two > $(windows "$work/out.txt")"
grep -qx "step$step rc=7" <<<"$shown" || fail "console program into a file: %ERRORLEVEL% is not 7"
tr -d '\r' <"$work/out.txt" | grep -qx 'argc=3' || fail "console program into a file: the file lacks its output"
tr -d '\r' <"$work/out.txt" | grep -qx 'end' || fail "console program into a file: the file is not complete"
expect_clean_temp "console program into a file"

# ---- A windowed program: the shell goes on at once and never sees its code.
# Redirected, its output still arrives, once the run the shell did not wait
# for has ended.
run_step "$(windows "$gui_exe") one two > $(windows "$work/gui.txt") 2>&1" windowed
grep -qx "step$step rc=0" <<<"$shown" || fail "windowed program into a file: the shell waited for it"
expect_clean_temp "windowed program into a file"
tr -d '\r' <"$work/gui.txt" | grep -qx 'end' || fail "windowed program into a file: the file lacks its output"

# Through a pipe: what the reader gets differs between Windows and Wine
# (under Wine nothing, as the windowed build's users found; its standard
# error may land on the console, after the prompt), but the run still ends
# and leaves nothing.
run_step "$(windows "$gui_exe") one two 2>&1 | find \"argc=\"" windowed
expect_clean_temp "windowed program through a pipe"

# From the prompt: what it writes lands after the next prompt.
run_step "$(windows "$gui_exe") one two" windowed
grep -qx "step$step rc=0" <<<"$shown" || fail "windowed program: the shell waited for it: $(tail -1 <<<"$shown")"
expect_clean_temp "windowed program"

# ---- Ctrl+C, with the programs run straight in the console: Wine's cmd
# ends itself on Ctrl+C, which a Windows shell does not.
ended=
interrupt() {  # interrupt NAME COMMAND WAIT_PATTERN: sets ended to the status it ended with
    ended=
    tmux kill-session -t "$session" 2>/dev/null
    tmux new-session -d -s "$session" -x 250 -y 50 -c "$work" "$2; echo ended rc=\$?; sleep 600"
    wait_for "$3" || fail "$1: did not get going"
    tmux send-keys -t "$session" C-c
    # The terminal echoes the key as ^C, which may begin the line.
    if ! wait_for 'ended rc=[0-9]+$'; then
        fail "$1: Ctrl+C did not end it"
        return
    fi
    ended=$(pane | sed -n 's/^.*ended rc=\([0-9]*\)$/\1/p' | tail -1)
}
interrupt "plain console program" "wine $plain_program 5" '^ready'
plain=$ended
for exe in "$console_exe" "$program_exe"; do
    interrupt "$exe" "PROBE_SLEEP_MS=120000 wine $exe one" '^probe standard error'
    packed=$ended
    [ -n "$packed" ] && [ "$packed" = "$plain" ] ||
        fail "$exe: Ctrl+C ended it with status '$packed', a console program run alone with '$plain'"
    expect_clean_temp "$exe ended by Ctrl+C"
    # An application that catches Ctrl+C goes on, and its exit code comes back.
    interrupt "$exe, ignoring Ctrl+C" \
        "PROBE_IGNORE_CTRL_C=1 PROBE_SLEEP_MS=3000 PROBE_EXIT_CODE=7 wine $exe one" '^probe standard error'
    [ "$ended" = 7 ] || fail "$exe, ignoring Ctrl+C: ended with status '$ended', not its own 7"
    expect_clean_temp "$exe, ignoring Ctrl+C"
done

# ---- Cache mode.
cache="$temp/cache"
# Every folder at a cache folder's name holds the record and its files; no
# run's own folder is left.
expect_whole_cache() {
    local folder
    for folder in "$cache"/*; do
        [ -e "$folder" ] || continue
        case $folder in
        *.partial-*) fail "$1: a run's own folder is left: $folder" ;;
        *) [ -f "$folder/.onefile-complete" ] && [ -f "$folder/probe.dll" ] ||
            fail "$1: $folder passes for the cache but is not whole" ;;
        esac
    done
}
rm -rf "$cache"
interrupt "cache mode, first run" "PROBE_SLEEP_MS=120000 wine $cache_exe one" '^probe standard error'
expect_whole_cache "Ctrl+C during a first run's application"
[ "$(ls "$cache" 2>/dev/null | wc -l)" -eq 1 ] || fail "Ctrl+C during the application removed the cache"
interrupt "cache mode, later run" "PROBE_SLEEP_MS=120000 wine $cache_exe one" '^probe standard error'
expect_whole_cache "Ctrl+C during a later run's application"
[ "$(ls "$cache" 2>/dev/null | wc -l)" -eq 1 ] || fail "Ctrl+C during a later run removed the cache"

# Ctrl+C while the first run unpacks: the key goes as soon as the run's own
# folder shows.
rm -rf "$cache"
ended=
tmux kill-session -t "$session" 2>/dev/null
tmux new-session -d -s "$session" -x 250 -y 50 -c "$work" "wine $big_cache_exe; echo ended rc=\$?; sleep 600"
for tries in $(seq 3000); do
    compgen -G "$cache/*.partial-*" >/dev/null && break
    sleep 0.01
done
tmux send-keys -t "$session" C-c
wait_for 'ended rc=[0-9]+$' || fail "cache mode: Ctrl+C while unpacking did not end the run"
pane | grep -q '^begin$' && echo "note: the unpacking ended before Ctrl+C; the application got it"
expect_whole_cache "Ctrl+C during a first run's unpacking"
expect_clean_temp "cache mode, Ctrl+C while unpacking"
rm -rf "$cache"
tmux kill-session -t "$session" 2>/dev/null
# A Wine process shows the executable, by its Linux or its Windows path,
# at the start of its command line; this script names it only later.
as_pattern() { printf '%s' "$1" | sed 's/[][\\.^$*+?(){}|]/\\&/g'; }
for path in "$console_exe" "$(windows "$console_exe")" "$cache_exe" "$(windows "$cache_exe")" "$big_cache_exe" \
    "$program_exe" "$(windows "$program_exe")"; do
    pgrep -f "^$(as_pattern "$path")( |\$)" >/dev/null && fail "console program: a process is left after Ctrl+C"
done

[ "$failures" -eq 0 ] && echo "console checks passed"
[ "$failures" -eq 0 ]
