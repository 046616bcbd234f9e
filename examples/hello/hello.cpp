// The example application's main module: it tells what it was given.
#include <windows.h>

#include <cstdio>
#include <string>

#include "greeting.h"

namespace {

void show_variable(const wchar_t* name) {
    wchar_t value[32768];
    const DWORD length = GetEnvironmentVariableW(name, value, sizeof(value) / sizeof(value[0]));
    // A result of 0 covers a missing variable and an empty one alike; 32768 or more is the size
    // needed when the value did not fit, so value is not printed then.
    std::wprintf(L"  %ls = %ls\n", name, (length == 0 || length >= sizeof(value) / sizeof(value[0])) ? L"(unset)" : value);
}

// Lists the files below directory, one per line, relative to root.
void show_files(const std::wstring& directory, const std::wstring& prefix) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        const std::wstring name = found.cFileName;
        // Following these two would recurse without end; continue still goes through FindNextFileW
        // in the loop condition.
        if (name == L"." || name == L"..") {
            continue;
        }
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // The prefix grows with the depth: a.txt in sub, found from the root, prints as
            // sub\a.txt.
            show_files(directory + L"\\" + name, prefix + name + L"\\");
        } else {
            std::wprintf(L"  %ls%ls (%lu bytes)\n", prefix.c_str(), name.c_str(), found.nFileSizeLow);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

}  // namespace

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t** argv, const wchar_t* module_path) {
    std::wprintf(L"%ls\n", greeting());
    std::wprintf(L"arguments (%d):\n", argc);
    for (int i = 0; i < argc; ++i) {
        std::wprintf(L"  [%d] <%ls>\n", i, argv[i]);
    }
    std::wprintf(L"main module: %ls\n", module_path);
    std::wprintf(L"hand-over variables:\n");
    show_variable(L"TIRGOS_ONEFILE_DIRECTORY");
    show_variable(L"TIRGOS_ORIGINAL_ARGV0");
    show_variable(L"TIRGOS_ONEFILE_PARENT");
    std::wstring directory = module_path;
    // C:\app\main.dll becomes C:\app, without the backslash that show_files adds itself;
    // module_path must contain one.
    directory.resize(directory.find_last_of(L'\\'));
    std::wprintf(L"files beside it:\n");
    show_files(directory, L"");
    // Redirected output is buffered, so it is written out before the caller takes over.
    std::fflush(stdout);
    // The count without argument 0: argc 3 returns 2.
    return argc - 1;
}
