// Removing a directory tree without ever acting outside it.
//
// Why not the shell's deletion, nor DeleteFileW
//
// The shell's deletion stops at MAX_PATH and, given a path it cannot handle,
// may go on in the current directory. DeleteFileW and RemoveDirectoryW take
// paths of any length in the \\?\ form, but under Wine both act on the target
// of a symbolic link, and Wine opens the target even when asked to open the
// link itself. So every entry is removed through a handle: opened without
// following a link where the system can, asked for the path of what it
// opened, and marked for deletion only when that path is the entry's own,
// below the directory's own path. On Windows a link opened that way is the
// link itself, and the link is what goes; under Wine the path is the
// target's, and nothing is deleted through it. A link to a directory is
// never entered either way. The path comes from the file name information
// (the path on its volume): Wine's GetFinalPathNameByHandleW fails beyond
// MAX_PATH.
//
// Nothing is deleted while anything in the tree is in use: a first walk opens
// every entry for deletion without sharing it and tries, then takes back, the
// deletion itself, and only when every entry allows both does a second walk
// delete. A file that another process holds open, or a module that it has
// loaded, so keeps the whole tree as it is (a program still running from it
// keeps every file it needs) until a later attempt finds it free.
//
// Each walk goes down one directory at a time, keeping the search of every
// level above open, and handles the deepest entries first; its state lives
// in a work area. The clean-up's is guarded by a lock, because a console
// event's clean-up and the main thread's may delete at the same time: the
// second one to take the lock finds the directory gone, or removes what is
// left. The sweep, on a thread of its own, has a work area of its own, so
// that neither ever waits for the other; it never deletes the run's own
// folder, which is the clean-up's.
//
// The sweep's deletion stops between two entries when asked to, so that a
// large folder never holds the run. Stopped during the check, it has deleted
// nothing; stopped during the removal, it leaves a smaller tree, all of whose
// entries were free when the check ended, and which a later deletion checks
// again as a whole before it goes on.
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cwchar>

#include "target.h"
#include "target_hooks.h"

