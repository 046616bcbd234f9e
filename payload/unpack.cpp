// The entry loop: every entry record of the payload stream written as a file
// below the target directory, with the directories its name implies.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cwchar>

#include "attached_frames.h"
#include "diagnostics/diagnostics.h"
#include "pathspec/pathspec.h"
#include "payload.h"
#include "parts.h"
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

// The cache record goes out in writes of at most this size.
constexpr std::size_t record_write_size = 32768;
constexpr wchar_t home_spec[] = L"{HOME}";

// What the unpacking has under way in one part: the entry being written,
// its path, how much of its content is still to come, how many entries the
// part has begun, and whether the part has ended.
struct part_unpacking {
    wchar_t name[payload_format::entry_name_capacity];
    wchar_t path[path_capacity];
    std::uint64_t remaining;
    std::uint64_t entries;
    bool in_entry;
    bool done;
};

part_unpacking unpacking_parts[payload_format::largest_part_count];
// The files being written, one a part at most, so that a run that stops
// halfway can close them before its directory is deleted; only the main
// thread touches them.
HANDLE entry_files[payload_format::largest_part_count] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};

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

// Reads the part's next entry name and builds its entry path; the first one
// of the first part also becomes the main module path. Returns false at the
// terminator.
bool read_next_entry_path(std::size_t part, const wchar_t* target_directory) {
    part_unpacking& unpacking = unpacking_parts[part];
    read_entry_name(unpacking.name);
    if (unpacking.name[0] == L'\0') {
        return false;
    }
    // Before anything is written for it: a name that could reach outside
    // the target directory is damage, since the packer never writes one.
    if (!payload_format::entry_name_stays_below(unpacking.name)) {
        exit_with_message(message_decode_failed);
    }
    if (!copy_text(unpacking.path, path_capacity, target_directory) ||
        !append_char(unpacking.path, path_capacity, L'\\') ||
        !append_text(unpacking.path, path_capacity, unpacking.name)) {
        exit_silently();
    }
    if (part == 0 && main_module_path[0] == L'\0' && !copy_text(main_module_path, path_capacity, unpacking.path)) {
        exit_silently();
    }
    return true;
}

std::uint64_t read_size_field() {
    unsigned char field[payload_format::size_field_bytes];
    read_payload(field, sizeof(field));
    return payload_format::load_size_field(field);
}

// Once an interruption has stopped the writes: closes every file the
// unpacking holds open, the other part's among them, which would keep the
// clean-up from deleting it, and parks for good.
[[noreturn]] void stop_unpacking() {
    close_entry_file();
    park_unpacking();
}

// Creates the file at path for writing into the part's slot, unless an
// interruption has stopped the writes. A file of that name is replaced, but
// only asked for once the plain creation found it: under Wine on Linux, a
// creation that may replace truncates even a new file, which makes some
// file systems (ext4) start writing it to disk as soon as it is closed, at
// the unpacking's expense, for every file. Where it is found, a record of
// the same name came before: in one frame the later record replaces the
// earlier's file. In two frames the parts' files are written in turns, so
// which record came later in the stream is not known here, and the other
// part may even have the file open: the name is damage there, and the run
// ends with the decode message before the application starts.
void open_entry_file(std::size_t part, const wchar_t* path) {
    for (DWORD disposition = CREATE_NEW;; disposition = CREATE_ALWAYS) {
        if (!begin_target_write()) {
            stop_unpacking();
        }
        entry_files[part] = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, disposition, 0, nullptr);
        const bool found = entry_files[part] == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS;
        end_target_write();
        if (!found || disposition == CREATE_ALWAYS) {
            break;
        }
        if (payload_in_two_frames()) {
            exit_with_message(message_decode_failed);
        }
    }
    if (entry_files[part] == INVALID_HANDLE_VALUE) {
        exit_with_open_error(path);
    }
}

// Writes one chunk into the part's open file, unless an interruption has
// stopped the writes.
void write_entry_chunk(std::size_t part, const void* bytes, DWORD count) {
    if (!begin_target_write()) {
        stop_unpacking();
    }
    DWORD written = 0;
    const BOOL wrote = current_unpack_hooks.write_file(entry_files[part], bytes, count, &written);
    const DWORD error = wrote ? ERROR_SUCCESS : GetLastError();
    end_target_write();
    // The count written is not compared: a short write without an error
    // does not happen on a disk file.
    if (!wrote) {
        exit_with_system_error(message_write_failed, error);
    }
}

