#!/bin/bash
# make bench: installs the peer and the plotting library, builds the bench's
# own programs, and runs bench/run.py, which writes bench/results.md and
# bench/results.png. The product must already be built in BUILD_DIR.
#
# The bench has a Wine prefix of its own (BUILD_DIR/bench/wineprefix) and one
# wineserver for the whole run, stopped at the end, so that it neither meets
# nor stops the wineserver of a test run.
set -euo pipefail
build=$(readlink -f "${1:?usage: bench.sh BUILD_DIR}")
bench_dir=$(dirname "$(readlink -f "$0")")
source_dir=$(dirname "$bench_dir")
work=$build/bench

"$bench_dir/setup.sh"

cmake -S "$bench_dir" -B "$work/host" -DCMAKE_BUILD_TYPE=Release -DONEFILE_BUILD_DIR="$build" >/dev/null
cmake --build "$work/host"
cmake -S "$bench_dir" -B "$work/win" -DCMAKE_BUILD_TYPE=Release -DONEFILE_BUILD_DIR="$build" \
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$work/win"

prefix=$work/wineprefix
if [ ! -f "$prefix/.onefile-ready" ]; then
    "$source_dir/scripts/make-wineprefix.sh" "$prefix"
fi
source "$source_dir/scripts/wine-session.sh"
start_wine_session "$prefix"

# Debian's interpreter, which has Debian's plotting library.
/usr/bin/python3 "$bench_dir/run.py" "$build"
