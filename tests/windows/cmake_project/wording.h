#pragma once

// The word of the DLL that the main module imports.
extern "C" const char* wording();
