// The console control handler, and the child's process handle that it
// shares with the main thread: a console event stops the unpacking's
// writes, stops the child and removes the run's folder.
//
// How the threads stay apart
//
// The system calls console_control_handler on a thread of its own for each
// event, so two handlers may run at once while the main thread unpacks,
// waits for the child or cleans up itself. What they share, and why each use
// is safe:
//
// - The child's process handle. publish_child_process keeps the handle that
//   CreateProcessW returned for the main thread alone and puts a duplicate of
//   it into an atomic slot. The main thread waits on, reads and closes only
//   its own handle, which no other thread ever sees. The duplicate is used
//   only by whoever takes it out of the slot with one atomic exchange: a
//   handler (which waits, terminates and closes it) or the main thread
//   after its wait (which closes it). An exchange has exactly one winner, so
//   each of the two handles is closed exactly once, and neither can be used
//   after its close: the main thread's never leaves the main thread, and the
//   duplicate is out of the slot before anyone touches it. No lock is needed
//   and no thread waits for another. A handler that finds the slot empty
//   touches no handle.
//
// - The run's folder. A handler stops the unpacking's writes into it
//   (stop_target_writes) before it does anything else, so that nothing is
//   created there while it deletes; target/removal.cpp says how removals
//   running at once stay apart.
#include <windows.h>

#include <atomic>

#include "child.h"
#include "child_hooks.h"
#include "diagnostics/diagnostics.h"
#include "target/target.h"

namespace {

constexpr DWORD production_grace_period = 5000;

BOOL close_handle_from_windows(HANDLE handle) {
    return CloseHandle(handle);
}

}  // namespace

const child_hooks system_child_hooks = {
    production_grace_period,
    close_handle_from_windows,
    CreateProcessW,
};
child_hooks current_child_hooks = system_child_hooks;

namespace {

// The duplicate of the child's handle that a handler may take; empty when
// there is no child or someone has taken it.
std::atomic<HANDLE> published_child{nullptr};
// The handle the main thread waits on; no other thread reads it.
HANDLE waited_child = nullptr;
// Set before the handler is registered, only read afterwards.
bool interruptions_to_child = false;

}  // namespace

void stop_child() {
    const HANDLE child = published_child.exchange(nullptr);
    if (child == nullptr) {
        return;
    }
    if (WaitForSingleObject(child, current_child_hooks.grace_period) != WAIT_OBJECT_0) {
        TerminateProcess(child, 0);
    }
    current_child_hooks.close_handle(child);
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
        // in the folder that is about to be deleted.
        stop_target_writes();
        stop_child();
        remove_run_folder();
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

HANDLE waited_child_process() {
    return waited_child;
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
        current_child_hooks.close_handle(waited_child);
        waited_child = nullptr;
    }
    const HANDLE untaken = published_child.exchange(nullptr);
    if (untaken != nullptr) {
        current_child_hooks.close_handle(untaken);
    }
    return exit_code;
}