void close_part_file(std::size_t part) {
    if (entry_files[part] != INVALID_HANDLE_VALUE) {
        // Everything is written, or the run is ending and the file is about
        // to be deleted: a failed close changes nothing on disk.
        CloseHandle(entry_files[part]);
        entry_files[part] = INVALID_HANDLE_VALUE;
    }
}

DWORD next_record_write(std::size_t remaining) {
    return remaining > record_write_size ? record_write_size : static_cast<DWORD>(remaining);
}

// Ends the part as end and terminated tell (see payload_part_end), once
// the layout accepts how it ended; a second part that is not there has
// nothing to check.
void end_part(std::size_t part, bool terminated, part_end end) {
    if (end == part_end::absent) {
        return;
    }
    const payload_format::frame_follower next =
        end == part_end::before_frame ? payload_format::frame_follower::frame : payload_format::frame_follower::trailer;
    if (!payload_format::part_end_accepted(part, terminated, unpacking_parts[part].entries, next)) {
        exit_with_message(message_decode_failed);
    }
}

// Starts the part's next entry: reads its name and size, creates the
// directories above it and its file. Returns false once the part has ended:
// where its frame ends, or at its terminator once the frame is known to end
// there.
bool begin_entry(std::size_t part, const wchar_t* target_directory) {
    part_unpacking& unpacking = unpacking_parts[part];
    const part_end end = payload_part_end();
    if (end != part_end::more) {
        end_part(part, false, end);
        return false;
    }
    if (!read_next_entry_path(part, target_directory)) {
        end_part(part, true, verify_payload_end());
        return false;
    }
    ++unpacking.entries;
    unpacking.remaining = read_size_field();
    record_unpacked_entry(part, unpacking.name, unpacking.remaining);
    create_parent_directories(unpacking.path);
    open_entry_file(part, unpacking.path);
    unpacking.in_entry = true;
    return true;
}

// One turn of the part, whose reader is the one being read: the next entry
// begun when none is under way, then as much of its content written as the
// reader holds decoded at hand (one chunk of the decoding thread at most),
// in one write straight from there, and its file closed when that was the
// last. Returns false when the part has ended.
bool unpack_turn(std::size_t part, const wchar_t* target_directory) {
    part_unpacking& unpacking = unpacking_parts[part];
    if (!unpacking.in_entry && !begin_entry(part, target_directory)) {
        return false;
    }
    if (unpacking.remaining > 0) {
        const unsigned char* bytes = nullptr;
        // At most a decoded chunk: it fits a single write.
        const std::size_t count = read_payload_in_place(bytes, unpacking.remaining);
        write_entry_chunk(part, bytes, static_cast<DWORD>(count));
        unpacking.remaining -= count;
    }
    if (unpacking.remaining == 0) {
        close_part_file(part);
        unpacking.in_entry = false;
    }
    return true;
}

// The part whose turn comes after last's: the first in turn whose next
// bytes are decoded, or else the first in turn that has not ended, so that
// a part whose thread is ahead is not kept waiting for the other's.
std::size_t next_part(std::size_t last) {
    const std::size_t parts = payload_part_count();
    std::size_t first_open = last;
    bool found_open = false;
    for (std::size_t turn = 1; turn <= parts; ++turn) {
        const std::size_t part = (last + turn) % parts;
        if (unpacking_parts[part].done) {
            continue;
        }
        if (payload_part_ready(part)) {
            return part;
        }
        if (!found_open) {
            first_open = part;
            found_open = true;
        }
    }
    return first_open;
}

}  // namespace

void close_entry_file() {
    for (std::size_t part = 0; part < payload_format::largest_part_count; ++part) {
        close_part_file(part);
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
        stop_unpacking();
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
    // After the unpacking, or before it: the first part's slot is free.
    open_entry_file(0, path);
    for (std::size_t done = 0; done < count;) {
        const DWORD chunk = next_record_write(count - done);
        write_entry_chunk(0, bytes + done, chunk);
        done += chunk;
    }
    close_part_file(0);
}

void read_main_module_name(const wchar_t* target_directory) {
    if (!read_next_entry_path(0, target_directory)) {
        exit_with_message(message_decode_failed);
    }
}

void unpack_entries(const wchar_t* target_directory) {
    for (part_unpacking& unpacking : unpacking_parts) {
        unpacking = part_unpacking{};
    }
    hand_decoding_to_thread();
    mark_unpacking_started();
    std::size_t open_parts = payload_part_count();
    for (std::size_t part = 0;; part = next_part(part)) {
        read_from_part(part);
        if (!unpack_turn(part, target_directory)) {
            unpacking_parts[part].done = true;
            if (--open_parts == 0) {
                break;
            }
        }
    }
    close_payload_reader();
    write_cache_record(target_directory);
}
