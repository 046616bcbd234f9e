// The packer's calls into Windows, in place of host_posix.cpp: the terminal test
// for progress output, temporary files beside the output, the folder of the
// running packer, and the clean-up when a console event (Ctrl+C, Ctrl+Break,
// closing the console, log-off, shut-down) ends a pack.
//
// Who shares what. Windows delivers a console event by starting a thread of
// its own in the process, which runs console_event_handler while the main
// thread and zstd's compression workers go on. The handler and the main
// thread share the list of temporary files (temporaries.h) under one mutex. The main thread
// holds it while it creates, removes or renames a temporary file, so the
// handler never sees a file that exists but is not listed. The handler takes
// the mutex and never gives it back: it removes what is listed and hands the
// event on to the system's default action, which ends the process, while the
// main thread, at its next temporary file or its final rename, waits for the
// mutex and so can neither create anything new nor put the output in place.
// The main thread may still be writing into a temporary file the handler
// deletes: the packer opens every file it writes with FILE_SHARE_DELETE, so
// the deletion succeeds and the name goes when the process ends and closes
// the file, as unlinking an open file does on POSIX. The compression workers
// touch no file.
#include <windows.h>
#include <bcrypt.h>

#include "packer/files.h"
#include "packer/host.h"
#include "packer/host_windows_hooks.h"
#include "packer/temporaries.h"

namespace {

// The longest path Windows hands out, terminator included.
constexpr DWORD path_capacity = 32768;
constexpr char unique_characters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t unique_length = 6;
// Names already taken are tried again with new characters this many times,
// as mkstemp does, before the folder is given up as full.
constexpr int creation_attempts = 100;

// Six characters that make a temporary name unique, from the system's
// random number generator. Returns false with GetLastError's code set when
// there is none.
bool make_unique_part(std::wstring& part) {
    unsigned char bytes[unique_length];
    const NTSTATUS status = BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
        SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    part.clear();
    for (const unsigned char byte : bytes) {
        part += static_cast<wchar_t>(unique_characters[byte % (sizeof unique_characters - 1)]);
    }
    return true;
}

// Creates a new file under a fresh name; the caller holds the temporaries.
bool create_unique_file(const std::filesystem::path& directory, const char* name_start,
                        std::filesystem::path& file) {
    for (int attempt = 0; attempt < creation_attempts; ++attempt) {
        std::wstring unique;
        if (!make_unique_part(unique)) {
            return false;
        }
        file = directory / (std::filesystem::u8path(name_start).wstring() + unique);
        // Created with the security that a new file in directory inherits,
        // as a file created there afresh gets it.
        const HANDLE created = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (created != INVALID_HANDLE_VALUE) {
            CloseHandle(created);  // nothing was written, so closing cannot lose anything
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) {
            return false;
        }
    }
    SetLastError(ERROR_FILE_EXISTS);
    return false;
}

}  // namespace

BOOL WINAPI console_event_handler(DWORD event) {
    static_cast<void>(event);  // every event ends the process the same way
    remove_temporaries_for_good();
    // Not handled: the next handler, in the end the system's default one,
    // ends the process with the status the event gives it.
    return FALSE;
}

std::filesystem::path support_directory() {
    std::wstring self(path_capacity, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, self.data(), path_capacity);
    if (length == 0 || length >= path_capacity) {
        return {};  // an empty path names files that are then missing, which the caller reports
    }
    self.resize(length);
    return std::filesystem::path(self).parent_path();
}

bool standard_error_is_terminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool make_temporary_file(const std::filesystem::path& directory, const char* name_start, std::filesystem::path& file,
                         std::string& error) {
    const std::unique_lock<std::mutex> hold = hold_temporaries();
    if (!create_unique_file(directory, name_start, file)) {
        error = describe_failure(directory, last_error_reason("cannot create a temporary file"));
        return false;
    }
    note_temporary(file);
    return true;
}

bool rename_temporary(const std::filesystem::path& file, const std::filesystem::path& target,
                      std::error_code& failure) {
    const std::unique_lock<std::mutex> hold = hold_temporaries();
    if (MoveFileExW(file.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) == 0) {
        failure = std::error_code(static_cast<int>(GetLastError()), std::system_category());
        return false;
    }
    forget_temporary(file);
    return true;
}

bool watch_for_interruption(std::string& reason) {
    if (SetConsoleCtrlHandler(console_event_handler, TRUE) == 0) {
        reason = last_error_reason("cannot watch for interruption");
        return false;
    }
    return true;
}
