#!/bin/bash
# An existing program, built from its upstream source as an ordinary
# executable and not changed for onefile (the zstd command-line tool, from
# the zstd source the build already has), packed as the application: once
# unpacked for each run, once in cache mode. Each must do what the program
# does run directly: its version, a round trip through files, a pipe from
# standard input to standard output, and its exit code for a missing input;
# a per-run executable leaves nothing in %TEMP%, a cache executable keeps
# one folder beside itself and starts from it later.
#
# usage: check_upstream_program.sh PACKER PROGRAM_DIR WINEPREFIX
set -uo pipefail
packer=$1 program_dir=$2
export WINEPREFIX=$3 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
temp="$WINEPREFIX/drive_c/users/$(id -un)/Temp"
runs_in_temp() { find "$temp" -mindepth 1 -maxdepth 1 -name 'onefile_*' 2>/dev/null | sort; }
before=$(runs_in_temp)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

"$packer" pack "$program_dir" -o "$work/zstd_per_run.exe" -q || { echo "FAIL: packing the program"; exit 1; }
"$packer" pack "$program_dir" -o "$work/zstd_cache.exe" -q --cache --target-dir '{PROGRAM_DIR}\cache\{PRODUCT}-' ||
    { echo "FAIL: packing the program in cache mode"; exit 1; }
head -c 300000 /dev/urandom | base64 >"$work/input.txt"

check_runs() {  # check_runs EXE
    local exe=$1 name
    name=$(basename "$exe")
    local version
    version=$(wine "$work/$name" -V 2>&1 | tr -d '\r')
    grep -q 'Zstandard CLI' <<<"$version" || fail "$name -V: $version"
    rm -f "$work/input.txt.zst" "$work/back.txt"
    (cd "$work" && wine "$work/$name" -q input.txt -o input.txt.zst) || fail "$name: compressing a file failed"
    (cd "$work" && wine "$work/$name" -q -d input.txt.zst -o back.txt) || fail "$name: decompressing a file failed"
    cmp -s "$work/input.txt" "$work/back.txt" || fail "$name: the round trip through files changed the data"
    wine "$work/$name" -c <"$work/input.txt" | wine "$work/$name" -d -c >"$work/piped.txt" ||
        fail "$name: the pipe failed"
    cmp -s "$work/input.txt" "$work/piped.txt" || fail "$name: the round trip through a pipe changed the data"
    (cd "$work" && wine "$work/$name" -q -d missing.zst -o missing.txt >/dev/null 2>&1)
    local status=$?
    [ "$status" = 1 ] || fail "$name: a missing input ended with status $status, not the program's 1"
}

check_runs "$work/zstd_per_run.exe"
[ "$(runs_in_temp)" = "$before" ] || fail "per-run executable: left in %TEMP%: $(comm -13 <(echo "$before") <(runs_in_temp))"

check_runs "$work/zstd_cache.exe"
folders=$(find "$work/cache" -mindepth 1 -maxdepth 1 2>/dev/null)
[ "$(wc -l <<<"$folders")" = 1 ] && [ -f "$folders/.onefile-complete" ] && [ -f "$folders/zstd.exe" ] ||
    fail "cache executable: not one complete cache folder: $folders"
[ "$(runs_in_temp)" = "$before" ] || fail "cache executable: a per-run folder is left in %TEMP%"

[ "$failures" -eq 0 ] && echo "the packed upstream program ran in both modes"
[ "$failures" -eq 0 ]
