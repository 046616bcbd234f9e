// Removing the target directory after the run or on a console event, stopping
// a child that outlives the event, and keeping the unpacking out of the way of
// an interruption's clean-up.
//
// How the threads stay apart
//
// The system calls console_control_handler on a thread of its own for each
// event, so two clean-ups may run at once while the main thread unpacks,
// waits for the child or cleans up itself. What they share, and why each use
// is safe:
//
// - The armed flag is a std::atomic<bool>, written once by the main thread
//   and read by every clean-up.
//
// - The child's process handle. publish_child_process keeps the handle that
//   CreateProcessW returned for the main thread alone and puts a duplicate of
//   it into an atomic slot. The main thread waits on, reads and closes only
//   its own handle, which no other thread ever sees. The duplicate is used
//   only by whoever takes it out of the slot with one atomic exchange: a
//   handler's clean-up (which waits, terminates and closes it) or the main
//   thread after its wait (which closes it). An exchange has exactly one
//   winner, so each of the two handles is closed exactly once, and neither
//   can be used after its close: the main thread's never leaves the main
//   thread, and the duplicate is out of the slot before anyone touches it.
//   No lock is needed and no thread waits for another. A clean-up that finds
//   the slot empty touches no handle.
//
// - The target directory. Every creation of a directory or file in it and
//   every write into a file there happens between begin_target_write and
//   end_target_write, under one lock. A handler takes the same lock to mark
//   the clean-up as begun before it does anything else, so when it goes on,
//   no creation is under way and none will start: begin_target_write answers
//   false from then on, and the main thread closes the file it may hold open
//   and parks. It must not end the process instead, which would kill the
//   handler in the middle of the deletion.
//
// - The deletion. Clean-ups running at once take turns inside
//   delete_directory_tree, which keeps its work area under a lock of its own.
//   The target directory is fixed before the handler is registered and only
//   read.
#include <windows.h>

#include <atomic>

#include "child.h"
#include "diagnostics/diagnostics.h"
#include "launcher/launcher.h"

namespace {

constexpr DWORD production_grace_period = 5000;
constexpr DWORD deletion_pause = 100;
// Retries after the first deletion attempt; each follows one pause.
constexpr int deletion_retries = 20;

void sleep_from_windows(DWORD milliseconds) {
    Sleep(milliseconds);
}

BOOL close_handle_from_windows(HANDLE handle) {
    return CloseHandle(handle);
}

}  // namespace

const cleanup_sources system_cleanup_sources = {
    sleep_from_windows,
    production_grace_period,
    delete_directory_tree,
    close_handle_from_windows,
};
cleanup_sources current_cleanup_sources = system_cleanup_sources;

namespace {

std::atomic<bool> cleanup_armed{false};

// The duplicate of the child's handle that a clean-up may take; empty when
// there is no child or someone has taken it.
std::atomic<HANDLE> published_child{nullptr};
// The handle the main thread waits on; no other thread reads it.
HANDLE waited_child = nullptr;

SRWLOCK target_write_lock = SRWLOCK_INIT;
bool target_writes_stopped = false;  // guarded by target_write_lock

void stop_target_writes() {
    AcquireSRWLockExclusive(&target_write_lock);
    target_writes_stopped = true;
    ReleaseSRWLockExclusive(&target_write_lock);
}

// Gives a child that is still running the grace period to end by itself,
// then terminates it. The results of the termination and the close are not
// examined: a child that cannot be terminated is beyond the launcher's reach.
void stop_child() {
    const HANDLE child = published_child.exchange(nullptr);
    if (child == nullptr) {
        return;
    }
    if (WaitForSingleObject(child, current_cleanup_sources.grace_period) != WAIT_OBJECT_0) {
        TerminateProcess(child, 0);
    }
    current_cleanup_sources.close_handle(child);
}

bool target_directory_exists() {
    const DWORD attributes = GetFileAttributesW(target_directory);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

void arm_cleanup() {
    cleanup_armed.store(true);
}

void cleanup_target() {
    stop_child();
    if (!cleanup_armed.load()) {
        return;
    }
    // Each attempt's outcome is read from the directory itself.
    current_cleanup_sources.delete_tree(target_directory);
    for (int retry = 0; retry < deletion_retries; ++retry) {
        if (!target_directory_exists()) {
            return;
        }
        current_cleanup_sources.sleep(deletion_pause);
        current_cleanup_sources.delete_tree(target_directory);
    }
}

void register_console_control_handler() {
    if (!SetConsoleCtrlHandler(console_control_handler, TRUE)) {
        exit_with_message(message_handler_failed);
    }
}

BOOL WINAPI console_control_handler(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // Before anything else, so that the unpacking creates nothing more
        // in the directory that is about to be deleted.
        stop_target_writes();
        cleanup_target();
        break;
    default:
        break;
    }
    // Not handled: the system goes on to its default action, which ends the
    // process.
    return FALSE;
}

void publish_child_process(HANDLE process) {
    waited_child = process;
    HANDLE duplicate = nullptr;
    // Without a second handle an interruption cannot reach the child; the
    // child shares the console, though, and receives the same event itself.
    if (DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &duplicate, 0, FALSE,
                        DUPLICATE_SAME_ACCESS)) {
        published_child.store(duplicate);
    }
}

std::uint32_t wait_for_child_process() {
    DWORD exit_code = 0;
    if (waited_child != nullptr) {
        // The result is not examined: the exit code read next tells what
        // became of the child.
        WaitForSingleObject(waited_child, INFINITE);
        if (!GetExitCodeProcess(waited_child, &exit_code)) {
            exit_code = 1;
        }
        // A failed close only leaks a handle of a process that has ended.
        current_cleanup_sources.close_handle(waited_child);
        waited_child = nullptr;
    }
    const HANDLE untaken = published_child.exchange(nullptr);
    if (untaken != nullptr) {
        current_cleanup_sources.close_handle(untaken);
    }
    return exit_code;
}

bool begin_target_write() {
    AcquireSRWLockExclusive(&target_write_lock);
    if (!target_writes_stopped) {
        return true;
    }
    ReleaseSRWLockExclusive(&target_write_lock);
    return false;
}

void end_target_write() {
    ReleaseSRWLockExclusive(&target_write_lock);
}

void park_for_cleanup() {
    for (;;) {
        current_cleanup_sources.sleep(INFINITE);
    }
}
