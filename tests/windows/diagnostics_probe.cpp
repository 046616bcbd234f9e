// Calls one error exit, chosen by the arguments, so that a test can see the
// exact output and exit status of each.
//
// usage: diagnostics_probe message | system CODE | spec | open | limit
#include <cwchar>

#include "diagnostics/diagnostics.h"

int wmain(int argc, wchar_t** argv) {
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
    if (argc >= 2 && wcscmp(argv[1], L"limit") == 0) {
        exit_at_limit();
    }
    return 100;
}
