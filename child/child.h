// Child process supervision: starting the launcher's own executable again as
// the child, relaying its exit code, and removing the target directory after
// the run or on a console interruption.
//
// The main thread and the console control handler (which the system runs on
// threads of its own) share three things: the target directory path, fixed
// before the handler is registered; the clean-up armed flag; and the child's
// process handle, which only the procedures below touch.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

// Set once, by the entry loop, right before the first entry is read; from
// then on a clean-up deletes the target directory.
void arm_cleanup();

// ---- Clean-up ---------------------------------------------------------------

// Stops the child if one is published (5 s of grace, then TerminateProcess
// with exit code 0; its handle closed), then, when armed, deletes the target
// directory with up to 21 attempts and 20 pauses of 100 ms, stopping as soon
// as it is gone. Says nothing when it stays.
void cleanup_target();

// Removes directory and everything below it, as far as the system lets it,
// the deepest entries first. Acts only below directory, whatever the length
// of the paths: a symbolic link or junction inside is removed as a link
// where the system can do that, and is otherwise left alone, but nothing it
// points to is ever entered or deleted; a read-only entry is made writable
// first. A directory that is itself a link is left alone. Says nothing about
// what stays (an open file, a path too long even for the \\?\ form).
void delete_directory_tree(const wchar_t* directory);

// Registers console_control_handler; ends the run with the handler message
// when the system refuses.
void register_console_control_handler();

// Cleans up for Ctrl+C, Ctrl+Break, close, log-off and shut-down; always
// returns FALSE so that the system's default action follows.
BOOL WINAPI console_control_handler(DWORD event);

// ---- Child launch -----------------------------------------------------------

// Makes the running child's process handle reachable for the console control
// handler. Called once, right after the child was created, before waiting.
void publish_child_process(HANDLE process);

// Waits without a time limit for the published child, reads its exit code (1
// when it cannot be read), sees that its handle is closed exactly once, and
// empties the slot. Returns the exit code.
std::uint32_t wait_for_child_process();

// Appends one argument to the child command line in the form that the
// command-line splitting rules read back as the same argument. Returns false,
// leaving the command line as it was, when it does not fit.
bool append_quoted_argument(wchar_t* command_line, std::size_t capacity, const wchar_t* argument);

// Publishes TIRGOS_ONEFILE_DIRECTORY and TIRGOS_ORIGINAL_ARGV0, starts the
// launcher's own executable as the child with the re-quoted command line and
// the inherited standard handles, waits for it, cleans up and returns its exit
// code. Ends the run with the launch message when the child cannot start.
std::uint32_t launch_child();

// ---- Unpacking while an interruption cleans up -------------------------------

// Brackets every creation of a directory or file in the target directory and
// every write into a file there. Returns true, holding off the clean-up of an
// interruption until end_target_write; returns false, holding nothing, once
// such a clean-up has begun: the caller then closes what it holds open in the
// target directory and calls park_for_cleanup.
bool begin_target_write();
void end_target_write();

// Never returns: the calling thread sleeps so that the interruption's
// clean-up can finish and the system's default action end the process.
// Ending the process from here would cut that clean-up short.
[[noreturn]] void park_for_cleanup();

// ---- Seams for tests ----------------------------------------------------------

// Where the clean-up takes its pauses, its grace period, its deletion and the
// closing of the child's handles from. current_cleanup_sources starts as
// system_cleanup_sources and the launcher never changes it; tests point its
// members elsewhere to count calls without waiting, and put the defaults back.
struct cleanup_sources {
    // Sleep: the 100 ms pauses between deletion attempts, and INFINITE for
    // park_for_cleanup.
    void (*sleep)(DWORD milliseconds);
    // Milliseconds a child gets to end by itself before it is terminated: 5000.
    DWORD grace_period;
    // delete_directory_tree: one deletion attempt of the target directory.
    void (*delete_tree)(const wchar_t* directory);
    // CloseHandle, for every handle of the child that the launcher closes.
    BOOL (*close_handle)(HANDLE handle);
};
extern const cleanup_sources system_cleanup_sources;
extern cleanup_sources current_cleanup_sources;
