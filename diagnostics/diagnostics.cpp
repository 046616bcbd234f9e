#include "diagnostics.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr DWORD format_flags =
    FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;
constexpr DWORD english_united_states = 0x0409;

// A path of up to 4096 UTF-16 code units takes at most three bytes for each,
// a pair of surrogates four bytes for two.
constexpr int shown_path_capacity = 3 * 4096 + 1;

// Taken out before it runs, so that an exit inside it does not run it again.
void (*exit_cleanup)() = nullptr;

[[noreturn]] void exit_after_cleanup(int status) {
    void (*const cleanup)() = exit_cleanup;
    exit_cleanup = nullptr;
    if (cleanup != nullptr) {
        cleanup();
    }
    std::exit(status);
}

}  // namespace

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
    std::puts(message);
    exit_after_cleanup(exit_status_failure);
}

void exit_with_system_error(const char* message, std::uint32_t code) {
    // The system allocates the text; it is not released because the process
    // ends right after it has been written.
    char* text = nullptr;
    const DWORD length = FormatMessageA(format_flags, nullptr, code, english_united_states,
                                        reinterpret_cast<char*>(&text), 0, nullptr);
    if (length > 0) {
        strip_line_ends(text, length);
    }
    const char* shown = (length > 0 && text != nullptr) ? text : unknown_system_text;
    std::fprintf(stderr, "%s ([Error %ld] %s)\n", message, static_cast<long>(static_cast<std::int32_t>(code)), shown);
    exit_after_cleanup(exit_status_failure);
}

void exit_with_spec_error(const wchar_t* spec) {
    std::fprintf(stderr, "Error, couldn't runtime expand spec '%ls'.\n", spec);
    exit_after_cleanup(exit_status_spec_error);
}

void exit_with_open_error(const wchar_t* path) {
    // The C runtime's own conversion stops at the first character that its
    // locale cannot show; a path that does not convert is shown that way.
    char shown[shown_path_capacity];
    if (WideCharToMultiByte(CP_UTF8, 0, path, -1, shown, shown_path_capacity, nullptr, nullptr) > 0) {
        std::fprintf(stderr, "Error, failed to open '%s' for writing.\n", shown);
    } else {
        std::fprintf(stderr, "Error, failed to open '%ls' for writing.\n", path);
    }
    exit_after_cleanup(exit_status_failure);
}

void exit_silently() {
    exit_after_cleanup(exit_status_limit);
}
