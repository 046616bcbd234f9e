// The file helpers that need Win32 calls or know Windows names: opening
// without following a final link, only regular files, exclusive creation,
// 64-bit seeks, Windows' text for a failure, and names as the UTF-16 that
// Windows keeps them in. Files are opened with CreateFileW from the path's own
// UTF-16 and then handed to the C library, so that the rest of the packer
// reads and writes them as on every host.
#include <windows.h>
#include <winternl.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "packer/files.h"
#include "packer/names.h"

namespace {

// The longest path Windows hands out, terminator included.
constexpr DWORD path_capacity = 32768;

// Windows' text for code, without the full stop and line break that
// FormatMessageW ends it with, so that it reads like the C library's.
std::string system_text(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0) {
        return "error " + std::to_string(code);
    }
    std::u16string text(buffer, buffer + length);
    LocalFree(buffer);  // nothing to do if it fails; the text is copied
    while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r' || text.back() == u' ' ||
                             text.back() == u'.')) {
        text.pop_back();
    }
    return utf16_to_display(text);
}

// Hands an open handle over to the C library; on failure the handle is
// closed and errno holds the reason.
bool adopt_handle(HANDLE file, int flags, const char* mode, owned_file& handle) {
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), flags);
    if (descriptor < 0) {
        CloseHandle(file);  // the failure being reported is the adoption's
        return false;
    }
    handle.reset(_fdopen(descriptor, mode));
    if (!handle) {
        const int reason = errno;
        _close(descriptor);  // closes the handle too
        errno = reason;
        return false;
    }
    return true;
}

// Whether a handle opened with FILE_FLAG_OPEN_REPARSE_POINT is a symbolic
// link or junction itself: a reparse point whose tag names another file.
bool is_name_surrogate(HANDLE file, DWORD attributes) {
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) != 0 &&
           IsReparseTagNameSurrogate(tag.ReparseTag);
}

// Why an open handle cannot be read as a regular file; empty when it can.
std::string refusal(HANDLE file, final_link links, BY_HANDLE_FILE_INFORMATION& information) {
    if (GetFileType(file) != FILE_TYPE_DISK) {
        return "not a regular file";
    }
    if (GetFileInformationByHandle(file, &information) == 0) {
        return last_error_reason("cannot read");
    }
    if (links == final_link::refuse && is_name_surrogate(file, information.dwFileAttributes)) {
        return "is a symbolic link";
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        // The reason reading it would give on POSIX.
        return std::string("cannot read: ") + std::strerror(EISDIR);
    }
    return "";
}

// Opens file for writing with CreateFileW's disposition; reason as
// open_for_writing gives it. Deletion is shared so that an interrupted pack
// can remove a temporary file while it is being written (see
// host_windows.cpp).
bool open_to_write(const std::filesystem::path& file, DWORD disposition, owned_file& handle, std::string& reason) {
    const HANDLE opened = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        reason = last_error_reason("cannot write");
        return false;
    }
    if (!adopt_handle(opened, _O_WRONLY | _O_BINARY, "wb", handle)) {
        reason = errno_reason("cannot write");
        return false;
    }
    return true;
}

// A final path without the \\?\ form that GetFinalPathNameByHandleW gives it
// in, so that every path resolved compares in one form, whether or not its
// last part exists.
std::wstring plain_form(const std::wstring& name) {
    static const std::wstring unc_prefix = L"\\\\?\\UNC\\";
    static const std::wstring local_prefix = L"\\\\?\\";
    if (name.compare(0, unc_prefix.size(), unc_prefix) == 0) {
        return L"\\\\" + name.substr(unc_prefix.size());
    }
    if (name.compare(0, local_prefix.size(), local_prefix) == 0) {
        return name.substr(local_prefix.size());
    }
    return name;
}

