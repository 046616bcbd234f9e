// Bounded appends over NUL-terminated wide text.
#include "pathspec.h"

#include <cwchar>

// The current text is measured with wcsnlen so that a buffer not terminated
// within its capacity counts as full instead of being read past its end.

bool append_char(wchar_t* buffer, std::size_t capacity, wchar_t c) {
    const std::size_t length = wcsnlen(buffer, capacity);
    if (length + 2 > capacity) {
        return false;
    }
    buffer[length] = c;
    buffer[length + 1] = L'\0';
    return true;
}

bool append_text(wchar_t* buffer, std::size_t capacity, const wchar_t* text) {
    const std::size_t length = wcsnlen(buffer, capacity);
    return copy_text(buffer + length, capacity - length, text);
}

// Written here rather than through the C runtime's formatting: the
// runtime's own, linked into the launcher for a few numbers, weighed
// some twenty kilobytes in every executable.
bool append_decimal(wchar_t* buffer, std::size_t capacity, std::uint64_t value, std::size_t minimum_digits) {
    // The 20 digits of the largest value, and the terminator.
    constexpr std::size_t digits_capacity = 21;
    wchar_t digits[digits_capacity];
    std::size_t start = digits_capacity - 1;
    digits[start] = L'\0';
    do {
        digits[--start] = static_cast<wchar_t>(L'0' + value % 10);
        value /= 10;
    } while ((value != 0 || digits_capacity - 1 - start < minimum_digits) && start > 0);
    return append_text(buffer, capacity, digits + start);
}

bool copy_text(wchar_t* buffer, std::size_t capacity, const wchar_t* text) {
    const std::size_t length = std::wcslen(text);
    if (length >= capacity) {
        return false;
    }
    std::wmemcpy(buffer, text, length + 1);
    return true;
}
