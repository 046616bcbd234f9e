// The folders a run makes on its way to the files it unpacks, remembered in
// the created-directory list: so that each is made once, and so that the
// clean-up can remove those above the run's folder that did not exist
// before (a temporary folder named by %TMP% that was missing).
//
// The list only grows, on the unpacking's thread; an interruption's
// clean-up reads it on a thread of its own: each entry is complete before
// the count that covers it is published.
#include <windows.h>

#include <atomic>
#include <cwchar>

#include "diagnostics/diagnostics.h"
#include "target.h"
#include "target_hooks.h"

namespace {

constexpr wchar_t home_spec[] = L"{HOME}";

// Directories known to exist, each an owned heap copy that lives until the
// process ends, and whether this run made it.
std::atomic<std::int32_t> created_directory_count{0};
wchar_t* created_directories[created_directory_capacity];
bool made_by_this_run[created_directory_capacity];

// Appends a heap copy of path while the list has room. A copy that cannot be
// made is not remembered, which only costs another CreateDirectoryW later
// (and leaves such a folder when the run ends).
void remember_directory(const wchar_t* path, bool made) {
    const std::int32_t count = created_directory_count.load();
    if (count >= created_directory_capacity) {
        return;
    }
    wchar_t* const copy = _wcsdup(path);
    if (copy != nullptr) {
        created_directories[count] = copy;
        made_by_this_run[count] = made;
        created_directory_count.store(count + 1);
    }
}

// Whether ancestor names a folder that holds path, at any depth.
bool is_above(const wchar_t* ancestor, const wchar_t* path) {
    const std::size_t length = std::wcslen(ancestor);
    return std::wcsncmp(ancestor, path, length) == 0 && path[length] == L'\\' && path[length + 1] != L'\0';
}

// The home directory always exists; having it first keeps the walk up from
// an entry path from ever reaching above it.
void start_directory_list() {
    wchar_t home[path_capacity];
    if (!expand_path_spec(home, home_spec, path_capacity)) {
        exit_with_spec_error(home_spec);
    }
    remember_directory(home, false);
}

bool is_remembered(const wchar_t* path) {
    const std::int32_t count = created_directory_count.load();
    for (std::int32_t i = 0; i < count; ++i) {
        if (std::wcscmp(created_directories[i], path) == 0) {
            return true;
        }
    }
    return false;
}

bool is_bare_drive(const wchar_t* path) {
    return path[0] != L'\0' && path[1] == L':' && path[2] == L'\0';
}

}  // namespace

bool create_directory_cached(const wchar_t* path) {
    if (created_directory_count == 0) {
        start_directory_list();
    }
    if (is_remembered(path) || is_bare_drive(path)) {
        return true;
    }
    // Without a descriptor (the system could not build one) the folder takes
    // what its parent passes down, as a per-run folder in the user's %TEMP%
    // is safe to; make_unpack_folder makes no folder in a cache's place
    // then.
    SECURITY_ATTRIBUTES* const security = private_folder_security();
    // Stopped writes are left to the caller's next write, which closes what
    // the caller holds open before it parks.
    if (!begin_target_write()) {
        return false;
    }
    const BOOL created = current_target_hooks.create_directory(path, security);
    const DWORD error = created ? ERROR_SUCCESS : GetLastError();
    end_target_write();
    if (!created && error != ERROR_ALREADY_EXISTS) {
        return false;
    }
    remember_directory(path, created != FALSE);
    return true;
}

void remove_created_parents(const wchar_t* folder) {
    // The list holds a chain in the order it was made, the outermost folder
    // first, so walking it backwards meets the deepest folder first.
    for (std::int32_t i = created_directory_count.load(); i > 0; --i) {
        const wchar_t* const made = created_directories[i - 1];
        if (!made_by_this_run[i - 1] || !is_above(made, folder)) {
            continue;
        }
        // A folder that is not empty holds something of another run or of
        // the user's, and so does every folder above it.
        if (!RemoveDirectoryW(made)) {
            return;
        }
    }
}

void create_parent_directories(const wchar_t* path) {
    wchar_t parent[path_capacity];
    if (!copy_text(parent, path_capacity, path)) {
        exit_silently();
    }
    // The last separator at index 1 or later; a path that begins with its
    // only separator has no parent to create.
    std::size_t separator = std::wcslen(parent);
    while (separator > 1 && parent[separator - 1] != L'\\') {
        --separator;
    }
    if (separator <= 1) {
        return;
    }
    parent[separator - 1] = L'\0';
    if (create_directory_cached(parent)) {
        return;
    }
    create_parent_directories(parent);
    // A failure here shows when the file is opened, with its own message.
    create_directory_cached(parent);
}
