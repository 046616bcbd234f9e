/*
 * Exports a string literal, so callers never free what they get.
 */
#include "wording.h"

extern "C" __declspec(dllexport) const char* wording() {
    return "a word of wording.dll";
}
