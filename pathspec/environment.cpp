// Environment access by narrow ASCII name.
#include "pathspec.h"

#include <windows.h>

#include <cstdlib>
#include <cwchar>

namespace {

// Widens name byte by byte, each byte on its own through mbstowcs, into wide
// (env_name_capacity code units). False when a byte does not become exactly
// one wide character or the name does not fit.
bool widen_name(const char* name, wchar_t* wide) {
    wide[0] = L'\0';
    for (const char* byte = name; *byte != '\0'; ++byte) {
        const char single[2] = {*byte, '\0'};
        wchar_t converted[2];
        if (std::mbstowcs(converted, single, 2) != 1) {
            return false;
        }
        if (!append_char(wide, env_name_capacity, converted[0])) {
            return false;
        }
    }
    return true;
}

}  // namespace

wchar_t* read_env_var_wide(const wchar_t* name) {
    wchar_t value[env_value_capacity];
    const DWORD length = GetEnvironmentVariableW(name, value, env_value_capacity);
    // 0 stands for a missing variable and for an empty one alike; a result at
    // or above the capacity is the size a longer value would need.
    if (length == 0 || length >= env_value_capacity) {
        return nullptr;
    }
    return _wcsdup(value);
}

wchar_t* read_env_var(const char* name) {
    wchar_t wide[env_name_capacity];
    if (!widen_name(name, wide)) {
        return nullptr;
    }
    return read_env_var_wide(wide);
}

bool write_env_var(const char* name, const wchar_t* value) {
    wchar_t wide[env_name_capacity];
    if (!widen_name(name, wide)) {
        return false;
    }
    return SetEnvironmentVariableW(wide, value) != FALSE;
}

bool mirror_env_var_into_runtime(const char* name) {
    wchar_t wide[env_name_capacity];
    if (!widen_name(name, wide)) {
        return false;
    }
    wchar_t* const value = read_env_var_wide(wide);
    const std::size_t length = std::wcslen(wide) + 1 + (value == nullptr ? 0 : std::wcslen(value)) + 1;
    // Kept for the rest of the run: the runtime may keep the string itself
    // in its table rather than a copy.
    auto* const assignment = static_cast<wchar_t*>(std::malloc(length * sizeof(wchar_t)));
    const bool mirrored = assignment != nullptr &&
                          copy_text(assignment, length, wide) && append_char(assignment, length, L'=') &&
                          append_text(assignment, length, value == nullptr ? L"" : value) &&
                          _wputenv(assignment) == 0;
    std::free(value);
    return mirrored;
}
