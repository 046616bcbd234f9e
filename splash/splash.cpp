// The splash's timing: the image found among the resources, the thread that
// shows it once the delay has passed, and its end once the application is
// ready for input.
//
// How the threads stay apart
//
// begin_splash starts one thread, which waits out the delay, shows the
// window and serves its messages until it is told to stop; the window is
// made, served and destroyed on that thread alone, as Windows wants of a
// window. What it shares with the run's main thread, and why each use is
// safe:
//
// - The state, one atomic value that moves once from waiting, by a
//   compare-and-exchange: to shown (the splash thread, once the delay has
//   passed) or to cancelled (the main thread, once the unpacking has
//   finished). Exactly one of the two wins, so a splash shows only where
//   the delay ran out first, and the main thread knows afterwards whether
//   one shows without asking the thread.
// - The stop event, which only the main thread sets: for a cancelled splash
//   it cuts the delay short, for one that shows it ends the message loop.
//   The splash thread only waits on it.
// - The image, set before the thread starts and only read afterwards.
//
// The main thread waits for the splash thread to end before it closes the
// handles, so no handle is used after its close. A run that ends with a
// message while the splash shows ends the process, thread and window with
// it; the window is not topmost, so that such a message box, which comes
// to the front, shows above it, as does the application's first window.
#include "splash.h"

#include <atomic>

#include "format/format.h"
#include "splash_hooks.h"
#include "splash_window.h"

namespace {

constexpr DWORD production_delay = 500;
constexpr DWORD production_limit = 5000;

}  // namespace

const splash_hooks system_splash_hooks = {production_delay, production_limit, show_splash_window,
                                          close_splash_window};
splash_hooks current_splash_hooks = system_splash_hooks;

namespace {

enum splash_state : int { waiting, shown, cancelled };

std::atomic<int> state{cancelled};
HANDLE splash_thread = nullptr;
HANDLE stop_event = nullptr;
const BITMAPINFO* splash_image = nullptr;

// Serves the window's messages until the stop event is set. A failed wait
// ends it too: the splash then closes early rather than never.
void serve_window() {
    while (MsgWaitForMultipleObjects(1, &stop_event, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&message);
        }
    }
}

DWORD WINAPI run_splash(void*) {
    int expected = waiting;
    if (WaitForSingleObject(stop_event, current_splash_hooks.delay) != WAIT_TIMEOUT ||
        !state.compare_exchange_strong(expected, shown)) {
        return 0;
    }
    if (current_splash_hooks.show(splash_image)) {
        serve_window();
        current_splash_hooks.close();
    }
    return 0;
}

}  // namespace

const BITMAPINFO* find_splash_image(HINSTANCE image) {
    const HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(payload_format::splash_resource_id),
                                      MAKEINTRESOURCEW(payload_format::splash_resource_type));
    if (found == nullptr) {
        return nullptr;
    }
    // LockResource gives null for a resource that could not be loaded.
    const auto* const bytes = static_cast<const unsigned char*>(LockResource(LoadResource(image, found)));
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (bytes == nullptr || !payload_format::read_splash_header(bytes, SizeofResource(image, found), width, height)) {
        return nullptr;
    }
    return reinterpret_cast<const BITMAPINFO*>(bytes);
}

void begin_splash(const BITMAPINFO* image) {
    if (image == nullptr) {
        return;
    }
    stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stop_event == nullptr) {
        return;
    }
    splash_image = image;
    state.store(waiting);
    splash_thread = CreateThread(nullptr, 0, run_splash, nullptr, 0, nullptr);
    if (splash_thread == nullptr) {
        state.store(cancelled);
        // Nothing waits on it; a failed close only leaks one handle.
        CloseHandle(stop_event);
        stop_event = nullptr;
    }
}

void end_splash_delay() {
    int expected = waiting;
    if (state.compare_exchange_strong(expected, cancelled)) {
        // Cannot fail for the event that begin_splash made and the thread
        // still needs.
        SetEvent(stop_event);
    }
}

void close_splash_when_ready(HANDLE process) {
    end_splash_delay();
    if (splash_thread == nullptr) {
        return;
    }
    // A thread that has ended showed nothing, or could not show its window.
    if (state.load() == shown && process != nullptr && WaitForSingleObject(splash_thread, 0) == WAIT_TIMEOUT) {
        // Whatever it returns (ready, ended or without input to wait for,
        // the limit) the splash closes.
        WaitForInputIdle(process, current_splash_hooks.limit);
    }
    SetEvent(stop_event);  // as in end_splash_delay
    // The thread ends right after its window; a failed wait leaves nothing
    // more to wait for.
    WaitForSingleObject(splash_thread, INFINITE);
    // Failed closes only leak handles.
    CloseHandle(splash_thread);
    CloseHandle(stop_event);
    splash_thread = nullptr;
    stop_event = nullptr;
}
