#include "start_stamp.h"

#include <windows.h>

#include <cstdio>

namespace {

constexpr wchar_t stamp_variable[] = L"ONEFILE_BENCH_STAMP";
constexpr DWORD stamp_path_capacity = 4096;
constexpr int stamp_text_capacity = 32;
// FILETIME counts 100-nanosecond ticks since 1601.
constexpr unsigned long long ticks_at_unix_epoch = 116444736000000000ULL;
constexpr unsigned long long nanoseconds_per_tick = 100;

}  // namespace

bool write_start_stamp() {
    // Taken first, so that finding and writing the file does not count as
    // part of the start.
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);

    wchar_t path[stamp_path_capacity];
    const DWORD path_length = GetEnvironmentVariableW(stamp_variable, path, stamp_path_capacity);
    if (path_length == 0 || path_length >= stamp_path_capacity) {
        return false;
    }
    ULARGE_INTEGER ticks;
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    const unsigned long long nanoseconds = (ticks.QuadPart - ticks_at_unix_epoch) * nanoseconds_per_tick;
    char text[stamp_text_capacity];
    const int text_length = std::snprintf(text, sizeof(text), "%llu\n", nanoseconds);
    if (text_length <= 0 || text_length >= stamp_text_capacity) {
        return false;
    }

    const HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    const BOOL wrote = WriteFile(file, text, static_cast<DWORD>(text_length), &written, nullptr);
    // The bytes are with the system once WriteFile succeeded; a failing close
    // changes nothing the runner could act on.
    CloseHandle(file);
    return wrote && written == static_cast<DWORD>(text_length);
}
