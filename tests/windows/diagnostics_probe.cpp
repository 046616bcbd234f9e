// Calls one error exit, chosen by the arguments, so that a test can see the
// exact output and exit status of each.
//
// usage: diagnostics_probe [box FILE] [cleanup | cleanup-that-exits]
//                          message | system CODE | system-detail CODE | spec | spec-unicode | open | open-unicode | limit
//   box shows a message box through a hook that writes its caption, a line
//   end and its text into FILE, in UTF-8, instead of showing it;
//   cleanup hands over a clean-up that writes "cleaned up" to standard error;
//   cleanup-that-exits one that does so and then stops at a limit itself;
//   system-detail adds the line that names a missing DLL.
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "diagnostics/diagnostics.h"
#include "diagnostics/diagnostics_hooks.h"

namespace {

void note_cleanup() {
    std::fputs("cleaned up\n", stderr);
}

void note_cleanup_and_exit() {
    note_cleanup();
    exit_silently();
}

const wchar_t* box_file = nullptr;

void write_utf8(std::FILE* file, const wchar_t* text) {
    char bytes[4096];
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, sizeof(bytes), nullptr, nullptr) > 0) {
        std::fputs(bytes, file);
    }
}

void box_into_file(const wchar_t* text, const wchar_t* caption) {
    std::FILE* const file = _wfopen(box_file, L"wb");
    if (file != nullptr) {
        write_utf8(file, caption);
        std::fputs("\n", file);
        write_utf8(file, text);
        std::fclose(file);
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc >= 3 && wcscmp(argv[1], L"box") == 0) {
        box_file = argv[2];
        current_diagnostics_hooks.message_box = box_into_file;
        set_message_caption(L"Probe \u00e9");
        argc -= 2;
        argv += 2;
    }
    if (argc >= 2 && (wcscmp(argv[1], L"cleanup") == 0 || wcscmp(argv[1], L"cleanup-that-exits") == 0)) {
        set_exit_cleanup(wcscmp(argv[1], L"cleanup") == 0 ? note_cleanup : note_cleanup_and_exit);
        --argc;
        ++argv;
    }
    if (argc >= 2 && wcscmp(argv[1], L"message") == 0) {
        exit_with_message(message_header_missing);
    }
    if (argc >= 3 && wcscmp(argv[1], L"system") == 0) {
        exit_with_system_error(message_load_failed, static_cast<std::uint32_t>(wcstoul(argv[2], nullptr, 0)));
    }
    if (argc >= 3 && wcscmp(argv[1], L"system-detail") == 0) {
        exit_with_system_error(message_load_failed, static_cast<std::uint32_t>(wcstoul(argv[2], nullptr, 0)),
                               "Error, couldn't find 'x\xC3\xA9.dll', which 'sub\\m.dll' imports.");
    }
    if (argc >= 2 && wcscmp(argv[1], L"spec") == 0) {
        exit_with_spec_error(L"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}");
    }
    if (argc >= 2 && wcscmp(argv[1], L"spec-unicode") == 0) {
        exit_with_spec_error(L"{TEMP}\\caf\u00E9\u540Dx");
    }
    if (argc >= 2 && wcscmp(argv[1], L"open") == 0) {
        exit_with_open_error(L"C:\\some dir\\file.dat");
    }
    if (argc >= 2 && wcscmp(argv[1], L"open-unicode") == 0) {
        exit_with_open_error(L"C:\\t\\\u00FC\u540D \U0001F600.txt");
    }
    if (argc >= 2 && wcscmp(argv[1], L"limit") == 0) {
        exit_silently();
    }
    return 100;
}
