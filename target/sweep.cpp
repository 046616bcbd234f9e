// Removing the folders that earlier runs left behind: a parent that was
// killed, a folder given up because a helper still used it. Only a folder
// whose name has exactly the shape a run gives its folders is looked at,
// and only when that run has ended: no process of the id in the name runs,
// or the one that does started after the folder was made (the id was used
// again). The deletion keeps a folder that is still in use whole, and never
// follows a link.
//
// How the threads stay apart
//
// The sweep runs on a thread of its own while the application runs, so that
// it never holds up the application's start nor the run's end. What it
// shares with the main thread, and why each use is safe:
//
// - The request: where the folders to look in and to remove are named, in
//   copies of the sweep's own (for a cache run also its cache folder, and
//   the template and identifier that tell its other versions, which the
//   executable's image holds). The main thread writes them before it
//   creates the thread, which orders those writes before anything the
//   thread does, and never writes them again; the thread only reads them,
//   for as long as the process runs.
//
// - The stop flags, atomics: the main thread sets the sweep's when the
//   sweep has not finished by itself shortly after the application ended,
//   and the old versions' removal's only when that has not finished within
//   its own time limit; the thread reads them between two entries of a
//   deletion, and ends soon after. The main thread waits for that a few
//   tenths of a second at most after the sweep's, then goes on (about
//   twelve seconds at most with old versions to remove); a process that
//   ends meanwhile ends the thread wherever it is. That costs nothing: a
//   deletion checks its whole tree before it removes anything, so an ended
//   run's folder is at worst left partly removed, under its own name (an
//   old version's under a name of the run's own siblings), for a later run
//   to go on with.
//
// - The deletion's work area. The sweep deletes in a work area of its own
//   (delete_directory_tree_until), never in the clean-up's, so that neither
//   it nor a clean-up (the main thread's or a console event's) ever waits
//   for the other. They never delete the same folder: the run's own folder
//   is never swept, and the clean-up deletes nothing else.
//
// - The thread's handle, which only the main thread touches.
#include <windows.h>

#include <atomic>
#include <cwchar>

#include "target.h"
#include "target_hooks.h"

