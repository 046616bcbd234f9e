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

bool copy_text(wchar_t* buffer, std::size_t capacity, const wchar_t* text) {
    const std::size_t length = std::wcslen(text);
    if (length >= capacity) {
        return false;
    }
    std::wmemcpy(buffer, text, length + 1);
    return true;
}
