// What the tests of the main module's start replace: its load. Only the
// launcher folder's own code and tests include this.
#pragma once

#include <windows.h>

// current_launcher_hooks starts as system_launcher_hooks and the launcher
// never changes it; tests point its members elsewhere and put the defaults
// back.
struct launcher_hooks {
    // LoadLibraryExW, for the main module.
    decltype(&LoadLibraryExW) load_main_module;
};
extern const launcher_hooks system_launcher_hooks;
extern launcher_hooks current_launcher_hooks;
