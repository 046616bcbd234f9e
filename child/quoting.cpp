// Argument 0 of the child's command line, and the rest of this process's
// command line after its own argument 0, both as the C runtime reads them.
#include "child.h"

#include <cwchar>

namespace {

bool is_blank(wchar_t c) {
    return c == L' ' || c == L'\t';
}

}  // namespace

bool append_quoted_path(wchar_t* command_line, std::size_t capacity, const wchar_t* path) {
    const std::size_t original_length = wcsnlen(command_line, capacity);
    const bool quoted = std::wcspbrk(path, L" \t") != nullptr;
    const bool fits = (!quoted || append_char(command_line, capacity, L'"')) &&
                      append_text(command_line, capacity, path) &&
                      (!quoted || append_char(command_line, capacity, L'"'));
    // A quote or the path may have gone in before the room ran out.
    if (!fits && original_length < capacity) {
        command_line[original_length] = L'\0';
    }
    return fits;
}

const wchar_t* arguments_after_program(const wchar_t* line) {
    // Inside argument 0 a quote only opens or closes a quoted stretch,
    // backslashes included, and the first blank outside one ends it.
    bool quoted = false;
    for (; *line != L'\0' && (quoted || !is_blank(*line)); ++line) {
        if (*line == L'"') {
            quoted = !quoted;
        }
    }
    while (is_blank(*line)) {
        ++line;
    }
    return line;
}
