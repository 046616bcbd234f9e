// The clean-up's removal of the run's folder: after the run, after a failed
// run, and on a console event, which the system delivers on a thread of its
// own, so two removals may run at once beside the main thread.
//
// How the threads stay apart
//
// - The folder's path is copied in before the console control handler is
//   registered; the main thread may copy in another only while the
//   unpacking has not started, and a removal reads the path only after it
//   has seen (an atomic, unpacking_started) that it has, so it reads the
//   last one.
// - Removals running at once take turns inside delete_directory_tree,
//   which keeps its work area under a lock of its own; the second one finds
//   the folder gone, or removes what is left.
// - The created-directory list, which the removal of the folders above
//   reads, only grows, each entry complete before the count that covers it
//   is published.
#include <windows.h>

#include "diagnostics/diagnostics.h"
#include "target.h"
#include "target_hooks.h"

namespace {

constexpr DWORD deletion_pause = 100;
// Retries after the first deletion attempt; each follows one pause.
constexpr int deletion_retries = 20;

// What every removal deletes; empty until set_removed_folder.
wchar_t removed_folder[path_capacity];

bool removed_folder_exists() {
    const DWORD attributes = GetFileAttributesW(removed_folder);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

void set_removed_folder(const wchar_t* folder) {
    if (!copy_text(removed_folder, path_capacity, folder)) {
        exit_silently();
    }
}

void remove_run_folder() {
    if (!unpacking_started() || removed_folder[0] == L'\0') {
        return;
    }
    // Each attempt's outcome is read from the folder itself.
    current_target_hooks.delete_tree(removed_folder);
    for (int retry = 0; retry < deletion_retries && removed_folder_exists(); ++retry) {
        current_target_hooks.sleep(deletion_pause);
        current_target_hooks.delete_tree(removed_folder);
    }
    if (!removed_folder_exists()) {
        remove_created_parents(removed_folder);
    }
}
