// Child process supervision: starting the launcher's own executable again as
// the child, relaying its exit code, removing the target directory after
// the run or on a console interruption, and removing, on a thread of its
// own, what ended runs left (child/sweep.cpp says how it stays apart).
//
// The main thread and the console control handler (which the system runs on
// threads of its own) share the target directory path, fixed before the
// handler is registered, and the child's process handle, which only the
// procedures below touch.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "pathspec/pathspec.h"

// ---- Clean-up ---------------------------------------------------------------

// Fixes the directory that every clean-up deletes; called before the
// console control handler is registered, and again only before the
// unpacking has started (unpacking_started), which a clean-up checks before
// it reads the directory. A directory that does not fit ends the run at
// once.
void set_cleanup_directory(const wchar_t* directory);

// Stops the child if one is published (5 s of grace, then TerminateProcess
// with exit code 0; its handle closed), then, once the unpacking has begun,
// deletes the target directory with up to 21 attempts and 20 pauses of 100 ms, stopping as soon
// as it is gone. Says nothing when it stays.
void cleanup_target();

// Removes directory and everything below it, as far as the system lets it,
// the deepest entries first. Acts only below directory, whatever the length
// of the paths: a symbolic link or junction inside is removed as a link
// where the system can do that, and is otherwise left alone, but nothing it
// points to is ever entered or deleted; a read-only entry is made writable
// first. A directory that is itself a link is left alone. Deletes nothing
// at all while anything in the tree is in use (a file another process holds
// open, a module it has loaded), so that a program still running from the
// directory keeps every file. Says nothing about what stays.
void delete_directory_tree(const wchar_t* directory);

// As delete_directory_tree, for the sweep: in a work area of its own, which
// one thread at a time may use, so that it never waits for a clean-up nor a
// clean-up for it; and it stops between two entries once stop is set or
// the sweep's clock (read_sweep_clock of cleanup_hooks.h) has reached
// deadline. Stopped while it checks the tree, it has deleted nothing;
// stopped while it removes it, it leaves the entries it has not reached,
// all of which were free when the check ended, for a later deletion to
// check and remove as a whole tree again. Returns false when it stopped so.
bool delete_directory_tree_until(const wchar_t* directory, const std::atomic<bool>& stop, ULONGLONG deadline);

// Registers console_control_handler; ends the run with the handler message
// when the system refuses.
void register_console_control_handler();

// Cleans up for Ctrl+C, Ctrl+Break, close, log-off and shut-down and
// returns FALSE so that the system's default action follows; but see
// leave_interruptions_to_child.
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

// Waits without a time limit for the published child, reads its exit code (1
// when it cannot be read), sees that its handle is closed exactly once, and
// empties the slot. Returns the exit code.
std::uint32_t wait_for_child_process();

// Appends one argument to the child command line in the form that the
// command-line splitting rules read back as the same argument. Returns false,
// leaving the command line as it was, when it does not fit.
bool append_quoted_argument(wchar_t* command_line, std::size_t capacity, const wchar_t* argument);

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
// starts the launcher's own executable as the child with the re-quoted
// command line (child_argument_zero, then the rest of this process's line)
// and the inherited standard handles. The child runs in a job that ends it when this
// process ends, however that happens; processes it starts leave the job.
// Started before the target directory is ready, the child gets as far as
// wait_for_release and no further until release_child; it inherits the
// environment as it stands here. Ends the run with the launch message when
// the child cannot start.
void start_child(const wchar_t* executable_path, const wchar_t* original_argv0);

// Lets the started child go on to the target directory and publishes it.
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

// Waits for the child that start_child started, stops the sweep
// (stop_sweep), cleans up and returns its exit code.
std::uint32_t finish_child();

// ---- Folders of earlier runs ----------------------------------------------------

// Where a sweep looks, and what it leaves.
struct sweep_places {
    const wchar_t* parent_directory;  // the folder that holds the runs' folders
    const wchar_t* name_prefix;       // how their names begin
    run_folder_shape shape;           // how their names go on
    const wchar_t* own_directory;     // this run's own folder: never touched
    const wchar_t* moved_aside;       // where this run may have moved a damaged cache folder; or null
};

// Removes moved_aside, then the folders in parent_directory whose names
// have the shape (read_run_folder_name) and whose run has ended: no process
// of that id runs, or the one that does started after the folder was made.
// own_directory is never touched, nor a folder that is a link or in use
// (delete_directory_tree_until keeps those whole); each gets one attempt.
// Stops between two entries of a deletion once ten seconds have passed
// since it began (read_sweep_clock of cleanup_hooks.h) or stop is set. Says
// nothing. Runs in the calling thread; one sweep at a time.
void sweep_ended_runs(const sweep_places& places, const std::atomic<bool>& stop);

// Starts sweep_ended_runs for places on a thread of its own, with a stop
// flag that stop_sweep sets, and returns at once; without a thread there is
// no sweep in this run. The names that places point to must stay as they
// are for as long as the process runs: a sweep that stop_sweep gave up
// waiting for may still be reading them. Once a run.
void start_sweep(const sweep_places& places);

// Gives the sweep that start_sweep started a fifth of a second to finish,
// then asks it to stop and waits a tenth more at most; what it has not done
// stays for a later run. Does nothing without one.
void stop_sweep();
