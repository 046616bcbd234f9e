// The end-to-end tests' application, as a main module (probe.cpp) and as a
// program of its own (probe_program.cpp): it reports on standard output, as
// "key=value" lines between "begin" and "end", everything the launcher
// handed it and whether shell32 is loaded in its process, writes one line to
// standard error, and then does what its PROBE_ variables ask:
//   PROBE_RELAUNCH=<exe>  deletes data\marker.txt from its own directory, then
//                         starts <exe> with the argument "inner" and the same
//                         handles and environment (without PROBE_RELAUNCH),
//                         waits, and reports "relaunch_exit=<code>";
//   PROBE_DEEP_FOLDER=1   makes, in its own directory, folders whose path is
//                         past MAX_PATH, with a read-only file at the bottom;
//   PROBE_START=<exe>     starts <exe> with the argument "late" and the same
//                         handles and environment (without PROBE_START),
//                         waits until that probe has started, and returns
//                         without waiting for it to end; a probe started with
//                         "late" says it has started, then waits a second
//                         before it reports, so that it reports after the run
//                         that started it has ended;
//   PROBE_LOAD=<name>     loads a DLL with a plain LoadLibraryW, as an
//                         application loads a plugin: a name with a \ below
//                         its own directory, a bare name wherever the system
//                         looks; reports "load=ok" and "loaded_from=<path>",
//                         or "load=error <code>";
//   PROBE_IGNORE_CTRL_C=1 ignores Ctrl+C from the start, as an interpreter
//                         that catches it does;
//   PROBE_STDIN=1         reads its standard input to its end and reports it
//                         as "stdin=<text>";
//   PROBE_SLEEP_MS=<n>    sleeps n milliseconds before it returns;
//   PROBE_EXIT_CODE=<n>   returns n (decimal or 0x hexadecimal), else 0.
#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <string>

#include "probe_output.h"
#include "probe_run.h"

namespace {

constexpr DWORD variable_capacity = 32768;

void report(const std::wstring& key, const std::wstring& value) {
    probe_write(STD_OUTPUT_HANDLE, (key + L"=" + value + L"\n").c_str());
}

// Reports the variable when it holds a value; a missing or empty one is left
// out, as the launcher treats both alike.
std::wstring variable(const wchar_t* name) {
    std::wstring value(variable_capacity, L'\0');
    const DWORD length = GetEnvironmentVariableW(name, value.data(), variable_capacity);
    value.resize(length < variable_capacity ? length : 0);
    return value;
}

void report_variable(const wchar_t* name) {
    const std::wstring value = variable(name);
    if (!value.empty()) {
        report(name, value);
    }
}

// Every file below directory, as "file=<path relative to the main module's
// directory>".
void report_files(const std::wstring& directory, const std::wstring& prefix) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") {
            continue;
        }
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            report_files(directory + L"\\" + name, prefix + name + L"\\");
        } else {
            report(L"file", prefix + name);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// Starts executable with the argument and this process's handles and
// environment; returns its process information, or empty when it failed.
PROCESS_INFORMATION start_again(const std::wstring& executable, const wchar_t* argument) {
    std::wstring command = L"\"" + executable + L"\" " + argument;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(executable.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        return {};
    }
    return process;
}

DWORD relaunch(const std::wstring& executable, const std::wstring& own_directory) {
    DeleteFileW((own_directory + L"\\data\\marker.txt").c_str());
    SetEnvironmentVariableW(L"PROBE_RELAUNCH", nullptr);
    const PROCESS_INFORMATION process = start_again(executable, L"inner");
    if (process.hProcess == nullptr) {
        return GetLastError();
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}


// Two folders of 200 characters each below the module's directory, and a
// read-only file in the deeper one: what the clean-up must still remove.
void make_deep_folder(const std::wstring& own_directory) {
    const std::wstring outer = L"\\\\?\\" + own_directory + L"\\" + std::wstring(200, L'o');
    const std::wstring inner = outer + L"\\" + std::wstring(200, L'i');
    CreateDirectoryW(outer.c_str(), nullptr);
    CreateDirectoryW(inner.c_str(), nullptr);
    const HANDLE file = CreateFileW((inner + L"\\deep.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_READONLY, nullptr);
    report(L"deep_folder", file != INVALID_HANDLE_VALUE ? L"made" : L"failed");
    CloseHandle(file);
}

// Standard input to its end, as UTF-8 text.
std::wstring read_standard_input() {
    std::string bytes;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof(buffer), &read, nullptr) && read > 0) {
        bytes.append(buffer, read);
    }
    std::wstring text(bytes.size(), L'\0');
    text.resize(MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(),
                                    static_cast<int>(text.size())));
    return text;
}

}  // namespace

