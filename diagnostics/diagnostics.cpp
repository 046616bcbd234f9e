#include "diagnostics.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnostics_hooks.h"

namespace {

constexpr DWORD format_flags =
    FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;
constexpr DWORD english_united_states = 0x0409;

// A path of up to 4096 UTF-16 code units takes at most three bytes for each,
// a pair of surrogates four bytes for two.
constexpr int shown_path_capacity = 3 * 4096 + 1;
// A message of two lines, each of which may show a path, and the words
// around them.
constexpr std::size_t message_text_capacity = 2 * shown_path_capacity + 1024;

void message_box_from_windows(const wchar_t* text, const wchar_t* caption) {
    // The user has read it, or no box could be shown; the exit follows
    // either way.
    MessageBoxW(nullptr, text, caption, MB_OK | MB_ICONERROR);
}

}  // namespace

const diagnostics_hooks system_diagnostics_hooks = {message_box_from_windows};
diagnostics_hooks current_diagnostics_hooks = system_diagnostics_hooks;

namespace {

// Taken out before it runs, so that an exit inside it does not run it again.
void (*exit_cleanup)() = nullptr;
const wchar_t* message_caption = L"";

// The one message a run ends with, as it is written; only the thread that
// ends the run writes it.
char message_text[message_text_capacity];
wchar_t boxed_text[message_text_capacity];

// Fills a message of the launcher's own, whose values are listed in place.
template <std::size_t capacity, std::size_t count>
void fill_message(char (&text)[capacity], const char* format, const char* const (&values)[count]) {
    fill_message_line(text, capacity, format, values, count);
}

// A 32-bit value in signed decimal: a sign and ten digits at most, and the
// terminator.
constexpr std::size_t code_text_capacity = 12;

void format_signed(char (&text)[code_text_capacity], std::int32_t value) {
    std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    std::size_t start = code_text_capacity - 1;
    text[start] = '\0';
    do {
        text[--start] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        text[--start] = '-';
    }
    std::memmove(text, text + start, code_text_capacity - start);
}

// Wide text as the C runtime's formatting converts it in the "C" locale,
// which the launcher never changes: each code unit up to U+00FF as the one
// byte of that value, and the text cut at the first unit above, which that
// locale cannot show. Cut as well where the buffer ends.
void narrow_as_runtime(char (&text)[shown_path_capacity], const wchar_t* wide) {
    std::size_t length = 0;
    for (; wide[length] != L'\0' && wide[length] <= 0xFF && length + 1 < shown_path_capacity; ++length) {
        text[length] = static_cast<char>(wide[length]);
    }
    text[length] = '\0';
}

[[noreturn]] void exit_after_cleanup(int status) {
    void (*const cleanup)() = exit_cleanup;
    exit_cleanup = nullptr;
    if (cleanup != nullptr) {
        cleanup();
    }
    std::exit(status);
}

// Writes message_text to stream, whose handle is the standard handle
// standard, or shows it in a box where that has no handle; then exits.
[[noreturn]] void deliver_message(std::FILE* stream, DWORD standard, int status) {
    const HANDLE handle = GetStdHandle(standard);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        std::fputs(message_text, stream);
    } else {
        // The text is UTF-8 or plain ASCII; its last line end is not shown.
        const int length = MultiByteToWideChar(CP_UTF8, 0, message_text, -1, boxed_text, message_text_capacity);
        if (length > 1 && boxed_text[length - 2] == L'\n') {
            boxed_text[length - 2] = L'\0';
        }
        current_diagnostics_hooks.message_box(length > 0 ? boxed_text : L"", message_caption);
    }
    exit_after_cleanup(status);
}

}  // namespace

void set_message_caption(const wchar_t* caption) {
    message_caption = caption;
}

void set_exit_cleanup(void (*cleanup)()) {
    exit_cleanup = cleanup;
}

