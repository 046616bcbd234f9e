// Starting a Windows program from a test and collecting what it did.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

struct program_result {
    std::uint32_t exit_code;  // all 32 bits, as a Windows parent sees them
    std::string out;          // standard output, bytes as written
    std::string err;          // standard error, bytes as written
};

struct environment_change {
    std::wstring name;
    const wchar_t* value;  // nullptr removes the variable
};

// The current environment with the changes applied, as the block that
// CreateProcessW takes with CREATE_UNICODE_ENVIRONMENT.
std::wstring environment_block(const std::vector<environment_change>& changes);

// Starts command_line (program path first, unless application names the
// program apart) with the given inheritable handles as its standard input,
// output and error. Returns its process information, or fails the current
// test and returns an empty one.
PROCESS_INFORMATION start_with_handles(const std::wstring& command_line, HANDLE input, HANDLE output, HANDLE error,
                                       DWORD creation_flags = 0, wchar_t* environment = nullptr,
                                       const wchar_t* current_directory = nullptr,
                                       const wchar_t* application = nullptr);

// Runs command_line (program path first, quoted as needed, unless
// application names the program apart) with standard output and error
// captured through pipes and standard input empty, after applying the
// environment changes to a copy of this process's environment. Fails the
// current test and returns exit code 0xFFFFFFFF when it cannot start.
program_result run_program(const std::wstring& command_line,
                           const std::vector<environment_change>& changes = {},
                           const wchar_t* current_directory = nullptr, const wchar_t* application = nullptr);

// Reads from pipe until what was read holds marker, or the pipe ends or
// fails; returns all that was read.
std::string read_until(HANDLE pipe, const std::string& marker);

// A helper program started with pipes, and the write end of its standard
// input, which it reads until it ends.
struct piped_program {
    HANDLE process = nullptr;
    HANDLE input = nullptr;
    std::string first_line;  // what it wrote first, up to its first "\n"
};

// Starts command_line with a pipe as its standard input and one as its
// standard output and error, and reads its first line, by which such a
// program says it is under way. Only the program's ends are inherited: a
// copy of the input's write end in it would keep its input from ever
// ending. Fails the current test and returns an empty one when it cannot
// start.
piped_program start_piped(const std::wstring& command_line);

// The names in a directory, without "." and "..", sorted.
std::vector<std::wstring> directory_names(const std::wstring& directory);

// The temporary directory as this process sees it, without a trailing "\".
std::wstring temporary_directory();
