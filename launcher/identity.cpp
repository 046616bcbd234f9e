// The launcher's knowledge of its own executable, and the check whether a
// parent run of the very same executable file started this process.
#include <windows.h>
#include <psapi.h>

#include <cerrno>
#include <cstdlib>
#include <cwchar>

#include "diagnostics/diagnostics.h"
#include "launcher.h"

namespace {

// Filled on first request; a first code unit of zero means not yet known.
wchar_t resolved_executable_path[executable_path_capacity];
wchar_t plain_executable_path[executable_path_capacity];

// "\\?\" and a drive letter come before the colon of a long drive path.
constexpr std::size_t long_drive_colon_index = 5;
constexpr std::size_t unc_prefix_length = 2;

using final_path_function = DWORD(WINAPI*)(HANDLE, wchar_t*, DWORD, DWORD);

// GetFinalPathNameByHandleW, looked up on every call because it is not part
// of every system the launcher may start on; null when kernel32 lacks it.
final_path_function find_final_path_function() {
    HMODULE kernel = GetModuleHandleA("Kernel32.dll");
    if (kernel == nullptr) {
        return nullptr;
    }
    FARPROC address = GetProcAddress(kernel, "GetFinalPathNameByHandleW");
    // Through the generic function pointer type, which converts to any other
    // without a cast-function-type warning.
    return reinterpret_cast<final_path_function>(reinterpret_cast<void (*)()>(address));
}

// Replaces the first `removed` code units of path by `replacement`
// (replacement_length code units, not more than removed), moving the rest
// and its terminator forward.
void replace_prefix(wchar_t* path, std::size_t removed, const wchar_t* replacement,
                    std::size_t replacement_length) {
    const std::size_t rest = std::wcslen(path + removed) + 1;
    std::wmemcpy(path, replacement, replacement_length);
    std::wmemmove(path + replacement_length, path + removed, rest);
}

// Stops the run unless path is terminated within its capacity, so that no
// later step reads past the buffer.
void require_terminated(const wchar_t* path, std::size_t capacity) {
    if (wcsnlen(path, capacity) >= capacity) {
        exit_silently();
    }
}

// Fills cache with the module file name of the running executable, as
// pathspec keeps it (executable_module_name); an empty cache when the
// system cannot give it whole.
void read_module_file_name(wchar_t* cache) {
    const wchar_t* const name = executable_module_name();
    if (name == nullptr || !copy_text(cache, executable_path_capacity, name)) {
        cache[0] = L'\0';
    }
}

}  // namespace

void shorten_directory_part(wchar_t* path, std::size_t capacity) {
    require_terminated(path, capacity);
    wchar_t* const separator = std::wcsrchr(path, L'\\');
    wchar_t* file_name = nullptr;
    if (separator != nullptr) {
        file_name = _wcsdup(separator + 1);
        if (file_name == nullptr) {
            exit_silently();
        }
        *separator = L'\0';
    }

    // 0 means no short form can be had (the directory may not exist): the
    // directory part then stays as it is.
    const DWORD needed = GetShortPathNameW(path, nullptr, 0);
    if (needed > 0) {
        // One unit more than announced, so that the text stays terminated
        // even when the system fills every unit it was given.
        auto* short_form = static_cast<wchar_t*>(std::calloc(needed + 1, sizeof(wchar_t)));
        if (short_form == nullptr) {
            exit_silently();
        }
        const DWORD length = GetShortPathNameW(path, short_form, needed);
        // The short form grew between the two calls.
        if (length > needed) {
            exit_silently();
        }
        if (length > 0 && !copy_text(path, capacity, short_form)) {
            exit_silently();
        }
        std::free(short_form);
    }

    if (file_name != nullptr) {
        if (!append_char(path, capacity, L'\\') || !append_text(path, capacity, file_name)) {
            exit_silently();
        }
        std::free(file_name);
    }
}

void normalize_image_path(wchar_t* path, std::size_t capacity) {
    require_terminated(path, capacity);
    // No data access, and every sharing mode, so that a file that others hold
    // open, the running executable included, can still be opened.
    HANDLE file = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        const final_path_function final_path = find_final_path_function();
        if (final_path != nullptr) {
            // Flags 0: the normalised name with a drive-letter volume name,
            // so that links, substituted and mapped drives are followed.
            const DWORD length = final_path(file, path, static_cast<DWORD>(capacity), 0);
            // Too small a buffer is answered with the size it would need.
            if (length > capacity - 1) {
                exit_silently();
            }
        }
        // Opened only to be resolved; nothing is left to do with it.
        CloseHandle(file);

        if (std::wcsncmp(path, long_path_prefix, long_path_prefix_length) == 0 &&
            path[long_path_prefix_length] != L'\0' && path[long_drive_colon_index] == L':') {
            replace_prefix(path, long_path_prefix_length, L"", 0);
        }
        if (std::wcsncmp(path, long_unc_prefix, long_unc_prefix_length) == 0) {
            replace_prefix(path, long_unc_prefix_length, L"\\\\", unc_prefix_length);
        }
    }
    shorten_directory_part(path, capacity);
}

const wchar_t* get_executable_path(bool resolved) {
    if (resolved) {
        if (resolved_executable_path[0] == L'\0') {
            read_module_file_name(resolved_executable_path);
            normalize_image_path(resolved_executable_path, executable_path_capacity);
        }
        return resolved_executable_path;
    }
    if (plain_executable_path[0] == L'\0') {
        read_module_file_name(plain_executable_path);
        shorten_directory_part(plain_executable_path, executable_path_capacity);
    }
    return plain_executable_path;
}

bool detect_parent_run() {
    // The heap copy is kept for the whole run, like every environment value
    // the launcher reads.
    const wchar_t* const value = read_env_var(parent_variable);
    if (value == nullptr) {
        return false;
    }
    wchar_t* end = nullptr;
    errno = 0;
    const long process_id = std::wcstol(value, &end, 10);
    if (errno == ERANGE || end == value || *end != L'\0') {
        return false;
    }

    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE,
                                 static_cast<DWORD>(process_id));
    if (process == nullptr) {
        return false;
    }
    wchar_t parent_image_path[parent_image_path_capacity];
    if (K32GetModuleFileNameExW(process, nullptr, parent_image_path, parent_image_path_capacity) == 0) {
        CloseHandle(process);  // nothing to do about a failed close on this road
        return false;
    }
    normalize_image_path(parent_image_path, parent_image_path_capacity);
    const bool same_executable = std::wcscmp(parent_image_path, get_executable_path(true)) == 0;
    // Only the image path was needed; a failed close changes nothing.
    CloseHandle(process);
    return same_executable;
}