namespace {

// The longest path the system takes in the \\?\ form, with the terminator.
constexpr std::size_t tree_path_capacity = 32768;
// Every level adds a separator and at least one character.
constexpr std::size_t tree_depth_capacity = tree_path_capacity / 2;

constexpr std::size_t unc_prefix_length = 2;

constexpr DWORD removal_access = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
constexpr DWORD all_sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD no_sharing = 0;
// Without following a link, and directories as well as files.
constexpr DWORD removal_flags = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;

struct tree_level {
    HANDLE search;        // INVALID_HANDLE_VALUE when the directory could not be listed
    bool first_pending;   // the search's first entry has not been taken yet
    std::size_t length;   // of the directory's path
    DWORD attributes;     // of the directory
};

// FILE_NAME_INFO with room for the longest path: its length in bytes, then
// the path on its volume, without a terminator.
struct file_name_buffer {
    DWORD length_in_bytes;
    wchar_t name[tree_path_capacity];
};
static_assert(offsetof(file_name_buffer, name) == offsetof(FILE_NAME_INFO, FileName));

// What a walk does with each entry.
enum class tree_pass { check, remove };

struct tree_walk {
    tree_pass pass;
    const std::atomic<bool>* stop;           // read between two entries; null: never stops
    ULONGLONG deadline;                      // of the sweep's clock, with stop
    bool in_use;                             // the check met an entry that cannot go now
    bool stopped;                            // by stop or the deadline
    DWORD root_attributes;
    wchar_t path[tree_path_capacity];        // the entry at hand, in the \\?\ form
    std::size_t root_length;                 // of the tree's own path in path
    wchar_t root_name[tree_path_capacity];   // the tree's own path on its volume
    std::size_t root_name_length;
    file_name_buffer opened;                 // what an opened entry turned out to be
    tree_level levels[tree_depth_capacity];
    std::size_t depth;
    WIN32_FIND_DATAW found;
};

SRWLOCK tree_walk_lock = SRWLOCK_INIT;
tree_walk cleanup_walk;  // guarded by tree_walk_lock
tree_walk sweep_walk;    // only the sweep's thread uses it

void cut_path(tree_walk& walk, std::size_t length) {
    walk.path[length] = L'\0';
}

// The directory as a full path in the \\?\ form, for which the system
// neither shortens nor reinterprets anything. False when it does not fit.
bool set_root_path(tree_walk& walk, const wchar_t* directory) {
    wchar_t full[tree_path_capacity];
    const DWORD length = GetFullPathNameW(directory, tree_path_capacity, full, nullptr);
    if (length == 0 || length >= tree_path_capacity) {
        return false;
    }
    bool fits = true;
    if (std::wcsncmp(full, long_path_prefix, long_path_prefix_length) == 0) {
        fits = copy_text(walk.path, tree_path_capacity, full);
    } else if (full[0] == L'\\' && full[1] == L'\\') {
        fits = copy_text(walk.path, tree_path_capacity, long_unc_prefix) &&
               append_text(walk.path, tree_path_capacity, full + unc_prefix_length);
    } else {
        fits = copy_text(walk.path, tree_path_capacity, long_path_prefix) &&
               append_text(walk.path, tree_path_capacity, full);
    }
    walk.root_length = std::wcslen(walk.path);
    return fits;
}

// Fills walk.opened with the path of what handle has open, on its volume;
// false when the system cannot give it. Returns its length in code units.
bool read_opened_name(tree_walk& walk, HANDLE handle, std::size_t& length) {
    if (!GetFileInformationByHandleEx(handle, FileNameInfo, &walk.opened, sizeof(walk.opened))) {
        return false;
    }
    length = walk.opened.length_in_bytes / sizeof(wchar_t);
    return true;
}

// Whether the opened entry is the one at walk.path itself, and not what a
// link there points to: its path is the tree's own path followed by the
// entry's path below the tree.
bool is_entry_itself(tree_walk& walk, HANDLE entry) {
    std::size_t length = 0;
    if (!read_opened_name(walk, entry, length)) {
        return false;
    }
    const wchar_t* const below = walk.path + walk.root_length;
    const std::size_t below_length = std::wcslen(below);
    return length == walk.root_name_length + below_length &&
           std::wmemcmp(walk.opened.name, walk.root_name, walk.root_name_length) == 0 &&
           std::wmemcmp(walk.opened.name + walk.root_name_length, below, below_length) == 0;
}

// Marks the open entry for deletion, making it writable first when it is
// read-only, which would refuse the deletion.
void mark_for_deletion(HANDLE entry, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        FILE_BASIC_INFO basic = {};
        // Zero times stay as they are; a cleared attribute set must not be
        // zero, which would also leave the attributes as they are.
        basic.FileAttributes = attributes & ~FILE_ATTRIBUTE_READONLY;
        if (basic.FileAttributes == 0) {
            basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        }
        // A failure shows in the deletion that follows.
        SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof(basic));
    }
    FILE_DISPOSITION_INFO disposition = {TRUE};
    // A refusal (an open file, a directory not empty) leaves the entry to a
    // later attempt, whose check of the tree tells what became of it.
    SetFileInformationByHandle(entry, FileDispositionInfo, &disposition, sizeof(disposition));
}

