#!/bin/bash
# onefile.exe under Wine against the Linux packer, both run in the same
# folder with the same arguments: the same executable from the same tree and
# options, an executable that runs, the same listing and extracted files,
# and the same messages and exit status for usage errors, bad input, help and
# warnings; and a pack ended by Ctrl+C leaves nothing. In messages a path's
# components may be joined by "\" on Windows; where the reason is the
# system's own text, only the text before it is compared.
#
# usage: check_windows_packer.sh LINUX_ONEFILE WINDOWS_ONEFILE APP_DIR ICON WINEPREFIX SPLASH.png
set -uo pipefail
linux=$1 windows=$2 app=$3 icon=$4 splash=$6
export WINEPREFIX=$5 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# run_both NAME ARGUMENTS...: runs both packers here, keeping standard
# output, standard error and the exit status in NAME.linux.* and NAME.windows.*.
run_both() {
    local name=$1
    shift
    "$linux" "$@" >"$name.linux.out" 2>"$name.linux.err"
    echo $? >"$name.linux.status"
    wine "$windows" "$@" >"$name.windows.out" 2>"$name.windows.err"
    echo $? >"$name.windows.status"
}

# same NAME STATUS: both ended with STATUS and wrote the same bytes, "\" in
# the Windows packer's standard error read as "/".
same() {
    local name=$1 status=$2 side
    for side in linux windows; do
        [ "$(cat "$name.$side.status")" = "$status" ] ||
            fail "$name: the $side packer ended with $(cat "$name.$side.status"), not $status: $(head -c 300 "$name.$side.err")"
    done
    cmp -s "$name.linux.out" "$name.windows.out" || fail "$name: standard output differs"
    tr '\\' / <"$name.windows.err" | cmp -s "$name.linux.err" - ||
        fail "$name: standard error differs: $(head -c 300 "$name.linux.err") / $(head -c 300 "$name.windows.err")"
}

# same_form NAME STATUS START: both ended with STATUS after one line on
# standard error that begins with START and goes on with a reason.
same_form() {
    local name=$1 status=$2 start=$3 side
    for side in linux windows; do
        [ "$(cat "$name.$side.status")" = "$status" ] ||
            fail "$name: the $side packer ended with $(cat "$name.$side.status"), not $status"
        [ "$(wc -l <"$name.$side.err")" = 1 ] && grep -q "^$start." "$name.$side.err" ||
            fail "$name: the $side packer wrote: $(head -c 300 "$name.$side.err")"
    done
}

# The application: the example, with names that are not ASCII, an empty file,
# an empty folder (a warning), and content enough for zstd's workers to share:
# at level 12 it compresses 32 MiB a job, at level 3 2 MiB. Its
# own name and those of the executables are not ASCII either, nor in Wine's
# ANSI code page, so that an argument taken as ANSI names another file.
tree=アプリ_ü😀
cp -r "$app" "$tree"
mkdir -p "$tree/名前/空" "$tree/sub dir é" "$tree/deep/er/still"
printf 'データ\n' >"$tree/名前/データ.bin"
printf 'blanks and accents\n' >"$tree/sub dir é/file ü ñ.txt"
printf 'outside the BMP\n' >"$tree/emoji 😀.txt"
: >"$tree/deep/er/still/empty.txt"
head -c 3000000 /dev/urandom >"$tree/deep/random.bin"
seq 1 6000000 >"$tree/deep/er/counting.txt"

# ---- pack: the same bytes, and the executable runs -----------------------------
mkdir linux windows
cp "$icon" icon.ico
printf '\xef\xbb\xbf<?xml version="1.0" encoding="UTF-8"?>\n<assembly manifestVersion="1.0"/>\n' >given.manifest
cp "$splash" splash.png
while read -r name options; do
    (cd linux && "$linux" pack "../$tree" -o "$name.exe" $options >"../$name.pack.linux.out" 2>"../$name.pack.linux.err")
    echo $? >"$name.pack.linux.status"
    (cd windows && wine "$windows" pack "../$tree" -o "$name.exe" $options >"../$name.pack.windows.out" \
        2>"../$name.pack.windows.err")
    echo $? >"$name.pack.windows.status"
    same "$name.pack" 0
    cmp "linux/$name.exe" "windows/$name.exe" || fail "$name: the executables differ"
