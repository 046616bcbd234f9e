#pragma once

#include <windows.h>

// From the probe's second DLL, which the probe imports: a dependency that
// only the unpacked application directory holds.

// Writes text, converted to UTF-8, to the standard handle which_handle
// (STD_OUTPUT_HANDLE or STD_ERROR_HANDLE) with WriteFile, so that the bytes
// arrive exactly as written.
extern "C" __declspec(dllimport) void probe_write(DWORD which_handle, const wchar_t* text);
