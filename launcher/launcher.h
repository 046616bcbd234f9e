// The launcher driver: the whole run from the process entry to its exit code,
// the launcher's knowledge of its own executable, and the start of the main
// module in child mode.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "pathspec/pathspec.h"

// ---- The run ------------------------------------------------------------------

// The argument count and vector that the C runtime built at start-up (with
// its wildcard expansion), kept for the whole run.
extern int run_argument_count;
extern wchar_t** run_arguments;

// The per-run directory, a full path; fixed before the console control
// handler is registered and never changed afterwards.
extern wchar_t target_directory[path_capacity];

// Where the target directory lies; parent and child expand it alike.
inline constexpr wchar_t target_directory_spec[] = L"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}";
// How the target directory's name begins, before {PID}: what a later run
// looks for when it removes the folders of ended runs.
inline constexpr wchar_t target_directory_name_prefix[] = L"onefile_";

// The run in parent or child mode; returns the process exit code. The four
// GUI entry arguments are not used: the arguments come from the C runtime.
int launcher_main(HINSTANCE instance, HINSTANCE previous, wchar_t* command_line, int show);

// ---- Executable identity ----------------------------------------------------------

// A parent's image path holds at most 2047 code units and the terminator.
inline constexpr std::size_t parent_image_path_capacity = 2048;

// The launcher's own executable path with its directory part in short form:
// resolved (final path, long-path prefixes removed) when true, as the module
// file name reports it when false. Computed once; the caller neither changes
// nor frees it. Empty when the module file name cannot be had.
const wchar_t* get_executable_path(bool resolved);

// Rewrites an image path in place into the canonical form in which two paths
// of the same file compare equal.
void normalize_image_path(wchar_t* path, std::size_t capacity);

// Rewrites the directory part of path into its short form; the file name
// stays as it is.
void shorten_directory_part(wchar_t* path, std::size_t capacity);

// True when TIRGOS_ONEFILE_PARENT names a live process that runs this very
// executable file: this run is its child. Every failure means false.
bool detect_parent_run();

// ---- The main module --------------------------------------------------------------

// Loads the main module from the target directory (its dependencies found
// there and in the system directory only) and returns what its run_code
// returns. Ends the run with a message when it cannot be loaded or lacks
// run_code.
int start_main_module(const wchar_t* main_module_path);
