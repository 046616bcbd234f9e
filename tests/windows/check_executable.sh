#!/bin/bash
# Checks the shape of a launcher executable from its headers and resources:
# GUI subsystem 5.2, the stack reserve, only system DLLs imported, the
# manifest, the icon group, the version information with the build-time
# strings (which are also written in as wide strings), and that writing the
# same inputs again gives the same bytes.
#
# usage: check_executable.sh FORGE ATTACHED_DATA EXE COMPANY PRODUCT VERSION
set -uo pipefail
forge=$1 data=$2 exe=$3 company=$4 product=$5 version=$6
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect() {  # expect TEXT PATTERN DESCRIPTION
    grep -qE -- "$2" <<<"$1" || fail "$3"
}

headers=$(x86_64-w64-mingw32-objdump -p "$exe") || { echo "FAIL: objdump cannot read $exe"; exit 1; }
expect "$headers" 'Subsystem[[:space:]]+00000002' "GUI subsystem"
expect "$headers" 'MajorSubsystemVersion[[:space:]]+5$' "subsystem major version 5"
expect "$headers" 'MinorSubsystemVersion[[:space:]]+2$' "subsystem minor version 2"
expect "$headers" 'SizeOfStackReserve[[:space:]]+0+968000$' "stack reserve 0x968000"
expect "$headers" 'Time/Date[[:space:]]+Thu Jan  1 00:00:00 1970' "no link timestamp"
system_dlls='^(KERNEL32|msvcrt|SHELL32|USER32|ADVAPI32)\.dll$'
dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
[ -n "$dlls" ] || fail "no imported DLLs found"
for dll in $dlls; do
    grep -qiE "$system_dlls" <<<"$dll" || fail "imports a DLL that is not a Windows system DLL: $dll"
done

resources=$(x86_64-w64-mingw32-windres -i "$exe" -O rc 2>&1) || fail "windres cannot read the resources"
expect "$resources" '^1 24 /\* RT_MANIFEST \*/' "manifest resource"
expect "$resources" 'requestedExecutionLevel level=""asInvoker""' "manifest asks for asInvoker"
expect "$resources" 'longPathAware' "manifest declares long-path awareness"
expect "$resources" 'Microsoft.Windows.Common-Controls"" version=""6.0.0.0""' "manifest depends on common controls 6"
for os in e2011457-1546-43c5-a5fe-008deee3d3f0 35138b9a-5d96-4fbd-8e2d-a2440225f93a \
          4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38 1f676c76-80e1-4239-95bb-83d0f6d0da78 \
          8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a; do
    expect "$resources" "supportedOS Id=\"\"\{$os\}\"\"" "manifest lists supported OS $os"
done
expect "$resources" 'RT_GROUP_ICON' "icon group"
expect "$resources" 'Has 7 elements' "seven icon sizes"
for size in '\\020\\020' '\\030\\030' '\\040\\040' '\\060\\060' '\\100\\100' '\\200\\200' '\\000\\000'; do
    expect "$resources" "\"$size\\\\000\\\\000\", 1, 32" "icon size $size"
done
expect "$resources" '^LANGUAGE 0, 0' "resources are language neutral"
expect "$resources" 'BLOCK "000004B0"' "version strings are language neutral and Unicode"
expect "$resources" "VALUE \"CompanyName\", \"$company\"" "CompanyName"
expect "$resources" "VALUE \"ProductName\", \"$product\"" "ProductName"
expect "$resources" "VALUE \"FileVersion\", \"$version\"" "FileVersion"
expect "$resources" "VALUE \"ProductVersion\", \"$version\"" "ProductVersion"

# Each string stands in the version resource and in the
# executable's fields: at least twice as UTF-16LE with its terminator.
for text in "$company" "$product" "$version"; do
    pattern=$(printf '%s' "$text" | sed 's/./&\\x00/g')'\x00\x00'
    count=$(LC_ALL=C grep -obUaP "$pattern" "$exe" | wc -l)
    [ "$count" -ge 2 ] || fail "\"$text\" is not written in as a wide string"
done

again=$(mktemp -d)
trap 'rm -rf "$again"' EXIT
"$forge" "$data" "$again/again.exe" || fail "writing it again failed"
cmp -s "$exe" "$again/again.exe" || fail "writing the same inputs again gives other bytes"

[ "$failures" -eq 0 ] && echo "executable checks passed"
[ "$failures" -eq 0 ]
