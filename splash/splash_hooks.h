// What the tests of the splash replace: its times, and its window, which a
// test without a display cannot show. Only the splash folder's own code and
// tests include this.
#pragma once

#include <windows.h>

// current_splash_hooks starts as system_splash_hooks and the launcher never
// changes it; tests point its members elsewhere to see the splash shown and
// closed without a window, and put the defaults back.
struct splash_hooks {
    // Milliseconds after begin_splash at which the splash shows when the
    // unpacking has not finished: 500.
    DWORD delay;
    // Milliseconds that close_splash_when_ready waits at most for the
    // application to be ready for input: 5000.
    DWORD limit;
    // Shows the image in a window of the calling thread, the splash's own,
    // which serves the window's messages; true when it shows.
    bool (*show)(const BITMAPINFO* image);
    // Closes the window that show opened, on the same thread.
    void (*close)();
};
extern const splash_hooks system_splash_hooks;
extern splash_hooks current_splash_hooks;
