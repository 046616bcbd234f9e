// The launcher driver: the whole run from the process entry to its exit code.
#pragma once

#include <windows.h>

// The argument count and vector that the C runtime built at start-up (with
// its wildcard expansion), kept for the whole run.
extern int run_argument_count;
extern wchar_t** run_arguments;

// The run in parent or child mode; returns the process exit code. The four
// GUI entry arguments are not used: the arguments come from the C runtime.
int launcher_main(HINSTANCE instance, HINSTANCE previous, wchar_t* command_line, int show);
