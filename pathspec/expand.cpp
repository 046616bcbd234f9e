// Expansion of path specifications such as "{TEMP}\onefile_{PID}_{TIME_US}_{RANDOM}".
#include "pathspec.h"
#include "pathspec_hooks.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <ctype.h>  // _DIGIT, the C runtime's digit class for iswctype

#include "format/template_variables.h"

namespace {

std::int64_t system_time_from_windows() {
    FILETIME time;
    GetSystemTimeAsFileTime(&time);
    const std::uint64_t intervals =
        (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return static_cast<std::int64_t>(intervals);
}

std::uint32_t process_id_from_windows() {
    return GetCurrentProcessId();
}

std::uint32_t temp_path_from_windows(std::uint32_t capacity, wchar_t* buffer) {
    return GetTempPathW(capacity, buffer);
}

// The running executable's module file name, fetched once.
wchar_t module_file_name[path_capacity];

}  // namespace

const wchar_t* executable_module_name() {
    if (module_file_name[0] == L'\0') {
        const DWORD length = GetModuleFileNameW(nullptr, module_file_name, path_capacity);
        // A name cut short would denote another file.
        if (length == 0 || length >= path_capacity) {
            module_file_name[0] = L'\0';
            return nullptr;
        }
    }
    return module_file_name;
}

void format_process_id(wchar_t (&text)[process_id_text_capacity]) {
    text[0] = L'\0';
    // Ten digits at most, which the capacity holds.
    append_decimal(text, process_id_text_capacity, GetCurrentProcessId());
}

const pathspec_sources system_pathspec_sources = {
    system_time_from_windows,
    process_id_from_windows,
    temp_path_from_windows,
    executable_module_name,
};
pathspec_sources current_pathspec_sources = system_pathspec_sources;

const wchar_t* build_company = L"";
const wchar_t* build_product = L"";
const wchar_t* build_version = L"";

namespace {

// Room for a formatted 64-bit number and for a random suffix.
constexpr std::size_t made_value_capacity = 128;
static_assert(made_value_capacity > random_suffix_length);

constexpr std::int64_t intervals_per_microsecond = 10;
constexpr std::int64_t microseconds_per_second = 1000000;

constexpr wchar_t executable_extension[] = L".exe";
constexpr std::size_t executable_extension_length = 4;

using template_format::template_variable;

// Folder values end without a separator; the path template writes its own.
// Never reaches before the start of output, so a value of backslashes alone
// also takes those that the literal text left just before it.
void remove_trailing_backslashes(wchar_t* output) {
    std::size_t length = std::wcslen(output);
    while (length > 0 && output[length - 1] == L'\\') {
        --length;
        output[length] = L'\0';
    }
}

bool append_temp(wchar_t* output, std::uint64_t capacity) {
    const std::size_t length = std::wcslen(output);
    // The system writes straight at the end. It counts in 32 bits, so a
    // larger remainder is offered as the most it can take.
    const std::uint32_t remaining =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(capacity - length, MAXDWORD));
    const std::uint32_t written = current_pathspec_sources.temp_path(remaining, output + length);
    if (written == 0 || written >= remaining) {
        output[length] = L'\0';
        return false;
    }
    remove_trailing_backslashes(output);
    return true;
}

bool append_folder(wchar_t* output, std::uint64_t capacity, int folder_id) {
    wchar_t folder[MAX_PATH];
    if (SHGetFolderPathW(nullptr, folder_id, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK) {
        return false;
    }
    if (!append_text(output, capacity, folder)) {
        return false;
    }
    remove_trailing_backslashes(output);
    return true;
}

// Whether text names a folder by a full path: a drive and "\", or "\\".
bool is_full_folder_path(const wchar_t* text) {
    const bool drive = ((text[0] >= L'A' && text[0] <= L'Z') || (text[0] >= L'a' && text[0] <= L'z')) &&
                       text[1] == L':' && text[2] == L'\\';
    const bool share = text[0] == L'\\' && text[1] == L'\\';
    const DWORD attributes = drive || share ? GetFileAttributesW(text) : INVALID_FILE_ATTRIBUTES;
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A folder as the system set it in the user's environment at logon (the
// profile, the local application data), where the variable names an
// existing folder by a full path; otherwise the shell's folder of that id.
// Asking the shell costs loading shell32 and the user-interface DLLs it
// brings, tens of milliseconds under Wine, at every start of a parent (its
// created-directory list begins with {HOME}) and of a program that runs
// from a cache folder in the local application data.
bool append_logon_folder(wchar_t* output, std::uint64_t capacity, const char* variable_name, int folder_id) {
    wchar_t* const folder = read_env_var(variable_name);
    if (folder == nullptr || !is_full_folder_path(folder)) {
        std::free(folder);
        return append_folder(output, capacity, folder_id);
    }
    const bool appended = append_text(output, capacity, folder);
    std::free(folder);
    if (appended) {
        remove_trailing_backslashes(output);
    }
    return appended;
}

// Appends the executable's own path and returns where it begins in output,
// so that {PROGRAM_BASE} and {PROGRAM_DIR} cut the value without touching
// the text before it; null when there is no path or it does not fit.
wchar_t* append_program(wchar_t* output, std::uint64_t capacity) {
    const wchar_t* program = current_pathspec_sources.program_path();
    wchar_t* value = output + std::wcslen(output);
    if (program == nullptr || !append_text(output, capacity, program)) {
        return nullptr;
    }
    return value;
}

bool append_program_base(wchar_t* output, std::uint64_t capacity) {
    wchar_t* value = append_program(output, capacity);
    if (value == nullptr) {
        return false;
    }
    const std::size_t length = std::wcslen(value);
    if (length >= executable_extension_length) {
        wchar_t* extension = value + length - executable_extension_length;
        if (_wcsicmp(extension, executable_extension) == 0) {
            *extension = L'\0';
        }
    }
    return true;
}

bool append_program_dir(wchar_t* output, std::uint64_t capacity) {
    wchar_t* value = append_program(output, capacity);
    if (value == nullptr) {
        return false;
    }
    wchar_t* separator = std::wcsrchr(value, L'\\');
    if (separator != nullptr) {
        *separator = L'\0';
    }
    return true;
}

// Appends a value read from the environment and releases its copy.
bool append_read_value(wchar_t* output, std::uint64_t capacity, wchar_t* value) {
    const bool appended = append_text(output, capacity, value);
    std::free(value);
    return appended;
}

// Stores a value just made, so that later expansions and every child process
// started afterwards see it too, then appends it.
bool store_and_append(wchar_t* output, std::uint64_t capacity, const char* name,
                      const wchar_t* made) {
    // Ignored: the value is right for this expansion whether or not the
    // system kept a copy.
    write_env_var(name, made);
    return append_text(output, capacity, made);
}

bool all_digits(const wchar_t* text) {
    for (const wchar_t* c = text; *c != L'\0'; ++c) {
        if (!iswctype(*c, _DIGIT)) {
            return false;
        }
    }
    return true;
}

// append_decimal's result is not examined below: every number it formats
// has far fewer digits than made_value_capacity. The system time counts
// 100-nanosecond intervals since 1601 and is never negative.

bool append_pid(wchar_t* output, std::uint64_t capacity) {
    if (wchar_t* inherited = read_env_var(parent_variable)) {
        if (!all_digits(inherited)) {
            std::free(inherited);
            return false;
        }
        return append_read_value(output, capacity, inherited);
    }
    // The own process id is not stored: a parent run sets the variable itself
    // before it expands anything.
    wchar_t made[made_value_capacity] = L"";
    append_decimal(made, made_value_capacity, current_pathspec_sources.process_id());
    return append_text(output, capacity, made);
}

bool append_time(wchar_t* output, std::uint64_t capacity) {
    if (wchar_t* stored = read_env_var(start_variable)) {
        return append_read_value(output, capacity, stored);
    }
    wchar_t made[made_value_capacity] = L"";
    append_decimal(made, made_value_capacity, static_cast<std::uint64_t>(current_pathspec_sources.system_time()));
    return store_and_append(output, capacity, start_variable, made);
}

bool append_time_us(wchar_t* output, std::uint64_t capacity) {
    if (wchar_t* stored = read_env_var(time_us_variable)) {
        return append_read_value(output, capacity, stored);
    }
    const std::int64_t microseconds =
        current_pathspec_sources.system_time() / intervals_per_microsecond % microseconds_per_second;
    wchar_t made[made_value_capacity] = L"";
    append_decimal(made, made_value_capacity, static_cast<std::uint64_t>(microseconds), 6);
    return store_and_append(output, capacity, time_us_variable, made);
}

bool append_random(wchar_t* output, std::uint64_t capacity) {
    if (wchar_t* stored = read_env_var(random_variable)) {
        return append_read_value(output, capacity, stored);
    }
    wchar_t made[made_value_capacity];
    make_random_suffix(made);
    return store_and_append(output, capacity, random_variable, made);
}

bool append_value(wchar_t* output, std::uint64_t capacity, template_variable id, const wchar_t* version) {
    switch (id) {
    case template_variable::temp:
        return append_temp(output, capacity);
    case template_variable::program:
        return append_program(output, capacity) != nullptr;
    case template_variable::program_base:
        return append_program_base(output, capacity);
    case template_variable::program_dir:
        return append_program_dir(output, capacity);
    case template_variable::pid:
        return append_pid(output, capacity);
    case template_variable::home:
        return append_logon_folder(output, capacity, "USERPROFILE", CSIDL_PROFILE);
    case template_variable::cache_dir:
        return append_logon_folder(output, capacity, "LOCALAPPDATA", CSIDL_LOCAL_APPDATA);
    case template_variable::company:
        return append_text(output, capacity, build_company);
    case template_variable::product:
        return append_text(output, capacity, build_product);
    case template_variable::version:
    case template_variable::file_version:
    case template_variable::product_version:
        return append_text(output, capacity, version);
    case template_variable::random:
        return append_random(output, capacity);
    case template_variable::time_us:
        return append_time_us(output, capacity);
    case template_variable::time:
        return append_time(output, capacity);
    }
    return false;  // not reached: the switch names every variable
}

// Every comparison is of the whole name, so an empty name or one too long
// for any variable finds nothing.
bool append_variable(wchar_t* output, std::uint64_t capacity, const wchar_t* name, const wchar_t* version) {
    template_variable variable = template_variable::temp;
    return template_format::find_variable(name, std::wcslen(name), variable) &&
           append_value(output, capacity, variable, version);
}

}  // namespace

bool expand_path_spec(wchar_t* output, const wchar_t* spec, std::uint64_t capacity) {
    return expand_path_spec_with_version(output, spec, capacity, build_version);
}

bool expand_path_spec_with_version(wchar_t* output, const wchar_t* spec, std::uint64_t capacity,
                                   const wchar_t* version) {
    if (capacity == 0) {
        return false;
    }
    output[0] = L'\0';
    wchar_t name[spec_name_capacity];
    bool collecting = false;
    for (const wchar_t* c = spec; *c != L'\0'; ++c) {
        if (*c == L'{') {
            // Also discards a name still open: "{X{TEMP}" means "{TEMP}".
            collecting = true;
            name[0] = L'\0';
        } else if (collecting && *c == L'}') {
            collecting = false;
            if (!append_variable(output, capacity, name, version)) {
                return false;
            }
        } else if (collecting) {
            // Ignored when full: a name that outgrows its buffer is already
            // too long to match any variable, so its "}" refuses it.
            append_char(name, spec_name_capacity, *c);
        } else if (!append_char(output, capacity, *c)) {
            return false;
        }
    }
    // A name never closed is dropped: "abc{TEM" gives "abc".
    return true;
}
