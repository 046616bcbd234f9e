// What the tests of the clean-up replace: its pauses, its grace period, its
// deletion, the closing of the child's handles and the sweep's clock. Only
// the child folder's own code and tests include this.
#pragma once

#include <windows.h>

// current_cleanup_hooks starts as system_cleanup_hooks and the launcher never
// changes it; tests point its members elsewhere to count calls without
// waiting, and put the defaults back.
struct cleanup_hooks {
    // Sleep: the 100 ms pauses between deletion attempts.
    void (*sleep)(DWORD milliseconds);
    // Milliseconds a child gets to end by itself before it is terminated: 5000.
    DWORD grace_period;
    // delete_directory_tree: one deletion attempt of the target directory.
    void (*delete_tree)(const wchar_t* directory);
    // CloseHandle, for every handle of the child that the launcher closes.
    BOOL (*close_handle)(HANDLE handle);
};
extern const cleanup_hooks system_cleanup_hooks;
extern cleanup_hooks current_cleanup_hooks;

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
