#!/bin/bash
# A project of a user (cmake_project/), copied outside the source tree and
# built against the package that both trees install, with a mingw-w64
# toolchain file of its own: onefile_add_executable packs its main module,
# a data file, a folder of pages, the DLL the main module imports and a
# plug-in into app.exe, which install() takes and which runs under Wine. The
# executable is, byte for byte, what onefile pack makes of the folder the
# project describes with the options it gives. A build packs again when an
# input changes (a data file, a file changed in, added to or removed from
# the folder, the main module, a file dropped from FILES) and not otherwise.
# The data file and the folder are links, and the executable carries what
# they lead to. Make and Ninja track changes each in their own way, so both
# build it. Last, the package in the Windows packer's folder (the zip's)
# names the onefile.exe and the support files beside it.
#
# usage: check_cmake_package.sh HOST_BUILD WIN_BUILD PROJECT WINEPREFIX WINDOWS_PACKER_DIR
set -uo pipefail
host_build=$1 win_build=$2 project_source=$3 windows_packer_dir=$5
export WINEPREFIX=$4 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
failures=0
fail() {
    echo "FAIL: $generator: $*"
    failures=$((failures + 1))
}

cmake --install "$host_build" --prefix "$prefix" >/dev/null || { echo "FAIL: installing the host tree"; exit 1; }
cmake --install "$win_build" --prefix "$prefix" >/dev/null || { echo "FAIL: installing the cross tree"; exit 1; }

# build STEP PACKED: builds, and checks whether it packed (yes or no), by
# the build's own line and by the executable's time.
build() {
    local step=$1 expected=$2 before after packed=no
    before=$(stat -c %y "$build/app.exe" 2>/dev/null)
    cmake --build "$build" -j 2 >"$log/$step.log" 2>&1 || { cat "$log/$step.log"; fail "$step: the build failed"; }
    after=$(stat -c %y "$build/app.exe" 2>/dev/null)
    grep -q 'Packing app\.exe' "$log/$step.log" && packed=yes
    [ "$packed" = "$expected" ] || fail "$step: packed: $packed, expected: $expected"
    [ "$packed" = no ] && [ "$before" != "$after" ] && fail "$step: app.exe was written without the pack step"
}

# same_as_by_hand STEP FILES...: app.exe is what onefile pack makes of the
# main module, the DLL it imports, the plug-in, pages/ and the project's
# FILES, with the options of CMakeLists.txt.
same_as_by_hand() {
    local step=$1 file
    shift
    rm -rf "$log/by_hand" && mkdir "$log/by_hand" &&
        cp "$build/app_main.dll" "$build/wording.dll" "$build/plugin.dll" "$log/by_hand/" &&
        cp -rL "$project/pages" "$log/by_hand/" || fail "$step: cannot lay out the folder"
    for file in "$@"; do
        cp "$project/$file" "$log/by_hand/"
    done
    # Under the same file name, which the version information carries.
    rm -rf "$log/by_hand_out" && mkdir "$log/by_hand_out"
    "$prefix/bin/onefile" pack "$log/by_hand" -o "$log/by_hand_out/app.exe" -q --main app_main.dll \
        --company 'Ünïcode & "Co"' --product App --version 2.0-rc1 --icon "$project/app.ico" \
        --console --cache --target-dir '{PROGRAM_DIR}\cache\{PRODUCT}-' --level 3 ||
        fail "$step: onefile pack failed"
    cmp -s "$log/by_hand_out/app.exe" "$build/app.exe" || fail "$step: app.exe is not what onefile pack makes"
}

