#include "links.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

std::string narrow_path(const std::wstring& path) {
    return std::string(path.begin(), path.end());
}

// A Linux path as one argument of a command line that Wine splits.
std::string quoted(const std::string& path) {
    return "\"" + path + "\"";
}

bool exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

std::string unix_path(const std::wstring& path) {
    using unix_name_function = char*(CDECL*)(const wchar_t*);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const auto function = reinterpret_cast<unix_name_function>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel, "wine_get_unix_file_name")));
    if (function == nullptr) {
        return {};
    }
    char* const name = function(path.c_str());
    if (name == nullptr) {
        return {};
    }
    std::string result = name;
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

void start_unix(const std::string& command_line) {
    std::wstring command(command_line.begin(), command_line.end());
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &process))
        << command_line;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

bool becomes_true(const std::function<bool()>& condition) {
    constexpr int checks = 1000;
    for (int check = 0; check < checks; ++check) {
        if (condition()) {
            return true;
        }
        Sleep(10);
    }
    return condition();
}

void make_link(const std::wstring& link, const std::wstring& target, bool directory) {
    const DWORD flags =
        SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
    if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) || !exists(link)) {
        const std::string unix_link = unix_path(link);
        const std::string unix_target = unix_path(target);
        ASSERT_FALSE(unix_link.empty() || unix_target.empty()) << "no way to make a link here";
        start_unix("Z:\\bin\\ln -s " + quoted(unix_target) + " " + quoted(unix_link));
    }
    ASSERT_TRUE(becomes_true([&] { return exists(link); })) << "link not made: " << narrow_path(link);
}

void remove_link(const std::wstring& link, bool directory) {
    const std::string unix_link = unix_path(link);
    if (!unix_link.empty()) {
        start_unix("Z:\\bin\\rm -f " + quoted(unix_link));
    } else if (directory) {
        RemoveDirectoryW(link.c_str());
    } else {
        DeleteFileW(link.c_str());
    }
    ASSERT_TRUE(becomes_true([&] { return !exists(link); })) << "link not removed: " << narrow_path(link);
}
