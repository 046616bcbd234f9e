#include "run_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

namespace {

// Reads a pipe to its end on a thread of its own, so that a program that
// fills one pipe while the test reads the other cannot stall.
std::thread collect(HANDLE pipe, std::string& into) {
    return std::thread([pipe, &into] {
        char chunk[4096];
        DWORD got = 0;
        while (ReadFile(pipe, chunk, sizeof(chunk), &got, nullptr) && got > 0) {
            into.append(chunk, got);
        }
        CloseHandle(pipe);
    });
}

}  // namespace

// A case-insensitive map of the current environment with the changes
// applied, turned into the block CreateProcessW takes.
std::wstring environment_block(const std::vector<environment_change>& changes) {
    struct less_ignoring_case {
        bool operator()(const std::wstring& a, const std::wstring& b) const {
            return _wcsicmp(a.c_str(), b.c_str()) < 0;
        }
    };
    std::map<std::wstring, std::wstring, less_ignoring_case> variables;
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
        const wchar_t* equals = wcschr(entry + 1, L'=');  // names of drive variables begin with "="
        if (equals != nullptr) {
            variables[std::wstring(entry, equals)] = equals + 1;
        }
    }
    FreeEnvironmentStringsW(block);
    for (const environment_change& change : changes) {
        if (change.value == nullptr) {
            variables.erase(change.name);
        } else {
            variables[change.name] = change.value;
        }
    }
    std::wstring text;
    for (const auto& [name, value] : variables) {
        text += name + L"=" + value;
        text += L'\0';
    }
    text += L'\0';
    return text;
}

PROCESS_INFORMATION start_with_handles(const std::wstring& command_line, HANDLE input, HANDLE output, HANDLE error,
                                       DWORD creation_flags, wchar_t* environment, const wchar_t* current_directory,
                                       const wchar_t* application) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
    PROCESS_INFORMATION process = {};
    std::wstring mutable_line = command_line;
    if (!CreateProcessW(application, mutable_line.data(), nullptr, nullptr, TRUE, creation_flags, environment,
                        current_directory, &startup, &process)) {
        ADD_FAILURE() << "cannot start program (error " << GetLastError() << ")";
        return {};
    }
    return process;
}

program_result run_program(const std::wstring& command_line, const std::vector<environment_change>& changes,
                           const wchar_t* current_directory, const wchar_t* application) {
    program_result result = {0xFFFFFFFFu, "", ""};
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
    if (!CreatePipe(&out_read, &out_write, &inheritable, 0) || !CreatePipe(&err_read, &err_write, &inheritable, 0)) {
        ADD_FAILURE() << "CreatePipe failed: " << GetLastError();
        return result;
    }
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    HANDLE no_input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                  OPEN_EXISTING, 0, nullptr);

    std::wstring environment = environment_block(changes);
    const PROCESS_INFORMATION process =
        start_with_handles(command_line, no_input, out_write, err_write, CREATE_UNICODE_ENVIRONMENT,
                           environment.data(), current_directory, application);
    const bool started = process.hProcess != nullptr;
    CloseHandle(out_write);
    CloseHandle(err_write);
    CloseHandle(no_input);
    std::thread out_reader = collect(out_read, result.out);
    std::thread err_reader = collect(err_read, result.err);
    if (started) {
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        result.exit_code = code;
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    out_reader.join();
    err_reader.join();
    return result;
}

piped_program start_piped(const std::wstring& command_line) {
    piped_program started;
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    HANDLE input_read = nullptr, output_read = nullptr, output_write = nullptr;
    if (!CreatePipe(&input_read, &started.input, &inheritable, 0) ||
        !CreatePipe(&output_read, &output_write, &inheritable, 0)) {
        ADD_FAILURE() << "CreatePipe failed: " << GetLastError();
        return {};
    }
    SetHandleInformation(started.input, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(output_read, HANDLE_FLAG_INHERIT, 0);
    const PROCESS_INFORMATION process = start_with_handles(command_line, input_read, output_write, output_write);
    CloseHandle(input_read);
    CloseHandle(output_write);
    if (process.hProcess == nullptr) {
        CloseHandle(output_read);
        CloseHandle(started.input);
        return {};
    }
    CloseHandle(process.hThread);
    started.process = process.hProcess;
    started.first_line = read_until(output_read, "\n");
    CloseHandle(output_read);
    return started;
}

std::string read_until(HANDLE pipe, const std::string& marker) {
    std::string said;
    char chunk[4096];
    DWORD got = 0;
    while (said.find(marker) == std::string::npos && ReadFile(pipe, chunk, sizeof(chunk), &got, nullptr) && got > 0) {
        said.append(chunk, got);
    }
    return said;
}

std::vector<std::wstring> directory_names(const std::wstring& directory) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") {
            names.push_back(name);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

std::wstring temporary_directory() {
    wchar_t path[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, path);
    std::wstring text(path, length);
    while (!text.empty() && text.back() == L'\\') {
        text.pop_back();
    }
    return text;
}
