// Removing the cache folders of other versions beside a run's own, so that
// a program updated now and then does not leave a copy of every version in
// the user's profile, while two versions used side by side both stay.
//
// What is removed is proven to be a cache folder that a run of the launcher
// made: a folder itself (no link), that no other account may change, whose
// name is the template's with another version text and other digits, and
// which holds the record of those digits with every file of its size. Any
// other folder, a damaged one included, stays to its own version's runs,
// which repair it.
//
// A folder about to go is renamed first, in one step, to a name of this
// run's own cache siblings: an old version's run then finds no folder at
// all and unpacks afresh instead of finding one half removed, and a removal
// cut short (the sweep's time is up, the process ends) leaves the rest
// where the sweep of this version's next run finds it. Under Windows a
// folder that a process has open cannot be renamed, but a loaded module
// need not hold it open, so the deletion's own check of the whole tree
// comes first; one whose files came into use between that check and the
// rename is renamed back.
#include <windows.h>

#include <atomic>
#include <cwchar>

#include "target.h"
#include "target_hooks.h"

namespace {

// A version text that no build can have: the packer refuses "*" in the
// strings that a template names.
constexpr wchar_t any_version[] = L"*";

// Where the cache folders of other versions lie and what their names are:
// the folder that holds versions.cache_folder, and the template's last name
// with "*" for the version. A version text holds no "\", so the names of
// other versions lie beside the run's own only where its template puts the
// version in the last name; other contents of the same version always do.
// False when the template cannot be expanded so, or its last name does not
// give the run's own folder's name.
bool name_versions(const cache_versions& versions, wchar_t (&parent)[path_capacity],
                   wchar_t (&pattern)[path_capacity]) {
    wchar_t expanded[path_capacity];
    if (!expand_path_spec_with_version(expanded, versions.cache_template, path_capacity, any_version)) {
        return false;
    }
    const wchar_t* const separator = std::wcsrchr(expanded, L'\\');
    if (separator == nullptr || !copy_text(pattern, path_capacity, separator + 1) ||
        !copy_text(parent, path_capacity, versions.cache_folder)) {
        return false;
    }
    wchar_t* const own_separator = std::wcsrchr(parent, L'\\');
    if (own_separator == nullptr) {
        return false;
    }
    *own_separator = L'\0';
    std::uint64_t identifier = 0;
    return read_cache_folder_name(own_separator + 1, pattern, identifier) && identifier == versions.identifier;
}

bool is_time_up(const std::atomic<bool>& stop, ULONGLONG deadline) {
    return stop.load() || read_sweep_clock() >= deadline;
}

// Removes folder, a cache folder of identifier, when it may go (see above).
// False once the removal is to stop.
bool remove_version(const cache_versions& versions, const wchar_t* folder, std::uint64_t identifier,
                    const std::atomic<bool>& stop, ULONGLONG deadline) {
    if (is_time_up(stop, deadline)) {
        return false;
    }
    if (!folder_is_private(folder) || !cache_folder_complete(folder, identifier) ||
        !directory_tree_is_free_until(folder, stop, deadline)) {
        return !is_time_up(stop, deadline);
    }
    wchar_t aside[path_capacity];
    if (!name_cache_sibling(aside, versions.cache_folder) || !MoveFileExW(folder, aside, 0)) {
        return true;
    }
    if (!delete_directory_tree_until(aside, stop, deadline)) {
        return false;
    }
    if (GetFileAttributesW(aside) != INVALID_FILE_ATTRIBUTES) {
        // In use after all. A rename back that fails (an old version's run
        // has made a new folder at the name meanwhile) leaves this one to
        // the sweep, which removes it once it is free.
        MoveFileExW(aside, folder, 0);
    }
    return true;
}

// A cache folder of another identifier, and when it was last used.
struct version_folder {
    wchar_t folder[path_capacity];
    std::uint64_t identifier;
    FILETIME used;
};

// Takes the folder named in found, when it is a cache folder of another
// identifier: it is kept when it was used after the one kept so far, which
// then goes, and goes otherwise. False once the removal is to stop.
bool take_version(const cache_versions& versions, const wchar_t* parent, const wchar_t* pattern,
                  const WIN32_FIND_DATAW& found, version_folder& kept, const std::atomic<bool>& stop,
                  ULONGLONG deadline) {
    version_folder met;
    const bool is_directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                              (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    if (!is_directory || !read_cache_folder_name(found.cFileName, pattern, met.identifier) ||
        met.identifier == versions.identifier) {
        return true;
    }
    if (!copy_text(met.folder, path_capacity, parent) || !append_char(met.folder, path_capacity, L'\\') ||
        !append_text(met.folder, path_capacity, found.cFileName) ||
        !cache_folder_last_use(met.folder, met.identifier, met.used)) {
        return true;
    }
    if (kept.folder[0] != L'\0' && CompareFileTime(&met.used, &kept.used) <= 0) {
        return remove_version(versions, met.folder, met.identifier, stop, deadline);
    }
    const bool go_on =
        kept.folder[0] == L'\0' || remove_version(versions, kept.folder, kept.identifier, stop, deadline);
    kept = met;
    return go_on;
}

}  // namespace

void remove_old_cache_versions(const cache_versions& versions, const std::atomic<bool>& stop, ULONGLONG deadline) {
    wchar_t parent[path_capacity];
    wchar_t pattern[path_capacity];
    wchar_t search_name[path_capacity];
    if (!name_versions(versions, parent, pattern) || !copy_text(search_name, path_capacity, parent) ||
        !append_text(search_name, path_capacity, L"\\*")) {
        return;
    }
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileExW(search_name, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    version_folder kept;
    kept.folder[0] = L'\0';
    // One folder a turn, until the removal is to stop or none is left.
    while (take_version(versions, parent, pattern, found, kept, stop, deadline) && FindNextFileW(search, &found)) {
    }
    // Nothing to do about a search handle that will not close.
    FindClose(search);
}
