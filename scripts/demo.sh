#!/bin/bash
# Takes the example application that the build packed into one executable
# (examples/hello/CMakeLists.txt), shows what it carries, runs it under Wine
# with arguments that need quoting, and shows that the directory it ran from
# is gone afterwards; then the command-line example, through a pipe and with
# a wildcard; then an existing program packed as it is.
set -euo pipefail
build=$(readlink -f "${1:?usage: demo.sh BUILD_DIR}")
source "$(dirname "$(readlink -f "$0")")/wine-session.sh"
run_without_address_randomization "$0" "$@"
start_wine_session "$build/wineprefix"
mkdir -p "$build/demo"
exe=$build/demo/hello.exe

# The one file is all there is to copy.
echo "== cp $build/win/examples/hello/hello.exe $exe (packed by onefile_add_executable)"
cp "$build/win/examples/hello/hello.exe" "$exe"
ls -l "$exe"
echo "== onefile list $exe"
"$build/bin/onefile" list "$exe"

# Each argument must reach the application exactly as given: the launcher
# re-quotes them for the child it starts.
echo "== wine hello.exe plain \"two words\" 'say \"hi\"' \"\" 'C:\\my dir\\' 'back\\\\slashes'"
set +e
output=$(cd "$build/demo" && wine "$exe" plain "two words" 'say "hi"' "" 'C:\my dir\' 'back\\slashes')
status=$?
set -e
printf '%s\n' "$output" | tr -d '\r'
# A Linux shell sees only the low 8 bits of the exit code.
echo "== exit status: $status (the application returns its number of arguments)"

module=$(printf '%s\n' "$output" | tr -d '\r' | sed -n 's/^main module: //p')
directory=$(winepath -u "${module%\\*}")
if [ -e "$directory" ]; then
    echo "== the application's directory is still there: $directory"
    exit 1
fi
echo "== the application's directory ${module%\\*} is gone"

# A command-line program: packed with --console, it reads standard input,
# writes to the console or pipe it was started from, and the shell gets its
# exit code.
lines=$build/demo/lines.exe
echo "== cp $build/win/examples/lines/lines.exe $lines (packed with CONSOLE)"
cp "$build/win/examples/lines/lines.exe" "$lines"
printf 'first line\nsecond line\n' >"$build/demo/two.txt"
printf 'only line\n' >"$build/demo/one.txt"
echo "== printf 'a\\nb\\nc\\n' | wine lines.exe"
printf 'a\nb\nc\n' | wine "$lines" | tr -d '\r'
echo "== wine lines.exe '*.txt' (the C runtime expands the wildcard)"
(cd "$build/demo" && wine "$lines" '*.txt' | tr -d '\r')
echo "== wine lines.exe missing.txt"
set +e
(cd "$build/demo" && wine "$lines" missing.txt | tr -d '\r')
status=$?
set -e
echo "== exit status: $status"

# An existing program: an ordinary console executable that reads a data file
# beside its own path (examples/wordfreq, packed with MAIN naming the
# executable). The launcher unpacks it and starts it as it is, and it finds
# its data file beside itself in the unpacked folder.
wordfreq=$build/demo/wordfreq.exe
echo "== cp $build/win/examples/wordfreq/wordfreq.exe $wordfreq (a program as the application)"
cp "$build/win/examples/wordfreq/wordfreq.exe" "$wordfreq"
echo "== printf 'the cat and the hat and the bat in the hat\\n' | wine wordfreq.exe -n 3"
printf 'the cat and the hat and the bat in the hat\n' | wine "$wordfreq" -n 3 | tr -d '\r'
