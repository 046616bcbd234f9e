#pragma once

// From the example's second DLL, which the main module imports, so that the
// launcher must find it in the unpacked directory.
extern "C" __declspec(dllimport) const wchar_t* greeting();
