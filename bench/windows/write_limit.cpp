// Wine's own cost of the files of a tree, without any decoding: writes the
// entries that `onefile list` names, with their sizes, as the launcher writes
// them (one CreateFileW each, 256 KiB WriteFile calls, parents created once),
// then optionally deletes the directory with the shell (SHFileOperationW),
// with a plain walk of the tree, or the way the launcher does
// (delete_directory_tree, from the launcher's own library).
//
//   write_limit LIST_FILE TARGET_DIR keep|shell|walk|launcher
//
// Prints "write_ns=N delete_ns=N files=N bytes=N". Exit status 0 on success,
// 1 when a step failed (the line then says which), 2 for a usage error.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "target/target.h"
#include "report.h"

namespace {

// What the launcher writes at a time: a decoded chunk of a two-part payload.
// A one-part payload's chunks are four times larger; on the medium tree
// writes of 32 KiB and of 256 KiB took the same time, so that is left out.
constexpr DWORD chunk_size = 262144;
constexpr int expected_argument_count = 4;
constexpr int usage_exit_code = 2;
constexpr int failure_exit_code = 1;
constexpr unsigned char content_byte = 0x5A;

struct entry {
    std::wstring name;
    unsigned long long size;
};

unsigned char chunk[chunk_size];

bool read_whole_file(const wchar_t* path, std::string& text) {
    const HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    LARGE_INTEGER size;
    bool ok = GetFileSizeEx(file, &size) != 0;
    if (ok) {
        text.resize(static_cast<std::size_t>(size.QuadPart));
        DWORD read = 0;
        ok = text.empty() ||
             (ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &read, nullptr) && read == text.size());
    }
    CloseHandle(file);  // read-only handle: nothing to lose on a failing close
    return ok;
}

std::wstring widen(const std::string& text) {
    if (text.empty()) {
        return std::wstring();
    }
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    if (length > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    }
    return wide;
}

// Lines of "SIZE<TAB>NAME"; false on a line of another shape.
bool parse_list(const std::string& text, std::vector<entry>& entries) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty()) {
            continue;
        }
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos || tab == 0) {
            return false;
        }
        char* number_end = nullptr;
        const unsigned long long size = std::strtoull(line.c_str(), &number_end, 10);
        if (number_end != line.c_str() + tab) {
            return false;
        }
        entries.push_back({widen(line.substr(tab + 1)), size});
    }
    return !entries.empty();
}

// Creates every directory above path, from the target directory (the first
// target_length characters) down, that this run has not created yet.
void create_parents(const std::wstring& path, std::size_t target_length, std::unordered_set<std::wstring>& created) {
    for (std::size_t at = path.find(L'\\', target_length); at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
        const std::wstring directory = path.substr(0, at);
        if (created.insert(directory).second) {
            // A failure shows when the file is opened below it.
            CreateDirectoryW(directory.c_str(), nullptr);
        }
    }
}

// Created as the launcher creates them: a new file, replaced only where one
// of that name exists.
HANDLE create_entry(const std::wstring& path) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_NEW, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
        return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr);
    }
    return file;
}

bool write_entry(const std::wstring& path, unsigned long long size) {
    const HANDLE file = create_entry(path);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool ok = true;
    while (ok && size > 0) {
        const DWORD count = size < chunk_size ? static_cast<DWORD>(size) : chunk_size;
        DWORD written = 0;
        ok = WriteFile(file, chunk, count, &written, nullptr) && written == count;
        size -= count;
    }
    CloseHandle(file);  // the launcher ignores this result as well
    return ok;
}

bool delete_with_shell(const std::wstring& directory) {
    std::wstring from = directory;
    from.push_back(L'\0');  // the list of names ends with a second NUL
    SHFILEOPSTRUCTW operation = {};
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.c_str();
    operation.pTo = L"";
    operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
    operation.lpszProgressTitle = L"";
    return SHFileOperationW(&operation) == 0;
}

bool delete_walk(const std::wstring& directory) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool ok = true;
    do {
        if (std::wcscmp(found.cFileName, L".") == 0 || std::wcscmp(found.cFileName, L"..") == 0) {
            continue;
        }
        const std::wstring path = directory + L"\\" + found.cFileName;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            ok = delete_walk(path) && ok;
        } else {
            ok = DeleteFileW(path.c_str()) && ok;
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);  // a search handle holds nothing that the removal below needs
    return RemoveDirectoryW(directory.c_str()) && ok;
}

bool directory_exists(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) {
    const std::wstring mode = __argc == expected_argument_count ? __wargv[3] : L"";
    if (mode != L"keep" && mode != L"shell" && mode != L"walk" && mode != L"launcher") {
        report("usage: write_limit LIST_FILE TARGET_DIR keep|shell|walk|launcher\n");
        return usage_exit_code;
    }
    std::string list_text;
    std::vector<entry> entries;
    if (!read_whole_file(__wargv[1], list_text) || !parse_list(list_text, entries)) {
        report("failed=list\n");
        return failure_exit_code;
    }
    std::memset(chunk, content_byte, sizeof(chunk));
    const std::wstring target = __wargv[2];

    const unsigned long long write_start = now_nanoseconds();
    std::unordered_set<std::wstring> created;
    unsigned long long bytes = 0;
    for (const entry& item : entries) {
        const std::wstring path = target + L"\\" + item.name;
        create_parents(path, target.size(), created);
        if (!write_entry(path, item.size)) {
            report("failed=write\n");
            return failure_exit_code;
        }
        bytes += item.size;
    }
    const unsigned long long write_end = now_nanoseconds();

    if (mode == L"shell") {
        delete_with_shell(target);  // judged below by what is left, as the launcher does
    } else if (mode == L"walk") {
        delete_walk(target);
    } else if (mode == L"launcher") {
        delete_directory_tree(target.c_str());
    }
    const unsigned long long delete_end = now_nanoseconds();
    if (mode != L"keep" && directory_exists(target)) {
        report("failed=delete\n");
        return failure_exit_code;
    }
    report("write_ns=%llu delete_ns=%llu files=%llu bytes=%llu\n", write_end - write_start, delete_end - write_end,
           static_cast<unsigned long long>(entries.size()), bytes);
    return 0;
}
