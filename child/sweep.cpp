// Removing the folders that earlier runs left behind: a parent that was
// killed, a folder given up because a helper still used it. A run's folder
// names the process id of its parent; the run has ended when no such
// process runs, or when the process of that id started after the folder was
// made (the id was used again). Only the main thread sweeps, while the child
// runs; the deletion itself keeps a folder that is still in use whole.
#include <windows.h>

#include <cwchar>

#include "child.h"
#include "pathspec/pathspec.h"

namespace {

// The sweep stops looking after this long, so that a temporary folder full
// of leftovers never keeps a run waiting.
constexpr ULONGLONG sweep_time_limit_ms = 1000;

std::uint64_t as_number(const FILETIME& time) {
    return static_cast<std::uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

// The process id that name carries after prefix, as in
// "onefile_1234_...": false when name does not have that shape.
bool run_process_id(const wchar_t* name, const wchar_t* prefix, DWORD& process_id) {
    const std::size_t prefix_length = std::wcslen(prefix);
    if (std::wcsncmp(name, prefix, prefix_length) != 0) {
        return false;
    }
    const wchar_t* digit = name + prefix_length;
    std::uint64_t value = 0;
    for (; *digit >= L'0' && *digit <= L'9'; ++digit) {
        value = value * 10 + static_cast<std::uint64_t>(*digit - L'0');
        if (value > MAXDWORD) {
            return false;
        }
    }
    process_id = static_cast<DWORD>(value);
    return digit != name + prefix_length && *digit == L'_';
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

// Deletes the folder named in found, below parent_directory, when it is an
// ended run's; own_directory and anything that does not fit stay.
void sweep_one(const wchar_t* parent_directory, const WIN32_FIND_DATAW& found, const wchar_t* name_prefix,
               const wchar_t* own_directory) {
    DWORD process_id = 0;
    const bool is_directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                              (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    if (!is_directory || !run_process_id(found.cFileName, name_prefix, process_id) ||
        run_is_live(process_id, found.ftCreationTime)) {
        return;
    }
    wchar_t folder[path_capacity];
    if (!copy_text(folder, path_capacity, parent_directory) || !append_char(folder, path_capacity, L'\\') ||
        !append_text(folder, path_capacity, found.cFileName) || _wcsicmp(folder, own_directory) == 0) {
        return;
    }
    delete_directory_tree(folder);
}

}  // namespace

void sweep_ended_runs(const wchar_t* parent_directory, const wchar_t* name_prefix, const wchar_t* own_directory) {
    wchar_t pattern[path_capacity];
    if (!copy_text(pattern, path_capacity, parent_directory) || !append_char(pattern, path_capacity, L'\\') ||
        !append_text(pattern, path_capacity, name_prefix) || !append_char(pattern, path_capacity, L'*')) {
        return;
    }
    const ULONGLONG began = GetTickCount64();
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileExW(pattern, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        sweep_one(parent_directory, found, name_prefix, own_directory);
    } while (GetTickCount64() - began < sweep_time_limit_ms && FindNextFileW(search, &found));
    // Nothing to do about a search handle that will not close.
    FindClose(search);
}
