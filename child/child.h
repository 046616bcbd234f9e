// The child process: starting the launcher's own executable again as the
// child, in a job, held until the run's folder is ready; the hand-over
// variables it inherits; relaying its exit code; and the console events
// that reach the launcher while it runs (child/console_events.cpp says how
// the handler and the main thread stay apart).
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "pathspec/pathspec.h"

// ---- Console events --------------------------------------------------------

// Gives a published child that is still running the grace period to end
// by itself, then terminates it (exit code 0) and closes its handle. The
// results of the termination and the close are not examined: a child that
// cannot be terminated is beyond the launcher's reach. Does nothing when no
// child is published or someone has taken it.
void stop_child();

// Registers console_control_handler; ends the run with the handler message
// when the system refuses.
void register_console_control_handler();

// For Ctrl+C, Ctrl+Break, close, log-off and shut-down: stops the writes
// into the run's folder, stops the child and removes the folder
// (remove_run_folder), then returns FALSE so that the system's default
// action follows; but see leave_interruptions_to_child.
BOOL WINAPI console_control_handler(DWORD event);

// For a command-line program: Ctrl+C and Ctrl+Break are the application's,
// which shares the console and gets the same event, to handle or to end by,
// as if it ran alone. With leave true, while a child is published, the
// handler lets those two pass (returns TRUE, touching nothing) and the run
// ends when the child does. Called before the handler is registered.
void leave_interruptions_to_child(bool leave);

// ---- Child launch -----------------------------------------------------------

// Makes the running child's process handle reachable for the console control
// handler. Called once, right after the child was created, before waiting.
void publish_child_process(HANDLE process);

// The published child's process handle that the main thread waits on, for
// the main thread alone to wait on beside it (for its input idle, say)
// until wait_for_child_process closes it; null without a published child.
HANDLE waited_child_process();

// Waits without a time limit for the published child, reads its exit code (1
// when it cannot be read), sees that its handle is closed exactly once, and
// empties the slot. Returns the exit code.
std::uint32_t wait_for_child_process();

// Appends path to a command line as argument 0 that the C runtime reads
// back unchanged: between quotes where it holds a blank or a tab, which
// would end it, as it is otherwise (inside argument 0 quotes only open and
// close, and a path holds none). Returns false, leaving the command line
// as it was, when it does not fit.
bool append_quoted_path(wchar_t* command_line, std::size_t capacity, const wchar_t* path);

// The rest of a command line after argument 0 and the blanks that follow
// it, with argument 0 cut where the C runtime cuts it: a quote opens or
// closes a quoted stretch (no escapes), and the first blank or tab outside
// one ends it. The child gets this rest as it came, so that its runtime
// splits arguments 1..n exactly as this process's runtime did.
const wchar_t* arguments_after_program(const wchar_t* line);

// Publishes TIRGOS_ONEFILE_DIRECTORY (the folder of executable_path, the
// launcher's plain executable path) and TIRGOS_ORIGINAL_ARGV0 (original_argv0,
// the name the user typed, or null to remove it) in this process's
// environment, which the child inherits.
void publish_hand_over_variables(const wchar_t* executable_path, const wchar_t* original_argv0);

// The child's argument 0 as its C runtime reads it: this executable's module
// file name. Stops the run silently when the system cannot name it whole.
const wchar_t* child_argument_zero();

// Publishes the hand-over variables as publish_hand_over_variables does, then
// starts the launcher's own executable as the child, with the inherited
// standard handles and its command line: child_argument_zero quoted, then
// the rest of this process's line as it came (arguments_after_program).
// The child runs in a job that ends it when this process ends, however
// that happens; processes it starts leave the job. Started before the
// run's folder is ready, the child gets as far as
// wait_for_release and no further until release_child; it inherits the
// environment as it stands here. Ends the run with the launch message when
// the child cannot start.
void start_child(const wchar_t* executable_path, const wchar_t* original_argv0);

// Starts the program at program_path (the application of an executable
// built around an existing program) as a process of its own, in a job as
// the child, and publishes it (publish_child_process) for the wait and the
// console events. Its command line is program_path quoted as argument 0,
// then the rest of this process's line as it came; it gets this process's
// start-up information (show state, title) with the inherited standard
// handles, its current directory and its environment, the hand-over
// variables published first as start_child publishes them. Ends the run
// with the launch message when the program cannot start.
void start_program(const wchar_t* program_path, const wchar_t* executable_path, const wchar_t* original_argv0);

// Lets the started child go on to the run's folder and publishes it.
// A child that ended meanwhile is published all the same: the wait reads
// its exit code. Does nothing without a started child.
void release_child();

// Ends a started child that was not released, for a run that ends before
// the application starts or starts it with another environment. Does
// nothing without one.
void discard_child();

// The child's side of the release: returns once the parent has released
// this process, and ends it quietly when the parent ended first or named
// no handle it could read. Returns at once in a child that no parent
// started through start_child.
void wait_for_release();