done <<EOF
défaut
options☃ --console --main hello.dll --company Ünïcode&Co --product Prödukt☃ --version 1.2.3-beta --icon ../icon.ico --level 3 --cache --target-dir {HOME}\Caches\{COMPANY}\{product}- --splash ../splash.png
cache --cache
identity --description Déscription☃ --copyright ©2026_Ünïcode --original-filename orig☃.exe --manifest ../given.manifest
EOF
# A program as the main module, which the executable just packed stands for:
# the same bytes from both, the fields' flag and the program's identity
# included.
mkdir program && cp linux/défaut.exe program/tool.exe
(cd linux && "$linux" pack ../program -o program.exe -q >../program.linux.err 2>&1) ||
    fail "program: the Linux packer failed: $(head -c 300 program.linux.err)"
(cd windows && wine "$windows" pack ../program -o program.exe -q >../program.windows.err 2>&1) ||
    fail "program: the Windows packer failed: $(head -c 300 program.windows.err)"
cmp linux/program.exe windows/program.exe || fail "program: the executables differ"
(cd windows && wine ./défaut.exe one two >../run.out 2>&1)
status=$?
# The example returns its number of arguments and names its main module.
if [ "$status" != 2 ] || ! tr -d '\r' <run.out | grep -q '^main module: '; then
    fail "the executable that onefile.exe packed ended with $status, saying: $(head -c 300 run.out)"
fi

# ---- list and extract ------------------------------------------------------------
run_both list list linux/défaut.exe
same list 0
grep -q '^10	名前\\データ.bin$' list.linux.out || fail "list: no line for 名前\\データ.bin"
"$linux" extract linux/défaut.exe extracted.linux >/dev/null 2>&1 || fail "extract: the Linux packer failed"
wine "$windows" extract linux/défaut.exe extracted.windows >extract.out 2>&1 || fail "extract: $(cat extract.out)"
diff -r extracted.linux extracted.windows >/dev/null || fail "extract: the extracted trees differ"
diff -r extracted.windows "$tree" | grep -v "^Only in $tree/名前: 空\$" | grep -q . && fail "extract: not the tree itself"

run_both help --help
same help 0

# An application without the DLL its main module imports: both warn alike,
# then pack and say what they wrote.
mkdir lacking && cp "$tree/hello.dll" lacking/
run_both lacking pack lacking -o lacking.exe
same lacking 0
grep -q '^onefile: warning: lacking/hello.dll: imports greeting.dll, ' lacking.linux.err ||
    fail "lacking: no warning for greeting.dll: $(head -c 300 lacking.linux.err)"

# ---- usage errors and bad input --------------------------------------------------
mkdir -p case/Sub && printf a >case/Sub/A.txt && printf b >case/Sub/a.txt
cp linux/défaut.exe damaged.exe
header=$(grep -obUa KAY damaged.exe | tail -1 | cut -d: -f1)
printf '\xff' | dd of=damaged.exe bs=1 seek=$((header + 1000)) conv=notrunc status=none
n=0
while read -r status arguments; do
    n=$((n + 1))
    run_both "case$n" $arguments
    same "case$n" "$status"
