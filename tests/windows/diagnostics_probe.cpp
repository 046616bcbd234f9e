// Calls one error exit, chosen by the arguments, so that a test can see the
// exact output and exit status of each.
//
// usage: diagnostics_probe [cleanup | cleanup-that-exits] message | system CODE | spec | open | open-unicode | limit
//   cleanup hands over a clean-up that writes "cleaned up" to standard error;
//   cleanup-that-exits one that does so and then stops at a limit itself.
#include <cstdio>
#include <cwchar>

#include "diagnostics/diagnostics.h"

namespace {

void note_cleanup() {
    std::fputs("cleaned up\n", stderr);
}

void note_cleanup_and_exit() {
    note_cleanup();
    exit_silently();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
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
    if (argc >= 2 && wcscmp(argv[1], L"spec") == 0) {
        exit_with_spec_error(L"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}");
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
