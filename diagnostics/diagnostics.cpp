#include "diagnostics.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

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

void strip_line_ends(char* text, std::uint32_t length) {
    for (std::uint32_t i = length; i > 0; --i) {
        if (text[i - 1] != '\r' && text[i - 1] != '\n') {
            return;
        }
        text[i - 1] = '\0';
    }
}

void exit_with_message(const char* message) {
    std::snprintf(message_text, message_text_capacity, "%s\n", message);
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
    std::snprintf(message_text, message_text_capacity, "%s ([Error %ld] %s)\n%s%s", message,
                  static_cast<long>(static_cast<std::int32_t>(code)), shown, detail, detail[0] == '\0' ? "" : "\n");
    deliver_message(stderr, STD_ERROR_HANDLE, exit_status_failure);
}

void exit_with_spec_error(const wchar_t* spec) {
    std::snprintf(message_text, message_text_capacity, "Error, couldn't runtime expand spec '%ls'.\n", spec);
    deliver_message(stderr, STD_ERROR_HANDLE, exit_status_spec_error);
}

void exit_with_open_error(const wchar_t* path) {
    // The C runtime's own conversion stops at the first character that its
    // locale cannot show; a path that does not convert is shown that way.
    char shown[shown_path_capacity];
    if (WideCharToMultiByte(CP_UTF8, 0, path, -1, shown, shown_path_capacity, nullptr, nullptr) > 0) {
        std::snprintf(message_text, message_text_capacity, "Error, failed to open '%s' for writing.\n", shown);
    } else {
        std::snprintf(message_text, message_text_capacity, "Error, failed to open '%ls' for writing.\n", path);
    }
    deliver_message(stderr, STD_ERROR_HANDLE, exit_status_failure);
}

void exit_silently() {
    exit_after_cleanup(exit_status_limit);
}
