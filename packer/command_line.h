// The `onefile` command line: pack, list and extract.
#pragma once

// Runs `onefile` with its arguments and returns the exit status: 0 on
// success, 1 when the input is bad or a step fails (after one line on
// standard error that names the file and the reason), 2 for a usage error.
int run_onefile(int argc, char** argv);
