#include "run_support.h"

#include <gtest/gtest.h>

std::string utf8(const std::wstring& text) {
    std::string converted(text.size() * 4 + 1, '\0');
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, converted.data(),
                                           static_cast<int>(converted.size()), nullptr, nullptr);
    converted.resize(length > 0 ? length - 1 : 0);
    return converted;
}

std::wstring from_utf8(const std::string& text) {
    std::wstring converted(text.size() + 1, L'\0');
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, converted.data(),
                                           static_cast<int>(converted.size()));
    converted.resize(length > 0 ? length - 1 : 0);
    return converted;
}

namespace {

using path_form_function = DWORD(WINAPI*)(const wchar_t*, wchar_t*, DWORD);

// The form the system gives path; a failure fails the test and gives "".
std::wstring system_form(path_form_function convert, const std::wstring& path) {
    wchar_t form[MAX_PATH];
    const DWORD length = convert(path.c_str(), form, MAX_PATH);
    EXPECT_GT(length, 0u) << utf8(path);
    EXPECT_LT(length, static_cast<DWORD>(MAX_PATH)) << utf8(path);
    return length > 0 && length < MAX_PATH ? form : L"";
}

}  // namespace

std::wstring system_short_form(const std::wstring& path) {
    return system_form(GetShortPathNameW, path);
}

std::wstring system_long_form(const std::wstring& path) {
    return system_form(GetLongPathNameW, path);
}

std::wstring command_interpreter() {
    wchar_t system_directory[MAX_PATH];
    const DWORD length = GetSystemDirectoryW(system_directory, MAX_PATH);
    EXPECT_GT(length, 0u);
    EXPECT_LT(length, static_cast<DWORD>(MAX_PATH));
    return std::wstring(system_directory) + L"\\cmd.exe";
}

DWORD ended_process_id() {
    std::wstring command = L"\"" + command_interpreter() + L"\" /c exit";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &info)) {
        ADD_FAILURE() << "cannot start the command interpreter: " << GetLastError();
        return 0;
    }
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return info.dwProcessId;
}