namespace {

// The sweep stops after this long. It holds up nothing, but it takes the
// disk's time beside the application's, so a temporary folder full of
// leftovers never costs more than that. Its deletion checks a whole folder
// before it removes anything, so the limit must leave room for a large one:
// under Wine an ended run's folder of 15,000 files takes about 4 s to check
// and 3.5 s to remove.
constexpr ULONGLONG sweep_time_limit_ms = 10000;
// Once the application has ended, the sweep gets this long to finish what
// it does, which is plenty for the few small folders a sweep usually finds,
// and then this long to stop: its deletion stops between two entries, which
// takes a few milliseconds.
constexpr DWORD sweep_finish_wait_ms = 200;
constexpr DWORD sweep_stop_wait_ms = 100;
// The removal of old versions is waited for: stopped after a fifth of a
// second, one of many files would never go with an application that ends
// at once, since each attempt checks a whole folder before it removes
// anything. Its own time limit ends it within about ten seconds; the wait
// gives it two more before it is asked to stop.
constexpr DWORD old_versions_wait_ms = sweep_time_limit_ms + 2000;

std::uint64_t as_number(const FILETIME& time) {
    return static_cast<std::uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

// Whether the run that made a folder at made_at, whose parent had
// process_id, still runs: a process of that id is running and started no
// later than the folder. A process that cannot be looked at counts as
// running.
bool run_is_live(DWORD process_id, const FILETIME& made_at) {
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
    if (process == nullptr) {
        return GetLastError() != ERROR_INVALID_PARAMETER;  // the system's answer for "no such process"
    }
    FILETIME started;
    FILETIME ended;
    FILETIME kernel;
    FILETIME user;
    DWORD exit_code = 0;
    const bool live = GetExitCodeProcess(process, &exit_code) && exit_code == STILL_ACTIVE &&
                      GetProcessTimes(process, &started, &ended, &kernel, &user) &&
                      as_number(started) <= as_number(made_at);
    // Only queried; a failed close changes nothing.
    CloseHandle(process);
    return live;
}

// Deletes folder unless another account may change it: a run makes its
// folders for the user alone, so such a folder is none that a run left as
// it made it, and what it holds may change while the deletion walks it.
// False once the sweep is to stop.
bool sweep_folder(const wchar_t* folder, const std::atomic<bool>& stop, ULONGLONG deadline) {
    return !folder_is_private(folder) || delete_directory_tree_until(folder, stop, deadline);
}

// Deletes the folder named in found, below the places' parent directory,
// when it is an ended run's; the run's own folder and anything else stay.
// False once the sweep is to stop.
bool sweep_one(const sweep_places& places, const WIN32_FIND_DATAW& found, const std::atomic<bool>& stop,
               ULONGLONG deadline) {
    std::uint32_t process_id = 0;
    const bool is_directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                              (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    if (!is_directory || !read_run_folder_name(found.cFileName, places.name_prefix, places.shape, process_id) ||
        run_is_live(process_id, found.ftCreationTime)) {
        return true;
    }
    wchar_t folder[path_capacity];
    if (!copy_text(folder, path_capacity, places.parent_directory) || !append_char(folder, path_capacity, L'\\') ||
        !append_text(folder, path_capacity, found.cFileName) || _wcsicmp(folder, places.own_directory) == 0) {
        return true;
    }
    return sweep_folder(folder, stop, deadline);
}

// What the thread sweeps; see start_sweep, and start_cache_sweep for the
// old versions.
struct sweep_request {
    wchar_t parent_directory[path_capacity];
    wchar_t name_prefix[path_capacity];
    wchar_t own_directory[path_capacity];
    wchar_t moved_aside[path_capacity];
    sweep_places places;
    wchar_t cache_folder[path_capacity];
    cache_versions versions;  // with a null cache_folder: none to remove
};
sweep_request request;
std::atomic<bool> stop_requested{false};
std::atomic<bool> old_versions_stop_requested{false};
HANDLE sweep_thread = nullptr;

// Copies the names of folders into the request; false when the folder
// that holds the run's folder cannot be named.
bool take_request(const run_folders& folders) {
    if (!copy_text(request.parent_directory, path_capacity, folders.target) ||
        !copy_text(request.name_prefix, path_capacity, folders.leftover_prefix) ||
        !copy_text(request.own_directory, path_capacity, folders.unpack) ||
        !copy_text(request.moved_aside, path_capacity, folders.aside)) {
        return false;
    }
    wchar_t* const separator = std::wcsrchr(request.parent_directory, L'\\');
    if (separator == nullptr) {
        return false;
    }
    *separator = L'\0';
    request.places = {request.parent_directory, request.name_prefix, folders.shape, request.own_directory,
                      request.moved_aside[0] == L'\0' ? nullptr : request.moved_aside};
    request.versions = {};
    return true;
}

DWORD WINAPI sweep_thread_main(void*) {
    sweep_ended_runs(request.places, stop_requested);
    if (request.versions.cache_folder != nullptr) {
        // Old versions are no run's business: their disk time comes after
        // the application's. A system that refuses the mode leaves the
        // thread as it was.
        SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN);
        remove_old_cache_versions(request.versions, old_versions_stop_requested,
                                  read_sweep_clock() + sweep_time_limit_ms);
    }
    return 0;
}

// Starts the thread for the request taken; once a run.
void start_sweep_thread() {
    stop_requested.store(false);
    old_versions_stop_requested.store(false);
    // Without a thread there is no sweep in this run; a later run's finds
    // the same folders.
    sweep_thread = CreateThread(nullptr, 0, sweep_thread_main, nullptr, 0, nullptr);
}

}  // namespace

void sweep_ended_runs(const sweep_places& places, const std::atomic<bool>& stop) {
    const ULONGLONG deadline = read_sweep_clock() + sweep_time_limit_ms;
    if (places.moved_aside != nullptr && !sweep_folder(places.moved_aside, stop, deadline)) {
        return;
    }
    wchar_t pattern[path_capacity];
    if (!copy_text(pattern, path_capacity, places.parent_directory) || !append_char(pattern, path_capacity, L'\\') ||
        !append_text(pattern, path_capacity, places.name_prefix) || !append_char(pattern, path_capacity, L'*')) {
        return;
    }
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileExW(pattern, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    // One folder a turn, until the sweep is to stop or none is left.
    while (sweep_one(places, found, stop, deadline) && FindNextFileW(search, &found)) {
    }
    // Nothing to do about a search handle that will not close.
    FindClose(search);
}

void start_sweep(const run_folders& folders) {
    if (sweep_thread == nullptr && take_request(folders)) {
        start_sweep_thread();
    }
}

void start_cache_sweep(const run_folders& folders, const wchar_t* cache_template, std::uint64_t identifier) {
    if (sweep_thread != nullptr || !take_request(folders) ||
        !copy_text(request.cache_folder, path_capacity, folders.target)) {
        return;
    }
    request.versions = {request.cache_folder, cache_template, identifier};
    start_sweep_thread();
}

void stop_sweep() {
    if (sweep_thread == nullptr) {
        return;
    }
    if (WaitForSingleObject(sweep_thread, sweep_finish_wait_ms) == WAIT_TIMEOUT) {
        stop_requested.store(true);
        const bool old_versions = request.versions.cache_folder != nullptr;
        if (old_versions && WaitForSingleObject(sweep_thread, old_versions_wait_ms) == WAIT_TIMEOUT) {
            old_versions_stop_requested.store(true);
        }
        // A sweep still busy after this wait ends with the process; see
        // above.
        WaitForSingleObject(sweep_thread, sweep_stop_wait_ms);
    }
    // Only waited on; a failed close changes nothing.
    CloseHandle(sweep_thread);
    sweep_thread = nullptr;
}
