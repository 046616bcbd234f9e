// The system calls behind the target folder's test hooks, as the launcher
// uses them.
#include "target_hooks.h"

#include "target.h"

namespace {

void sleep_from_windows(DWORD milliseconds) {
    Sleep(milliseconds);
}

BOOL create_directory_from_windows(const wchar_t* path, SECURITY_ATTRIBUTES* security) {
    return CreateDirectoryW(path, security);
}

BOOL write_file_from_windows(HANDLE file, const void* data, DWORD count, DWORD* written) {
    return WriteFile(file, data, count, written, nullptr);
}

void park_from_windows() {
    Sleep(INFINITE);
}

}  // namespace

const target_hooks system_target_hooks = {
    sleep_from_windows, delete_directory_tree, create_directory_from_windows, write_file_from_windows,
    park_from_windows,
};
target_hooks current_target_hooks = system_target_hooks;

ULONGLONG (*sweep_clock)() = nullptr;
