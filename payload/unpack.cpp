// The entry loop: every entry record of the payload stream written as a file
// below the target directory, with the directories its name implies.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cwchar>

#include "diagnostics/diagnostics.h"
#include "pathspec/pathspec.h"
#include "payload.h"
#include "payload_hooks.h"
#include "target_writes.h"

namespace {

BOOL create_directory_from_windows(const wchar_t* path) {
    return CreateDirectoryW(path, nullptr);
}

BOOL write_file_from_windows(HANDLE file, const void* data, DWORD count, DWORD* written) {
    return WriteFile(file, data, count, written, nullptr);
}

void park_from_windows() {
    Sleep(INFINITE);
}

}  // namespace

const unpack_hooks system_unpack_hooks = {
    create_directory_from_windows,
    write_file_from_windows,
    park_from_windows,
};
unpack_hooks current_unpack_hooks = system_unpack_hooks;

wchar_t main_module_path[path_capacity] = L"";

namespace {

// File content passes through one buffer of this size, one WriteFile a chunk.
constexpr std::size_t copy_chunk_size = 32768;
constexpr wchar_t home_spec[] = L"{HOME}";

wchar_t entry_name[payload_format::entry_name_capacity];
wchar_t entry_path[path_capacity];
unsigned char copy_buffer[copy_chunk_size];
// The file being written, so that a run that stops halfway can close it
// before its directory is deleted; only the main thread touches it.
HANDLE entry_file = INVALID_HANDLE_VALUE;

// Directories known to exist, each an owned heap copy that lives until the
// process ends, and whether this run made it; only ever appended to, by the
// main thread. An interruption's clean-up reads the list (to remove the
// folders above the target directory that the run made): each entry is
// complete before the count that covers it is published.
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

// Reads the next entry name and builds its entry path; the first one also
// becomes the main module path. Returns false at the terminator.
bool read_next_entry_path(const wchar_t* target_directory) {
    read_entry_name(entry_name);
    if (entry_name[0] == L'\0') {
        return false;
    }
    // Before anything is written for it: a name that could reach outside
    // the target directory is damage, since the packer never writes one.
    if (!payload_format::entry_name_stays_below(entry_name)) {
        exit_with_message(message_decode_failed);
    }
    if (!copy_text(entry_path, path_capacity, target_directory) || !append_char(entry_path, path_capacity, L'\\') ||
        !append_text(entry_path, path_capacity, entry_name)) {
        exit_silently();
    }
    if (main_module_path[0] == L'\0' && !copy_text(main_module_path, path_capacity, entry_path)) {
        exit_silently();
    }
    return true;
}

std::uint64_t read_size_field() {
    unsigned char field[payload_format::size_field_bytes];
    read_payload(field, sizeof(field));
    return payload_format::load_size_field(field);
}

// Creates the file at path for writing, unless an interruption has stopped
// the writes.
void open_entry_file(const wchar_t* path) {
    if (!begin_target_write()) {
        park_unpacking();
    }
    entry_file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr);
    end_target_write();
    if (entry_file == INVALID_HANDLE_VALUE) {
        exit_with_open_error(path);
    }
}

// Writes one chunk into the open file, unless an interruption has stopped
// the writes.
void write_entry_chunk(const void* bytes, DWORD count) {
    if (!begin_target_write()) {
        // An open file would keep the clean-up from deleting it.
        close_entry_file();
        park_unpacking();
    }
    DWORD written = 0;
    const BOOL wrote = current_unpack_hooks.write_file(entry_file, bytes, count, &written);
    const DWORD error = wrote ? ERROR_SUCCESS : GetLastError();
    end_target_write();
    // The count written is not compared: a short write without an error
    // does not happen on a disk file.
    if (!wrote) {
        exit_with_system_error(message_write_failed, error);
    }
}

DWORD next_chunk(std::uint64_t remaining) {
    return remaining > copy_chunk_size ? copy_chunk_size : static_cast<DWORD>(remaining);
}

// Writes the content of the current entry record into the file at the entry
// path, creating the directories above it first.
void write_entry_file() {
    std::uint64_t remaining = read_size_field();
    record_unpacked_entry(entry_name, remaining);
    create_parent_directories(entry_path);
    open_entry_file(entry_path);
    while (remaining > 0) {
        const DWORD chunk = next_chunk(remaining);
        read_payload(copy_buffer, chunk);
        write_entry_chunk(copy_buffer, chunk);
        remaining -= chunk;
    }
    close_entry_file();
}

}  // namespace

void close_entry_file() {
    if (entry_file != INVALID_HANDLE_VALUE) {
        // Everything is written, or the run is ending and the file is about
        // to be deleted: a failed close changes nothing on disk.
        CloseHandle(entry_file);
        entry_file = INVALID_HANDLE_VALUE;
    }
}

bool create_directory_cached(const wchar_t* path) {
    if (created_directory_count == 0) {
        start_directory_list();
    }
    if (is_remembered(path) || is_bare_drive(path)) {
        return true;
    }
    if (!begin_target_write()) {
        park_unpacking();
    }
    const BOOL created = current_unpack_hooks.create_directory(path);
    const DWORD error = created ? ERROR_SUCCESS : GetLastError();
    end_target_write();
    if (!created && error != ERROR_ALREADY_EXISTS) {
        return false;
    }
    remember_directory(path, created != FALSE);
    return true;
}

void remove_created_parents(const wchar_t* target_directory) {
    // The list holds a chain in the order it was made, the outermost folder
    // first, so walking it backwards meets the deepest folder first.
    for (std::int32_t i = created_directory_count.load(); i > 0; --i) {
        const wchar_t* const folder = created_directories[i - 1];
        if (!made_by_this_run[i - 1] || !is_above(folder, target_directory)) {
            continue;
        }
        // A folder that is not empty holds something of another run or of
        // the user's, and so does every folder above it.
        if (!RemoveDirectoryW(folder)) {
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

void write_whole_file(const wchar_t* path, const unsigned char* bytes, std::size_t count) {
    open_entry_file(path);
    for (std::size_t done = 0; done < count;) {
        const DWORD chunk = next_chunk(count - done);
        write_entry_chunk(bytes + done, chunk);
        done += chunk;
    }
    close_entry_file();
}

void read_main_module_name(const wchar_t* target_directory) {
    if (!read_next_entry_path(target_directory)) {
        exit_with_message(message_decode_failed);
    }
}

void unpack_entries(const wchar_t* target_directory) {
    hand_decoding_to_thread();
    mark_unpacking_started();
    while (read_next_entry_path(target_directory)) {
        write_entry_file();
    }
    verify_payload_end();
    close_payload_reader();
    write_cache_record(target_directory);
}
