// Where the run's folders lie: the per-run folder, or the cache folder with
// the siblings a cache run unpacks into and moves a damaged folder to, and
// how the names of the folders ended runs left beside them begin.
#include <windows.h>

#include <cstdlib>
#include <cwchar>

#include "diagnostics/diagnostics.h"
#include "format/format.h"
#include "target.h"

namespace {

// Makes folder a full path, stopping the run when the system cannot or the
// result does not fit.
void make_full_path(wchar_t (&folder)[path_capacity]) {
    wchar_t full_path[path_capacity];
    const DWORD length = GetFullPathNameW(folder, path_capacity, full_path, nullptr);
    if (length == 0 || length >= path_capacity || !copy_text(folder, path_capacity, full_path)) {
        exit_silently();
    }
}

// The cache folder: the template expanded, then the identifier's digits.
bool expand_cache_folder(wchar_t (&folder)[path_capacity], const wchar_t* cache_template, std::uint64_t identifier) {
    wchar_t digits[payload_format::identifier_digits + 1];
    payload_format::store_identifier_digits(identifier, digits);
    digits[payload_format::identifier_digits] = L'\0';
    if (!expand_path_spec(folder, cache_template, path_capacity)) {
        return false;
    }
    if (!append_text(folder, path_capacity, digits)) {
        exit_silently();
    }
    return true;
}

void name_sibling(wchar_t (&sibling)[path_capacity], const wchar_t* cache_folder) {
    if (!name_cache_sibling(sibling, cache_folder)) {
        exit_silently();
    }
}

}  // namespace

bool name_cache_sibling(wchar_t (&sibling)[path_capacity], const wchar_t* cache_folder) {
    wchar_t process_id[process_id_text_capacity];
    format_process_id(process_id);
    wchar_t suffix[random_suffix_capacity];
    make_random_suffix(suffix);
    return copy_text(sibling, path_capacity, cache_folder) && append_text(sibling, path_capacity, partial_marker) &&
           append_text(sibling, path_capacity, process_id) && append_char(sibling, path_capacity, L'_') &&
           append_text(sibling, path_capacity, suffix);
}

bool name_per_run_folders(run_folders& folders, const wchar_t* folder_template) {
    // Acted on before the full path is made: a partial expansion, such as
    // a temporary folder too long to hold, may not make a full path at all.
    if (!expand_path_spec(folders.target, folder_template, path_capacity)) {
        return false;
    }
    make_full_path(folders.target);
    folders.aside[0] = L'\0';
    folders.shape = run_folder_shape::per_run;
    if (!copy_text(folders.unpack, path_capacity, folders.target) ||
        !copy_text(folders.leftover_prefix, path_capacity, per_run_folder_prefix)) {
        exit_silently();
    }
    return true;
}

bool name_cache_folders(run_folders& folders, const wchar_t* cache_template, std::uint64_t identifier) {
    if (!expand_cache_folder(folders.target, cache_template, identifier)) {
        return false;
    }
    make_full_path(folders.target);
    name_sibling(folders.unpack, folders.target);
    name_sibling(folders.aside, folders.target);
    folders.shape = run_folder_shape::cache_sibling;
    const wchar_t* const separator = std::wcsrchr(folders.target, L'\\');
    if (!copy_text(folders.leftover_prefix, path_capacity, separator == nullptr ? folders.target : separator + 1) ||
        !append_text(folders.leftover_prefix, path_capacity, partial_marker)) {
        exit_silently();
    }
    return true;
}

bool name_child_folder(run_folders& folders, const wchar_t* cache_template, const wchar_t* per_run_template,
                       std::uint64_t identifier) {
    if (cache_template[0] == L'\0') {
        if (!expand_path_spec(folders.target, per_run_template, path_capacity)) {
            return false;
        }
    } else {
        // The parent names the folder the application runs from, which is
        // not the cache folder where the cache's place could not be had.
        wchar_t* const given = read_env_var(target_variable);
        const bool copied = given != nullptr && copy_text(folders.target, path_capacity, given);
        std::free(given);
        if (!copied && !expand_cache_folder(folders.target, cache_template, identifier)) {
            return false;
        }
    }
    make_full_path(folders.target);
    return true;
}
