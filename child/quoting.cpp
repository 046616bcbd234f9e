// Writing one argument into a command line so that the system's argument
// splitting gives it back unchanged.
#include <cwchar>

#include "child.h"
#include "pathspec/pathspec.h"

namespace {

// The characters that make the argument splitting rules end an argument or
// treat a quote specially; an argument holding one of them, or an empty
// one, is written in quotes.
constexpr wchar_t forcing_characters[] = L" \t\n\v\"";

bool append_repeated(wchar_t* line, std::size_t capacity, wchar_t c, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (!append_char(line, capacity, c)) {
            return false;
        }
    }
    return true;
}

// The quoted form: backslashes double where the splitting rules would read
// them as escapes (before a quote and before the closing quote), and each
// quote gets one more backslash to be read as a literal.
bool append_quoted_form(wchar_t* line, std::size_t capacity, const wchar_t* argument) {
    if (!append_char(line, capacity, L'"')) {
        return false;
    }
    const wchar_t* position = argument;
    for (;;) {
        const std::size_t run = std::wcsspn(position, L"\\");
        const wchar_t next = position[run];
        if (next == L'\0') {
            return append_repeated(line, capacity, L'\\', 2 * run) && append_char(line, capacity, L'"');
        }
        const std::size_t backslashes = next == L'"' ? 2 * run + 1 : run;
        if (!append_repeated(line, capacity, L'\\', backslashes) || !append_char(line, capacity, next)) {
            return false;
        }
        position += run + 1;
    }
}

}  // namespace

bool append_quoted_argument(wchar_t* command_line, std::size_t capacity, const wchar_t* argument) {
    const std::size_t original_length = wcsnlen(command_line, capacity);
    const bool plain = argument[0] != L'\0' && std::wcspbrk(argument, forcing_characters) == nullptr;
    const bool fits = plain ? append_text(command_line, capacity, argument)
                            : append_quoted_form(command_line, capacity, argument);
    // A quoted form that ran out of room has left part of itself behind.
    if (!fits && original_length < capacity) {
        command_line[original_length] = L'\0';
    }
    return fits;
}
