// Inside the launcher folder: what the driver knows of the executable, and
// the runs of its modes, one file each, with the steps that several share.
#pragma once

#include <windows.h>

#include <cstdint>

#include "launcher.h"
#include "target/target.h"

// What the packer built into this executable, as the run needs it.
struct launcher_build {
    // The cache folder's template; empty for an executable that unpacks
    // into a fresh folder for every run.
    const wchar_t* cache_template;
    // The template of that fresh folder: per_run_folder_template, or the
    // folder the packer was given for the per-run folders followed by
    // per_run_folder_name.
    const wchar_t* per_run_template;
    // What identifies the application's content: the cache folder's digits.
    std::uint64_t content_identifier;
    // Built as a command-line program (console subsystem), not a windowed one.
    bool console;
    // The main module is a program that runs as a process of its own, not a
    // DLL whose run_code runs in the child.
    bool program;
    // The executable's own image, among whose resources a splash may lie.
    HINSTANCE image;
};

// Reads the build from the image's headers and the fields that the packer
// wrote, and points the expansion's build strings ({COMPANY}, {PRODUCT},
// {VERSION}) and the caption of a message shown in a box (the product) at
// the texts it wrote; a stub without them keeps them empty. A template
// that names the per-run folders' folder gives the per-run template, and
// no cache.
launcher_build read_launcher_build(HINSTANCE image, const executable_fields& fields);

// The argument count and vector that the application gets: the C runtime's
// own, with its wildcard expansion.
struct run_arguments {
    int count;
    wchar_t** values;
};

// ---- The modes ------------------------------------------------------------

// The child that a parent started: waits for the release, then runs the
// application from folders.target. In a program's build no parent starts
// one: the program itself started the executable again, which runs the
// program from the same folder (run_program_from).
int run_as_child(const launcher_build& build, const run_folders& folders, run_arguments arguments);

// A parent of a fresh folder for the run, armed (arm_parent_run): unpacks
// into it while the child starts, releases the child, waits for it and
// removes the folder.
int run_in_per_run_folder(const launcher_build& build, const run_folders& folders, run_arguments arguments);

// A complete cache folder: the application runs in this process, as a child
// would run it, or a program from there (run_program_from), with nothing to
// unpack or remove.
int run_from_complete_cache(const launcher_build& build, const run_folders& folders, run_arguments arguments);

// A cache to fill, armed (arm_parent_run): unpacks into folders.unpack (made
// already), moves it into place and lets the child run the application from
// the cache folder.
int fill_cache_and_run(const launcher_build& build, const run_folders& folders, run_arguments arguments);

// ---- Steps that modes share ---------------------------------------------------

// Reads the main module's name from the attached data and runs it from
// folder with the arguments; returns what its run_code returns.
int run_application(const wchar_t* folder, run_arguments arguments);

// A parent that unpacks, before it makes anything: its clean-up fixed on
// folders.unpack for a failed run and for a console event (registered
// here), then the header checked; then the splash's delay begins, where
// the executable carries one.
void arm_parent_run(const launcher_build& build, const run_folders& folders);

// Starts the child, which waits for the release; a cache executable's child
// is told folder first, as its environment is fixed at its start. A
// program's build starts none: the program can start only once it is
// unpacked (start_application).
void start_waiting_child(const launcher_build& build, const wchar_t* folder, run_arguments arguments);

// Once the application is unpacked in folder: releases the waiting child,
// or starts the program from folder (start_program_in); a splash that
// shows closes once the application is ready for input
// (close_splash_when_ready).
void start_application(const launcher_build& build, const wchar_t* folder, run_arguments arguments);

// Reads the program's name from the attached data and starts it from
// folder (start_program), which a cache executable hands over first as
// start_waiting_child does.
void start_program_in(const launcher_build& build, const wchar_t* folder, run_arguments arguments);

// A run that starts the program from a folder it did not unpack (a complete
// cache, or the program's own start of this executable), so that there is
// nothing to remove: registers the console handler, which leaves a
// console's Ctrl+C and Ctrl+Break to the program and ends it after its
// grace period on the other events, starts the program from folder, waits
// for it and returns its exit code.
int run_program_from(const launcher_build& build, const wchar_t* folder, run_arguments arguments);

// Waits for the released child, stops the sweep, removes the run's folder
// and returns the child's exit code.
int finish_parent_run();