int run_probe(int argc, wchar_t** argv, const wchar_t* module_path) {
    if (!variable(L"PROBE_IGNORE_CTRL_C").empty()) {
        SetConsoleCtrlHandler(nullptr, TRUE);
    }
    constexpr DWORD late_delay_ms = 1000;
    if (argc > 1 && std::wstring(argv[1]) == L"late") {
        const HANDLE started = OpenEventW(EVENT_MODIFY_STATE, FALSE, variable(L"PROBE_LATE_EVENT").c_str());
        if (started != nullptr) {
            SetEvent(started);
            CloseHandle(started);
        }
        Sleep(late_delay_ms);
    }
    probe_write(STD_OUTPUT_HANDLE, L"begin\n");
    report(L"argc", std::to_wstring(argc));
    for (int i = 0; i < argc; ++i) {
        report(L"argv[" + std::to_wstring(i) + L"]", argv[i]);
    }
    report(L"module", module_path);
    report(L"pid", std::to_wstring(GetCurrentProcessId()));
    const std::wstring own_directory = std::wstring(module_path).substr(0, std::wstring(module_path).rfind(L'\\'));
    wchar_t current_directory[MAX_PATH];
    const DWORD length = GetCurrentDirectoryW(MAX_PATH, current_directory);
    report(L"cwd", length > 0 && length < MAX_PATH ? current_directory : L"");
    report(L"shell32", GetModuleHandleW(L"shell32.dll") != nullptr ? L"loaded" : L"absent");
    const wchar_t* const handed_over[] = {
        L"TIRGOS_ONEFILE_PARENT", L"TIRGOS_ONEFILE_START",     L"TIRGOS_ONEFILE_TIME_US",
        L"TIRGOS_ONEFILE_RANDOM", L"TIRGOS_ONEFILE_DIRECTORY", L"TIRGOS_ORIGINAL_ARGV0",
        L"TIRGOS_ONEFILE_TARGET", L"TIRGOS_ONEFILE_RELEASE",
    };
    for (const wchar_t* name : handed_over) {
        report_variable(name);
        // The C runtime's own copy, which it took when the process started.
        const wchar_t* const in_runtime = _wgetenv(name);
        if (in_runtime != nullptr && *in_runtime != L'\0') {
            report(std::wstring(L"runtime ") + name, in_runtime);
        }
    }
    report_files(own_directory, L"");
    probe_write(STD_OUTPUT_HANDLE, L"end\n");
    probe_write(STD_ERROR_HANDLE, L"probe standard error\n");

    const std::wstring relaunch_executable = variable(L"PROBE_RELAUNCH");
    if (!relaunch_executable.empty()) {
        report(L"relaunch_exit", std::to_wstring(relaunch(relaunch_executable, own_directory)));
    }
    if (!variable(L"PROBE_DEEP_FOLDER").empty()) {
        make_deep_folder(own_directory);
    }
    const std::wstring start_executable = variable(L"PROBE_START");
    if (!start_executable.empty()) {
        constexpr DWORD start_timeout_ms = 10000;
        SetEnvironmentVariableW(L"PROBE_START", nullptr);
        const std::wstring event_name = L"probe_late_" + std::to_wstring(GetCurrentProcessId());
        const HANDLE started = CreateEventW(nullptr, TRUE, FALSE, event_name.c_str());
        SetEnvironmentVariableW(L"PROBE_LATE_EVENT", event_name.c_str());
        const PROCESS_INFORMATION process = start_again(start_executable, L"late");
        const bool up = process.hProcess != nullptr && started != nullptr &&
                        WaitForSingleObject(started, start_timeout_ms) == WAIT_OBJECT_0;
        report(L"started", up ? L"yes" : L"no");
        if (started != nullptr) {
            CloseHandle(started);
        }
        if (process.hProcess != nullptr) {
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
    }
    const std::wstring load = variable(L"PROBE_LOAD");
    if (!load.empty()) {
        const std::wstring name = load.find(L'\\') == std::wstring::npos ? load : own_directory + L"\\" + load;
        const HMODULE loaded = LoadLibraryW(name.c_str());
        report(L"load", loaded != nullptr ? L"ok" : L"error " + std::to_wstring(GetLastError()));
        wchar_t loaded_from[MAX_PATH];
        if (loaded != nullptr && GetModuleFileNameW(loaded, loaded_from, MAX_PATH) > 0) {
            report(L"loaded_from", loaded_from);
        }
    }
    if (!variable(L"PROBE_STDIN").empty()) {
        report(L"stdin", read_standard_input());
    }
    const std::wstring sleep = variable(L"PROBE_SLEEP_MS");
    if (!sleep.empty()) {
        Sleep(static_cast<DWORD>(std::wcstoul(sleep.c_str(), nullptr, 10)));
    }
    const std::wstring exit_code = variable(L"PROBE_EXIT_CODE");
    return exit_code.empty() ? 0 : static_cast<int>(std::wcstoul(exit_code.c_str(), nullptr, 0));
}
