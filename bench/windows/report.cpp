/*
 * Formats a result in a fixed stack buffer and hands it to standard output in one unbuffered
 * write, and converts performance counter ticks to nanoseconds.
 */
#include "report.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>

namespace {

constexpr int report_capacity = 512;
constexpr unsigned long long nanoseconds_per_second = 1000000000ULL;

}  // namespace

bool report(const char* format, ...) {
    char text[report_capacity];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    // vsnprintf returns the length the whole text needs, without the terminator, so 511 characters
    // still fit; longer text is dropped, not written cut.
    if (length <= 0 || length >= report_capacity) {
        return false;
    }
    DWORD written = 0;
    return WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(length), &written, nullptr) &&
           written == static_cast<DWORD>(length);
}

unsigned long long now_nanoseconds() {
    // Both calls cannot fail on systems since Windows XP.
    LARGE_INTEGER frequency;
    LARGE_INTEGER counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    const unsigned long long ticks = static_cast<unsigned long long>(counter.QuadPart);
    const unsigned long long per_second = static_cast<unsigned long long>(frequency.QuadPart);
    // Splitting off whole seconds keeps ticks * 1000000000 from overflowing 64 bits: at 10000000
    // ticks per second, 25000003 ticks give 2000000000 + 500000300.
    return ticks / per_second * nanoseconds_per_second + ticks % per_second * nanoseconds_per_second / per_second;
}
