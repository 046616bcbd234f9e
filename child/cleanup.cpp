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
// - Whether the unpacking has begun, which the unpacking keeps in an atomic
//   of its own.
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
// - The target directory. A handler stops the unpacking's writes into it
//   (stop_target_writes) before it does anything else, so that nothing is
//   created there while it deletes. Clean-ups running at once take turns
//   inside delete_directory_tree, which keeps its work area under a lock of
//   its own. The directory's path is copied in before the handler is
//   registered; the main thread may copy in another only while the
//   unpacking has not started, and a clean-up reads the path only after it
//   has seen (an atomic) that it has, so it reads the last one.
#include <windows.h>

#include <atomic>

#include "child.h"
#include "cleanup_hooks.h"
#include "diagnostics/diagnostics.h"
#include "pathspec/pathspec.h"
#include "payload/payload.h"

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

const cleanup_hooks system_cleanup_hooks = {
    sleep_from_windows,
    production_grace_period,
    delete_directory_tree,
    close_handle_from_windows,
};
cleanup_hooks current_cleanup_hooks = system_cleanup_hooks;

namespace {

// What every clean-up deletes; empty until set_cleanup_directory.
wchar_t cleanup_directory[path_capacity];

// The duplicate of the child's handle that a clean-up may take; empty when
// there is no child or someone has taken it.
std::atomic<HANDLE> published_child{nullptr};
// The handle the main thread waits on; no other thread reads it.
HANDLE waited_child = nullptr;
// Set before the handler is registered, only read afterwards.
bool interruptions_to_child = false;

// Gives a child that is still running the grace period to end by itself,
// then terminates it. The results of the termination and the close are not
// examined: a child that cannot be terminated is beyond the launcher's reach.
void stop_child() {
    const HANDLE child = published_child.exchange(nullptr);
    if (child == nullptr) {
        return;
    }
    if (WaitForSingleObject(child, current_cleanup_hooks.grace_period) != WAIT_OBJECT_0) {
        TerminateProcess(child, 0);
    }
    current_cleanup_hooks.close_handle(child);
}

bool target_directory_exists() {
    const DWORD attributes = GetFileAttributesW(cleanup_directory);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

void set_cleanup_directory(const wchar_t* directory) {
    if (!copy_text(cleanup_directory, path_capacity, directory)) {
        exit_silently();
    }
}

void cleanup_target() {
    stop_child();
    if (!unpacking_started() || cleanup_directory[0] == L'\0') {
        return;
    }
    // Each attempt's outcome is read from the directory itself.
    current_cleanup_hooks.delete_tree(cleanup_directory);
    for (int retry = 0; retry < deletion_retries && target_directory_exists(); ++retry) {
        current_cleanup_hooks.sleep(deletion_pause);
        current_cleanup_hooks.delete_tree(cleanup_directory);
    }
    if (!target_directory_exists()) {
        remove_created_parents(cleanup_directory);
    }
}

void register_console_control_handler() {
    if (!SetConsoleCtrlHandler(console_control_handler, TRUE)) {
        exit_with_message(message_handler_failed);
    }
}

void leave_interruptions_to_child(bool leave) {
    interruptions_to_child = leave;
}

BOOL WINAPI console_control_handler(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        if (interruptions_to_child && published_child.load() != nullptr) {
            // The application got the same event; the main thread cleans
            // up once the child has ended, by this event or not.
            return TRUE;
        }
        [[fallthrough]];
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
        current_cleanup_hooks.close_handle(waited_child);
        waited_child = nullptr;
    }
    const HANDLE untaken = published_child.exchange(nullptr);
    if (untaken != nullptr) {
        current_cleanup_hooks.close_handle(untaken);
    }
    return exit_code;
}
