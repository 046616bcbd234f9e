// What the Windows tests of the packer call directly, as Windows would.
// Production code does not include this header.
#pragma once

#include <windows.h>

// The console control handler that watch_for_interruption registers: removes
// every temporary file that is neither removed nor renamed, keeps the main
// thread from going on, and returns FALSE so that the system's default
// action ends the process. Called once; afterwards no other procedure of
// host.h may be called.
BOOL WINAPI console_event_handler(DWORD event);
