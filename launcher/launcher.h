// The launcher driver: the whole run from the process entry to its exit code,
// in the mode it decides once (child, per-run folder, complete cache, cache
// to fill); the launcher's knowledge of its own executable; and the start
// of the main module.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "pathspec/pathspec.h"
#include "format/format.h"

// ---- The run ------------------------------------------------------------------

// What the packer writes into the executable's fields section (laid out as
// payload_format describes it): where the attached data lies and the
// build-time strings.
struct executable_fields {
    std::uint64_t attached_address;  // relative to the image base
    std::uint64_t attached_length;
    std::uint64_t strings_address;   // relative to the image base; 0 when there are none
    std::uint64_t content_identifier;
    std::uint64_t flags;             // payload_format::fields_program_flag
};
static_assert(offsetof(executable_fields, attached_address) == payload_format::fields_attached_address);
static_assert(offsetof(executable_fields, attached_length) == payload_format::fields_attached_length);
static_assert(offsetof(executable_fields, strings_address) == payload_format::fields_strings_address);
static_assert(offsetof(executable_fields, content_identifier) == payload_format::fields_content_identifier);
static_assert(offsetof(executable_fields, flags) == payload_format::fields_flags);
static_assert(sizeof(executable_fields) == payload_format::fields_size);

// The run of the executable at image with these fields; returns the
// process exit code. The arguments come from the C runtime.
int launcher_main(HINSTANCE image, const executable_fields& fields);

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

// Limits every later load that names no search of its own, the launcher's
// on-demand DLLs and the application's plain-name loads alike, to the
// folders added with AddDllDirectory and then the system folder: never the
// folder of the executable the user started (a Downloads folder, say), the
// current directory or PATH, where a planted DLL of a bundled or a system
// name would be found first. Called first thing in every run; a system
// that refuses it keeps its own order without the current directory.
void restrict_dll_search();

// Adds the main module's folder and folder, the one the application runs
// from, to the search of later loads, then loads the main module (its
// dependencies found there and in the system directory only) and returns
// what its run_code returns for the argument count and vector given. Ends
// the run with a message when it cannot be loaded or lacks run_code.
int start_main_module(const wchar_t* main_module_path, const wchar_t* folder, int argument_count,
                      wchar_t** arguments);

// For a main module that failed to load: follows the imports of the main
// module and of the application's DLLs it needs, depth first, each DLL
// looked for in the main module's folder, folder and the system folder,
// and writes into line (capacity bytes) the line that names the first DLL
// found nowhere (message_dll_missing), or, with functions, the first
// function imported by name that its DLL does not export
// (message_function_missing). False, with line as it was, when it finds
// neither. API sets, which the system resolves, are not looked for.
bool describe_missing_import(const wchar_t* main_module_path, const wchar_t* folder, bool functions, char* line,
                             std::size_t capacity);
