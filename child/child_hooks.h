// What the tests of the child's supervision replace: the grace period a
// child gets before it is terminated, the closing of its handles, and the
// creation of its process (or the program's). Only
// the child folder's own code and tests include this.
#pragma once

#include <windows.h>

// current_child_hooks starts as system_child_hooks and the launcher never
// changes it; tests point its members elsewhere to count calls without
// waiting, and put the defaults back.
struct child_hooks {
    // Milliseconds a child gets to end by itself before it is terminated: 5000.
    DWORD grace_period;
    // CloseHandle, for every handle of the child that the launcher closes.
    BOOL (*close_handle)(HANDLE handle);
    // CreateProcessW, for the child and the program.
    decltype(&CreateProcessW) create_process;
};
extern const child_hooks system_child_hooks;
extern child_hooks current_child_hooks;
