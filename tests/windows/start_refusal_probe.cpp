// Starts a program or loads a main module whose start the system refuses
// with a given code, through the launcher's own start, and so ends as a
// refused run ends (tests/windows/start_refusal_tests.cpp reads what it
// says):
//   start_refusal_probe start CODE   starts C:\apps\tool\tool.exe
//   start_refusal_probe load CODE    loads C:\apps\main\app.dll
#include <windows.h>

#include <cwchar>

#include "child/child.h"
#include "child/child_hooks.h"
#include "launcher/launcher.h"
#include "launcher/launcher_hooks.h"

namespace {

DWORD refusal = 0;

BOOL refuse_process(const wchar_t*, wchar_t*, SECURITY_ATTRIBUTES*, SECURITY_ATTRIBUTES*, BOOL, DWORD, void*,
                    const wchar_t*, STARTUPINFOW*, PROCESS_INFORMATION*) {
    SetLastError(refusal);
    return FALSE;
}

HMODULE refuse_module(const wchar_t*, HANDLE, DWORD) {
    SetLastError(refusal);
    return nullptr;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        return 64;
    }
    refusal = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 0));
    if (std::wcscmp(argv[1], L"start") == 0) {
        current_child_hooks.create_process = refuse_process;
        start_program(L"C:\\apps\\tool\\tool.exe", L"C:\\apps\\tool.exe", nullptr);
    } else if (std::wcscmp(argv[1], L"load") == 0) {
        current_launcher_hooks.load_main_module = refuse_module;
        start_main_module(L"C:\\apps\\main\\app.dll", L"C:\\apps\\main", 0, nullptr);
    }
    return 65;
}
