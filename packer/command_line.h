// The `onefile` command line: pack, list and extract.
#pragma once

#include <string>

// Runs `onefile` with its arguments and returns the exit status: 0 on
// success, 1 when the input is bad or a step fails (after one line on
// standard error that names the file and the reason), 2 for a usage error.
int run_onefile(int argc, char** argv);

// Writes "onefile: MESSAGE" and the usage on standard error and returns the
// status of a usage error, 2: for arguments that the entry cannot hand over.
int usage_error(const std::string& message);