done <<EOF
2
2 bogus
2 list
2 list a.exe b.exe
2 extract linux/défaut.exe
2 pack $tree
2 pack $tree -o out.exe --level 23
2 pack $tree -o out.exe --version v5.4
2 pack $tree -o out.exe --unknown
2 pack $tree -o out.exe --consol
0 pack --help
0 list --help
2 pack $tree -o out.exe --target-dir {TEMP}\\{RANDOM}
2 pack $tree -o out.exe --cache --target-dir {HOME}\\{PID}
1 list $tree
1 list $tree/hello.dll
1 list damaged.exe
1 extract linux/défaut.exe extracted.linux
1 pack $tree -o $tree/out.exe
1 pack $tree -o nowhere/out.exe
1 pack case -o out.exe
1 pack $tree -o out.exe --main data
1 pack $tree -o out.exe --main greeting.dll
1 pack $tree -o out.exe --icon $tree/hello.dll
1 pack $tree -o out.exe --splash $tree/hello.dll
EOF
# Links, made here as Linux links, which Wine shows for folders only: a
# folder link inside the tree packs the same bytes with both, one that leads
# outside is refused by both with the same message.
mkdir -p linked/app/sub outside
cp "$tree/hello.dll" "$tree/greeting.dll" linked/app/ && printf in >linked/app/sub/i.txt && printf out >outside/o.txt
ln -s sub linked/app/inside
run_both link_inside pack linked/app -o linked/inside.exe
same link_inside 0
# Under the same name, which the version information carries.
mkdir -p linked/by_linux
"$linux" pack linked/app -o linked/by_linux/inside.exe >/dev/null 2>&1 &&
    cmp -s linked/inside.exe linked/by_linux/inside.exe || fail "link_inside: the executables differ"
ln -s ../../outside linked/app/outward
run_both link_outside pack linked/app -o linked/outside.exe
same link_outside 1

# Final paths past MAX_PATH, where Wine cannot name a file's final path: a
# file name that takes the path past it, and links whose targets lie past
# it; both pack the tree alike, a link that stays inside it included, and
# both refuse one that leads outside.
long=$(printf 'folder-%.0s' {1..7})
deep=long/app/$long/$long/$long
far=$work/far/$long/$long/$long/$long/and-a-last-folder-whose-name-takes-the-path-past-max-path
mkdir -p "$deep/sub/$long" "$far"
cp "$tree/hello.dll" long/app/ && printf deep >"$deep/sub/a-file-whose-name-takes-its-path-past-the-two-hundred-and-sixty-units-of-max-path.txt"
ln -s "sub/$long" "$deep/inside"
run_both long_inside pack long/app -o long/inside.exe
same long_inside 0
# Under the same name, which the version information carries.
mkdir -p long/by_linux
"$linux" pack long/app -o long/by_linux/inside.exe >/dev/null 2>&1 &&
    cmp -s long/inside.exe long/by_linux/inside.exe || fail "long_inside: the executables differ"
ln -s "$far" "$deep/outward"
run_both long_outside pack long/app -o long/outside.exe
same long_outside 1

run_both missing list missing.exe
same_form missing 1 "onefile: error: missing.exe: cannot read: "
run_both missing_app pack nothing -o out.exe
same_form missing_app 1 "onefile: error: nothing: application directory missing: "

# ---- Ctrl+C ----------------------------------------------------------------------
# Under Wine, SIGINT reaches a console program as Ctrl+C. It is sent as soon
# as the partial output exists, seconds before 100 MB more at level 12 are
# compressed; afterwards neither the partial output nor the executable may be
# there. (Wine ends the program with status 0, as it ends any console
# program on Ctrl+C, so the status says nothing here.)
seq 1 12000000 >"$tree/deep/more.txt"
mkdir interrupted
wine "$windows" pack "$tree" -o interrupted/app.exe >interrupted.out 2>interrupted.err &
packer=$!
for tries in $(seq 600); do
    [ -n "$(ls -A interrupted)" ] && break
    sleep 0.1
done
[ -n "$(ls -A interrupted)" ] || fail "Ctrl+C: no partial output appeared: $(cat interrupted.err)"
kill -INT "$packer"
wait "$packer"
[ -z "$(ls -A interrupted)" ] || fail "Ctrl+C: left $(ls -A interrupted)"
grep -v 'empty directory is not carried' interrupted.err | grep -q . && fail "Ctrl+C: $(cat interrupted.err)"

[ "$failures" = 0 ] || exit 1
echo "onefile.exe packed, listed and extracted as the Linux packer does"