// Whether the entry at walk.path could be deleted now: it opens for deletion
// without sharing (no other handle is open on it) and, for a file that is
// not read-only, takes a deletion that is taken back at once (a loaded
// module refuses it). Marks the walk in use otherwise. An entry that is gone
// can go; a link, which the removal never follows, is not checked.
void check_entry(tree_walk& walk, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return;
    }
    const HANDLE entry =
        CreateFileW(walk.path, removal_access, no_sharing, nullptr, OPEN_EXISTING, removal_flags, nullptr);
    if (entry == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        walk.in_use = error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
        return;
    }
    const bool plain_file = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0;
    if (plain_file && is_entry_itself(walk, entry)) {
        FILE_DISPOSITION_INFO disposition = {TRUE};
        if (SetFileInformationByHandle(entry, FileDispositionInfo, &disposition, sizeof(disposition))) {
            disposition.DeleteFile = FALSE;
            // Taken back before the handle, the only one, closes; should that
            // fail, the file goes now rather than in the removal.
            SetFileInformationByHandle(entry, FileDispositionInfo, &disposition, sizeof(disposition));
        } else {
            walk.in_use = true;
        }
    }
    // Nothing was changed through this handle.
    CloseHandle(entry);
}

// Removes the entry at walk.path, which has the given attributes, when it is
// the entry itself; a link goes as a link, or stays under Wine.
void remove_entry(tree_walk& walk, DWORD attributes) {
    const HANDLE entry =
        CreateFileW(walk.path, removal_access, all_sharing, nullptr, OPEN_EXISTING, removal_flags, nullptr);
    if (entry == INVALID_HANDLE_VALUE) {
        return;
    }
    if (is_entry_itself(walk, entry)) {
        mark_for_deletion(entry, attributes);
    }
    // The deletion happens at this close; its result cannot be acted on.
    CloseHandle(entry);
}

// Starts listing the directory at walk.path as the next level down. A
// directory that cannot be listed still gets its level, so that its own
// removal is tried.
void enter_directory(tree_walk& walk, DWORD attributes) {
    tree_level& level = walk.levels[walk.depth++];
    level.length = std::wcslen(walk.path);
    level.attributes = attributes;
    level.first_pending = false;
    level.search = INVALID_HANDLE_VALUE;
    if (append_text(walk.path, tree_path_capacity, L"\\*")) {
        level.search = FindFirstFileExW(walk.path, FindExInfoBasic, &walk.found, FindExSearchNameMatch, nullptr,
                                        FIND_FIRST_EX_LARGE_FETCH);
        level.first_pending = level.search != INVALID_HANDLE_VALUE;
    }
    cut_path(walk, level.length);
}

// Checks or removes the entry at walk.path, as the walk's pass says.
void settle_entry(tree_walk& walk, DWORD attributes) {
    if (walk.pass == tree_pass::check) {
        check_entry(walk, attributes);
    } else {
        remove_entry(walk, attributes);
    }
}

// Whether the walk is being abandoned: the check met an entry in use, or
// the walk was asked to stop.
bool is_halted(const tree_walk& walk) {
    return walk.in_use || walk.stopped;
}

// Ends the deepest level: its search closed, the directory itself checked or
// removed, unless the walk is being abandoned.
void leave_directory(tree_walk& walk) {
    tree_level& level = walk.levels[--walk.depth];
    if (level.search != INVALID_HANDLE_VALUE) {
        // Nothing to do about a search handle that will not close.
        FindClose(level.search);
    }
    cut_path(walk, level.length);
    if (!is_halted(walk)) {
        settle_entry(walk, level.attributes);
    }
    if (walk.depth > 0) {
        cut_path(walk, walk.levels[walk.depth - 1].length);
    }
}

// Takes the deepest level's next entry into walk.found; false when it has
// none left.
bool next_entry(tree_walk& walk, tree_level& level) {
    if (level.first_pending) {
        level.first_pending = false;
        return true;
    }
    return level.search != INVALID_HANDLE_VALUE && FindNextFileW(level.search, &walk.found);
}