# run STEP GREETING: installs the project and runs the installed app.exe,
# which prints GREETING (the data file's line) and the rest, and returns 7.
run() {
    local step=$1 greeting=$2 status expected
    # install() skips a file whose size and time, to the second, are those
    # of the one installed, and a repacked app.exe often has both.
    rm -f "$log/installed/bin/app.exe"
    cmake --install "$build" --prefix "$log/installed" >/dev/null || fail "$step: installing the project failed"
    (cd "$log" && wine "$log/installed/bin/app.exe" >"$log/$step.out" 2>&1)
    status=$?
    expected=$(printf '%s\n' "$greeting" "a word of wording.dll" "a word of plugin.dll" "The first page.")
    [ "$status" = 7 ] || fail "$step: app.exe ended with $status"
    [ "$(tr -d '\r' <"$log/$step.out")" = "$expected" ] || fail "$step: app.exe said: $(cat "$log/$step.out")"
}

for generator in "Unix Makefiles" Ninja; do
    log=$work/${generator// /_} project=$work/${generator// /_}/project build=$work/${generator// /_}/build
    mkdir -p "$log"
    cp -r "$project_source" "$project"
    cp "$prefix/lib/onefile/default.ico" "$project/app.ico"
    # The data file and the pages are links to where the texts are kept: the
    # staged folder holds copies, which the packer takes as any file.
    mkdir "$log/texts" && mv "$project/greeting.txt" "$project/pages" "$log/texts/" &&
        ln -s "$log/texts/greeting.txt" "$log/texts/pages" "$project/"
    # The toolchain file searches packages below its root only, so the
    # package is named.
    cmake -S "$project" -B "$build" -G "$generator" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$project/mingw-w64.cmake" -Donefile_DIR="$prefix/lib/cmake/onefile" \
        >"$log/configure.log" 2>&1 || { cat "$log/configure.log"; fail "configuring the project failed"; continue; }

    build first yes
    same_as_by_hand first greeting.txt
    run first "Hello from greeting.txt."

    build unchanged no
    touch "$project/CMakeLists.txt"
    build reconfigured no

    printf 'Hello again.\n' >"$project/greeting.txt"
    build data_changed yes
    run data_changed "Hello again."

    printf 'The first page, changed.\n' >"$project/pages/first.txt"
    build page_changed yes
    same_as_by_hand page_changed greeting.txt
    printf 'The second page.\n' >"$project/pages/second.txt"
    build page_added yes
    same_as_by_hand page_added greeting.txt
    rm "$project/pages/second.txt"
    build page_removed yes
    same_as_by_hand page_removed greeting.txt

    touch "$project/app_main.cpp"
    build main_changed yes

    sed -i 's/FILES greeting.txt /FILES /' "$project/CMakeLists.txt"
    build file_dropped yes
    same_as_by_hand file_dropped
done

# CMake sets CMAKE_HOST_WIN32 on a Windows host only; given here, the
# package takes the layout it has there.
generator=zip
mkdir "$work/zip"
cat >"$work/zip/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.21)
project(zip NONE)
find_package(onefile 1.0 REQUIRED)
get_target_property(packer onefile::onefile IMPORTED_LOCATION)
get_target_property(support onefile::onefile ONEFILE_SUPPORT_FILES)
foreach(file IN LISTS packer support)
    message(STATUS "onefile file: ${file}")
endforeach()
EOF
cmake -S "$work/zip" -B "$work/zip/build" -DCMAKE_HOST_WIN32=ON -Donefile_DIR="$windows_packer_dir/lib/cmake/onefile" \
    >"$work/zip.log" 2>&1 || fail "configuring against the package failed: $(cat "$work/zip.log")"
expected=$(printf -- '-- onefile file: %s\n' "$windows_packer_dir"/{onefile.exe,launcher_stub.exe,launcher.manifest,default.ico})
[ "$(grep -- '-- onefile file: ' "$work/zip.log")" = "$expected" ] || fail "the package names: $(cat "$work/zip.log")"
for file in onefile.exe launcher_stub.exe launcher.manifest default.ico; do
    [ -f "$windows_packer_dir/$file" ] || fail "no $file in $windows_packer_dir"
done

[ "$failures" = 0 ] || exit 1
echo "the project's app.exe was packed through the package, ran, and was packed again exactly when an input changed"
