// What the tests of the clean-up replace: its pauses, its grace period, its
// deletion and the closing of the child's handles. Only the child folder's
// own code and tests include this.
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