void fill_message_line(char* line, std::size_t capacity, const char* format, const char* const* values,
                       std::size_t count) {
    std::size_t length = 0;
    std::size_t used = 0;
    const auto put = [&](char c) {
        if (length + 1 < capacity) {
            line[length++] = c;
        }
    };
    for (const char* c = format; *c != '\0'; ++c) {
        if (c[0] == '%' && c[1] == 's' && used < count) {
            for (const char* v = values[used++]; *v != '\0'; ++v) {
                put(*v);
            }
            ++c;
        } else {
            put(*c);
        }
    }
    if (capacity > 0) {
        line[length] = '\0';
    }
}

void strip_line_ends(char* text, std::uint32_t length) {
    for (std::uint32_t i = length; i > 0; --i) {
        if (text[i - 1] != '\r' && text[i - 1] != '\n') {
            return;
        }
        text[i - 1] = '\0';
    }
}

void exit_with_message(const char* message) {
    fill_message(message_text, "%s\n", {message});
    deliver_message(stdout, STD_OUTPUT_HANDLE, exit_status_failure);
}

void exit_with_system_error(const char* message, std::uint32_t code) {
    exit_with_system_error(message, code, "");
}

void exit_with_system_error(const char* message, std::uint32_t code, const char* detail) {
    // The system allocates the text; it is not released because the process
    // ends right after it has been written.
    char* text = nullptr;
    const DWORD length = FormatMessageA(format_flags, nullptr, code, english_united_states,
                                        reinterpret_cast<char*>(&text), 0, nullptr);
    if (length > 0) {
        strip_line_ends(text, length);
    }
    const char* shown = (length > 0 && text != nullptr) ? text : unknown_system_text;
    char code_text[code_text_capacity];
    format_signed(code_text, static_cast<std::int32_t>(code));
    fill_message(message_text, "%s ([Error %s] %s)\n%s%s",
                 {message, code_text, shown, detail, detail[0] == '\0' ? "" : "\n"});
    deliver_message(stderr, STD_ERROR_HANDLE, exit_status_failure);
}

bool blocked_by_policy(std::uint32_t code) {
    // The system's names, which the cross compiler's headers lack in part.
    constexpr std::uint32_t access_disabled_no_safer_ui_by_policy = 786;
    constexpr std::uint32_t access_disabled_by_policy = 1260;
    constexpr std::uint32_t system_integrity_policy_violation = 4551;
    return code == access_disabled_by_policy || code == access_disabled_no_safer_ui_by_policy ||
           code == system_integrity_policy_violation;
}

void exit_with_start_error(const char* message, std::uint32_t code, const wchar_t* path, const char* detail) {
    if (!blocked_by_policy(code)) {
        exit_with_system_error(message, code, detail);
    }
    char folder[shown_path_capacity];
    const int length = WideCharToMultiByte(CP_UTF8, 0, path, -1, folder, shown_path_capacity, nullptr, nullptr);
    char* const separator = length > 0 ? std::strrchr(folder, '\\') : nullptr;
    if (separator != nullptr) {
        *separator = '\0';
    } else {
        folder[0] = '\0';
    }
    // The folder and the words around it; the process ends with it.
    static char line[shown_path_capacity + 256];
    fill_message(line, message_policy_blocked, {folder});
    exit_with_system_error(message, code, line);
}

void exit_with_spec_error(const wchar_t* spec) {
    char shown[shown_path_capacity];
    narrow_as_runtime(shown, spec);
    fill_message(message_text, "Error, couldn't runtime expand spec '%s'.\n", {shown});
    deliver_message(stderr, STD_ERROR_HANDLE, exit_status_spec_error);
}

void exit_with_open_error(const wchar_t* path) {
    // The C runtime's own conversion stops at the first character that its
    // locale cannot show; a path that does not convert is shown that way.
    char shown[shown_path_capacity];
    if (WideCharToMultiByte(CP_UTF8, 0, path, -1, shown, shown_path_capacity, nullptr, nullptr) <= 0) {
        narrow_as_runtime(shown, path);
    }
    fill_message(message_text, "Error, failed to open '%s' for writing.\n", {shown});
    deliver_message(stderr, STD_ERROR_HANDLE, exit_status_failure);
}

void exit_silently() {
    exit_after_cleanup(exit_status_limit);
}