bool is_dot_entry(const wchar_t* name) {
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// Handles one entry of the deepest level: a directory is entered, anything
// else (a file, or a link of either kind) checked or removed. An entry whose path does
// not fit, or that lies deeper than the walk can go, stays, and so does the
// directory that holds it.
void take_entry(tree_walk& walk) {
    tree_level& level = walk.levels[walk.depth - 1];
    const DWORD attributes = walk.found.dwFileAttributes;
    if (is_dot_entry(walk.found.cFileName) || !append_char(walk.path, tree_path_capacity, L'\\') ||
        !append_text(walk.path, tree_path_capacity, walk.found.cFileName)) {
        cut_path(walk, level.length);
        return;
    }
    const bool is_directory =
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    if (is_directory && walk.depth < tree_depth_capacity) {
        enter_directory(walk, attributes);
        return;
    }
    if (!is_directory) {
        settle_entry(walk, attributes);
    }
    cut_path(walk, level.length);
}

// Prepares the walk of the tree at directory: its path, and its path on its
// volume as the measure of what lies inside it. False when there is nothing to
// walk: the directory is gone, cannot be opened, or is itself a link, which
// is left alone because its target is outside the tree.
bool start_walk(tree_walk& walk, const wchar_t* directory) {
    if (!set_root_path(walk, directory)) {
        return false;
    }
    const DWORD attributes = GetFileAttributesW(walk.path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return false;
    }
    const HANDLE root = CreateFileW(walk.path, FILE_READ_ATTRIBUTES, all_sharing, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (root == INVALID_HANDLE_VALUE) {
        return false;
    }
    std::size_t length = 0;
    const bool known = read_opened_name(walk, root, length);
    // Only read from; a failed close changes nothing.
    CloseHandle(root);
    if (!known) {
        return false;
    }
    std::wmemcpy(walk.root_name, walk.opened.name, length);
    walk.root_name_length = length;
    walk.root_attributes = attributes;
    return true;
}

// Walks the whole tree once, checking or removing each entry, the deepest
// first. A check that meets an entry in use ends the walk there, and so does
// a stop. Returns whether the walk went through: nothing was in use and
// nothing stopped it.
bool walk_tree(tree_walk& walk, tree_pass pass) {
    walk.pass = pass;
    walk.in_use = false;
    walk.depth = 0;
    enter_directory(walk, walk.root_attributes);
    while (walk.depth > 0) {
        if (!walk.stopped && walk.stop != nullptr && (walk.stop->load() || read_sweep_clock() >= walk.deadline)) {
            walk.stopped = true;
        }
        if (!is_halted(walk) && next_entry(walk, walk.levels[walk.depth - 1])) {
            take_entry(walk);
        } else {
            leave_directory(walk);
        }
    }
    return !is_halted(walk);
}

// Checks the whole tree; true when nothing in it is in use and nothing
// stopped the check.
bool check_tree_in(tree_walk& walk, const wchar_t* directory, const std::atomic<bool>* stop, ULONGLONG deadline) {
    walk.stop = stop;
    walk.deadline = deadline;
    walk.stopped = false;
    return start_walk(walk, directory) && walk_tree(walk, tree_pass::check);
}

// Checks the whole tree, then, when nothing in it is in use and nothing
// stopped the check, removes it. Returns whether nothing stopped it.
bool delete_tree_in(tree_walk& walk, const wchar_t* directory, const std::atomic<bool>* stop, ULONGLONG deadline) {
    if (check_tree_in(walk, directory, stop, deadline)) {
        walk_tree(walk, tree_pass::remove);
    }
    return !walk.stopped;
}

}  // namespace

void delete_directory_tree(const wchar_t* directory) {
    AcquireSRWLockExclusive(&tree_walk_lock);
    delete_tree_in(cleanup_walk, directory, nullptr, 0);
    ReleaseSRWLockExclusive(&tree_walk_lock);
}

bool delete_directory_tree_until(const wchar_t* directory, const std::atomic<bool>& stop, ULONGLONG deadline) {
    return delete_tree_in(sweep_walk, directory, &stop, deadline);
}

bool directory_tree_is_free_until(const wchar_t* directory, const std::atomic<bool>& stop, ULONGLONG deadline) {
    return check_tree_in(sweep_walk, directory, &stop, deadline);
}
