// A stand-in for a child or for another program that the clean-up meets: it
// runs until its standard input ends, then exits with the given code. With a
// file named, it holds that file open meanwhile without delete sharing, as a
// program that keeps a file of the application open would; a file named
// *.dll it loads instead, as a program running from the application's folder
// has its modules loaded. It writes "ready" to standard output once it holds
// what it was asked to hold.
//
// usage: input_waiter EXIT_CODE [FILE]
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

constexpr int usage_status = 100;
constexpr int open_failed_status = 101;

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2 || argc > 3) {
        return usage_status;
    }
    HANDLE held = INVALID_HANDLE_VALUE;
    const std::size_t length = argc == 3 ? std::wcslen(argv[2]) : 0;
    if (length > 4 && _wcsicmp(argv[2] + length - 4, L".dll") == 0) {
        // Held until the process ends.
        if (LoadLibraryW(argv[2]) == nullptr) {
            return open_failed_status;
        }
    } else if (argc == 3) {
        held = CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
        if (held == INVALID_HANDLE_VALUE) {
            return open_failed_status;
        }
    }
    std::puts("ready");
    std::fflush(stdout);
    char ignored[256];
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), ignored, sizeof(ignored), &got, nullptr) && got > 0) {
    }
    if (held != INVALID_HANDLE_VALUE) {
        CloseHandle(held);
    }
    return static_cast<int>(std::wcstol(argv[1], nullptr, 10));
}
