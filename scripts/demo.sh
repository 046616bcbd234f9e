#!/bin/bash
# Packs the example application into one executable, shows what it carries,
# runs it under Wine with arguments that need quoting, and shows that the
# directory it ran from is gone afterwards.
set -euo pipefail
build=$(readlink -f "${1:?usage: demo.sh BUILD_DIR}")
source "$(dirname "$(readlink -f "$0")")/wine-session.sh"
start_wine_session "$build/wineprefix"
mkdir -p "$build/demo"
exe=$build/demo/hello.exe

echo "== onefile pack $build/examples/hello -o $exe"
"$build/bin/onefile" pack "$build/examples/hello" -o "$exe" --company "onefile demo" --version 1.2.3.4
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
