#!/bin/bash
# Packs the example application into one executable, shows what it carries,
# runs it under Wine with arguments that need quoting, and shows that it left
# no directory behind in the Windows temporary directory.
set -euo pipefail
build=$(readlink -f "${1:?usage: demo.sh BUILD_DIR}")
export WINEPREFIX=$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$build/demo"
exe=$build/demo/hello.exe

echo "== onefile pack $build/examples/hello -o $exe"
"$build/bin/onefile" pack "$build/examples/hello" -o "$exe" --company "onefile demo" --version 1.2.3.4
ls -l "$exe"
echo "== onefile list $exe"
"$build/bin/onefile" list "$exe"

temp_dir=$(winepath -u "$(wine cmd /c echo %TEMP% | tr -d '\r')")
before=$(ls "$temp_dir" | grep '^onefile_' || true)

echo "== wine hello.exe plain \"two words\" 'say \"hi\"' \"\" 'C:\\my dir\\'"
set +e
(cd "$build/demo" && wine "$exe" plain "two words" 'say "hi"' "" 'C:\my dir\')
status=$?
set -e
wineserver -w
echo "== exit status: $status"

after=$(ls "$temp_dir" | grep '^onefile_' || true)
if [ "$before" = "$after" ]; then
    echo "== no onefile_ directory left in the Windows temporary directory"
else
    echo "== left behind in the Windows temporary directory:"
    comm -13 <(echo "$before") <(echo "$after")
fi
