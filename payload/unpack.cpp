// The entry loop: every entry record of the payload stream written as a file
// below the run's folder, with the directories its name implies.
#include <windows.h>

#include <cwchar>

#include "attached_frames.h"
#include "diagnostics/diagnostics.h"
#include "pathspec/pathspec.h"
#include "payload.h"
#include "parts.h"
#include "payload_hooks.h"
#include "target/target.h"

namespace {

BOOL write_file_from_windows(HANDLE file, const void* data, DWORD count, DWORD* written) {
    return WriteFile(file, data, count, written, nullptr);
}

}  // namespace

const unpack_hooks system_unpack_hooks = {
    write_file_from_windows,
};
unpack_hooks current_unpack_hooks = system_unpack_hooks;

namespace {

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

// Reads the part's next entry name and builds its entry path below folder.
// Returns false at the terminator.
bool read_next_entry_path(std::size_t part, const wchar_t* folder) {
    part_unpacking& unpacking = unpacking_parts[part];
    read_entry_name(unpacking.name);
    if (unpacking.name[0] == L'\0') {
        return false;
    }
    // Before anything is written for it: a name that could reach outside
    // the folder is damage, since the packer never writes one.
    if (!payload_format::entry_name_stays_below(unpacking.name)) {
        exit_with_message(message_decode_failed);
    }
    if (!copy_text(unpacking.path, path_capacity, folder) || !append_char(unpacking.path, path_capacity, L'\\') ||
        !append_text(unpacking.path, path_capacity, unpacking.name)) {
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
bool begin_entry(std::size_t part, const wchar_t* folder, const entry_observer* observer) {
    part_unpacking& unpacking = unpacking_parts[part];
    const part_end end = payload_part_end();
    if (end != part_end::more) {
        end_part(part, false, end);
        return false;
    }
    if (!read_next_entry_path(part, folder)) {
        end_part(part, true, verify_payload_end());
        return false;
    }
    ++unpacking.entries;
    unpacking.remaining = read_size_field();
    if (observer != nullptr) {
        observer->entry_begun(observer->context, part, unpacking.name, unpacking.remaining);
    }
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
bool unpack_turn(std::size_t part, const wchar_t* folder, const entry_observer* observer) {
    part_unpacking& unpacking = unpacking_parts[part];
    if (!unpacking.in_entry && !begin_entry(part, folder, observer)) {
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

void read_main_module_name(const wchar_t* folder, wchar_t (&main_module_path)[path_capacity]) {
    if (!read_next_entry_path(0, folder)) {
        exit_with_message(message_decode_failed);
    }
    // Both hold path_capacity units.
    copy_text(main_module_path, path_capacity, unpacking_parts[0].path);
}

void unpack_entries(const wchar_t* folder, const entry_observer* observer) {
    for (part_unpacking& unpacking : unpacking_parts) {
        unpacking = part_unpacking{};
    }
    hand_decoding_to_thread();
    mark_unpacking_started();
    std::size_t open_parts = payload_part_count();
    for (std::size_t part = 0;; part = next_part(part)) {
        read_from_part(part);
        if (!unpack_turn(part, folder, observer)) {
            unpacking_parts[part].done = true;
            if (--open_parts == 0) {
                break;
            }
        }
    }
    close_payload_reader();
}
