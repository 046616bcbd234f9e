// What the tests of the run's folders replace: the clean-up's pauses and
// deletion, the creation of folders, the cache record's writes, the
// parking of a stopped unpacking, and the sweep's clock. Only the target
// folder's own code and tests include this.
#pragma once

#include <windows.h>

// current_target_hooks starts as system_target_hooks and the launcher never
// changes it; tests point its members elsewhere to watch, count or fail the
// calls without waiting, and put the defaults back.
struct target_hooks {
    // Sleep: the 100 ms pauses between the clean-up's deletion attempts.
    void (*sleep)(DWORD milliseconds);
    // delete_directory_tree: one deletion attempt of the run's folder.
    void (*delete_tree)(const wchar_t* directory);
    // CreateDirectoryW, for every folder a run makes, with the security
    // attributes it is given (private_folder_security); GetLastError tells
    // why it failed.
    BOOL (*create_directory)(const wchar_t* path, SECURITY_ATTRIBUTES* security);
    // WriteFile without an overlapped structure, for the cache record.
    BOOL (*write_file)(HANDLE file, const void* data, DWORD count, DWORD* written);
    // Sleeps for good once an interruption has stopped the writes; called
    // again should it ever return.
    void (*park)();
};
extern const target_hooks system_target_hooks;
extern target_hooks current_target_hooks;

// The sweep's clock in milliseconds, read when it begins and between two
// entries of its deletions, against its time limit: the system time while
// this is null, as the launcher leaves it (a clock set back meanwhile only
// lengthens a sweep that the run's end stops all the same). Tests point it
// at a clock of their own, and set it back to null.
extern ULONGLONG (*sweep_clock)();

inline ULONGLONG read_sweep_clock() {
    if (sweep_clock != nullptr) {
        return sweep_clock();
    }
    constexpr ULONGLONG intervals_per_millisecond = 10000;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (static_cast<ULONGLONG>(now.dwHighDateTime) << 32 | now.dwLowDateTime) / intervals_per_millisecond;
}