// Opens an existing file or folder to ask about it: no access asked for, so
// that nothing is refused for its permissions; backup semantics open a
// folder too.
HANDLE open_to_inspect(const wchar_t* path) {
    return CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Whether two open handles reach the same file: the same volume and the
// same file index on it.
bool same_file(HANDLE one, HANDLE other) {
    BY_HANDLE_FILE_INFORMATION a = {};
    BY_HANDLE_FILE_INFORMATION b = {};
    return GetFileInformationByHandle(one, &a) != 0 && GetFileInformationByHandle(other, &b) != 0 &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// The name the object manager holds for an open file, where it is a DOS
// path ("\??\C:\..."), in the \\?\ form; only when that path reaches the
// very file of the handle. Wine's GetFinalPathNameByHandleW fails for a
// name past MAX_PATH, which it keeps whole here.
bool object_name(HANDLE file, std::wstring& name) {
    static const std::wstring dos_device_prefix = L"\\??\\";
    constexpr ULONG buffer_size = sizeof(UNICODE_STRING) + path_capacity * sizeof(wchar_t);
    std::vector<unsigned char> buffer(buffer_size);
    ULONG needed = 0;
    if (!NT_SUCCESS(NtQueryObject(file, ObjectNameInformation, buffer.data(), buffer_size, &needed))) {
        return false;
    }
    const auto* const text = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
    const std::wstring found(text->Buffer, text->Length / sizeof(wchar_t));
    if (found.compare(0, dos_device_prefix.size(), dos_device_prefix) != 0) {
        return false;
    }
    name = L"\\\\?\\" + found.substr(dos_device_prefix.size());
    const HANDLE again = open_to_inspect(name.c_str());
    if (again == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool same = same_file(file, again);
    CloseHandle(again);  // only read from
    return same;
}

// The name of an existing file or folder as the file system gives it, links
// resolved. Returns false when it cannot be opened or named.
bool final_name(const std::filesystem::path& path, std::filesystem::path& final) {
    const HANDLE opened = open_to_inspect(path.c_str());
    if (opened == INVALID_HANDLE_VALUE) {
        return false;
    }
    std::wstring name(path_capacity, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(opened, name.data(), path_capacity, FILE_NAME_NORMALIZED);
    // The reason a caller reports is the final name's, not the fallback's.
    const DWORD error = GetLastError();
    bool named = length != 0 && length < path_capacity;
    if (named) {
        name.resize(length);
    } else {
        named = object_name(opened, name);
    }
    CloseHandle(opened);  // only read from
    if (!named) {
        SetLastError(error);
        return false;
    }
    final = plain_form(name);
    return true;
}

}  // namespace

std::filesystem::path resolved_path(const std::filesystem::path& path, std::error_code& failure) {
    std::filesystem::path existing = std::filesystem::absolute(path, failure);
    std::filesystem::path rest;
    std::filesystem::path final;
    while (!failure && !final_name(existing, final)) {
        if (!existing.has_relative_path()) {
            failure = std::error_code(static_cast<int>(GetLastError()), std::system_category());
            break;
        }
        rest = rest.empty() ? existing.filename() : existing.filename() / rest;
        existing = existing.parent_path();
    }
    // Not final / rest when rest is empty, which would add a separator.
    return failure ? std::filesystem::path() : rest.empty() ? final : final / rest;
}

std::filesystem::path final_path(const std::filesystem::path& path, std::error_code& failure) {
    std::filesystem::path final;
    failure.clear();
    if (!final_name(path, final)) {
        failure = std::error_code(static_cast<int>(GetLastError()), std::system_category());
    }
    return final;
}

std::string path_text(const std::filesystem::path& path) {
    const std::wstring& units = path.native();
    return utf16_to_display(std::u16string(units.begin(), units.end()));
}

bool file_name_units(const std::filesystem::path& name, std::u16string& units, std::string& reason) {
    const std::wstring& native = name.native();
    units.assign(native.begin(), native.end());
    std::string ignored;  // only whether it converts matters here
    if (!utf16_to_utf8(units, ignored)) {
        reason = "name is not valid UTF-16";
        return false;
    }
    return true;
}

std::string last_error_reason(const char* what) {
    const DWORD code = GetLastError();
    return std::string(what) + ": " + system_text(code);
}

bool open_regular_file(const std::filesystem::path& file, final_link links, owned_file& handle, std::uint64_t& size,
                       std::string& error) {
    handle.reset();
    // Backup semantics open a directory too, so that it is told apart from a
    // file that cannot be read. Opening never waits: a named pipe without a
    // free instance fails at once, and a device opens and is then refused.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (links == final_link::refuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    // Shared for everything, so that the packer disturbs no other program;
    // a file that changes meanwhile is caught by its size.
    const HANDLE opened = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, flags, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        error = describe_failure(file, last_error_reason("cannot read"));
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information = {};
    const std::string reason = refusal(opened, links, information);
    if (!reason.empty()) {
        CloseHandle(opened);  // refused either way
        error = describe_failure(file, reason);
        return false;
    }
    if (!adopt_handle(opened, _O_RDONLY | _O_BINARY, "rb", handle)) {
        error = describe_failure(file, errno_reason("cannot read"));
        return false;
    }
    size = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    return true;
}

bool create_new_file(const std::filesystem::path& file, owned_file& handle, std::string& error) {
    // CREATE_NEW fails for any name that exists, a link included.
    if (!open_to_write(file, CREATE_NEW, handle, error)) {
        error = describe_failure(file, error);
        return false;
    }
    return true;
}

bool open_for_writing(const std::filesystem::path& file, owned_file& handle, std::string& reason) {
    return open_to_write(file, CREATE_ALWAYS, handle, reason);
}

bool seek_to(std::FILE* file, std::uint64_t offset) {
    return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
}
