// The cache folder: whether one is complete, its record written after every
// file, and the unpacked folder moved into its place.
//
// A folder counts as complete only through its record, which the unpacking
// writes last and which names every file with its size; a folder gets its
// cache name only by one move of a folder that already holds its record.
// So a folder at the cache name is either whole or damaged from outside,
// and a damaged one is found by the sizes.
//
// A folder is entered, moved or counted complete only while it is itself at
// the cache's name, never a link there, and only while no account but the
// user's and the system's may change it (cache_place_is_open): under Wine a
// link opens as what it points to, and a move of the link moves that; and
// whoever may write into a folder that the run loads DLLs from runs code as
// the user. The system marks a link, a symbolic link or a junction, as a
// reparse point among its attributes, and so does Wine 8. The folder a run
// unpacks into is one it has just made new, with a descriptor that admits
// only the user and the system (private_folder_security).
#include <windows.h>

#include <cstdlib>
#include <cwchar>

#include "diagnostics/diagnostics.h"
#include "format/format.h"
#include "target.h"
#include "target_hooks.h"

namespace {

// A record larger than this names no folder the packer could have made:
// 2^31 bytes of executable hold fewer entries than it could describe.
constexpr std::uint64_t largest_cache_record = std::uint64_t{1} << 28;
// The record grows from this on the heap, since an application may have
// any number of entries, and goes out in writes of at most record_write_size.
constexpr std::size_t record_first_capacity = 65536;
constexpr std::size_t record_write_size = 32768;

// folder, "\", name into path; false when it does not fit.
bool join_path(wchar_t* path, const wchar_t* folder, const wchar_t* name) {
    return copy_text(path, path_capacity, folder) && append_char(path, path_capacity, L'\\') &&
           append_text(path, path_capacity, name);
}

// The record file's path in folder; false when it does not fit.
bool name_record(wchar_t (&path)[path_capacity], const wchar_t* folder) {
    return join_path(path, folder, reinterpret_cast<const wchar_t*>(payload_format::cache_record_name));
}

// Opens the record file of folder with access, never through a link: a
// link there (which Wine 8 opens as what it points to all the same) reads
// as an empty file, so no record. INVALID_HANDLE_VALUE when it cannot.
HANDLE open_record_file(const wchar_t* folder, DWORD access) {
    wchar_t path[path_capacity];
    if (!name_record(path, folder)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Reads the whole record file open in file into a heap buffer that the
// caller frees; null when it cannot be read whole.
unsigned char* read_record_file(HANDLE file, std::uint64_t& length) {
    LARGE_INTEGER size;
    unsigned char* bytes = nullptr;
    DWORD read = 0;
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0 &&
        static_cast<std::uint64_t>(size.QuadPart) <= largest_cache_record) {
        length = static_cast<std::uint64_t>(size.QuadPart);
        bytes = static_cast<unsigned char*>(std::malloc(length));
        // One read of at most 256 MiB, which a disk file returns whole.
        if (bytes != nullptr && (!ReadFile(file, bytes, static_cast<DWORD>(length), &read, nullptr) || read != length)) {
            std::free(bytes);
            bytes = nullptr;
        }
    }
    return bytes;
}

// Whether the entry that the record names below folder is a file of the
// recorded size.
bool entry_has_size(const wchar_t* folder, const unsigned char* name_bytes, std::size_t units, std::uint64_t size) {
    wchar_t name[payload_format::entry_name_capacity];
    for (std::size_t index = 0; index < units; ++index) {
        name[index] = static_cast<wchar_t>(name_bytes[2 * index] | name_bytes[2 * index + 1] << 8);
    }
    name[units] = L'\0';
    wchar_t path[path_capacity];
    WIN32_FILE_ATTRIBUTE_DATA found;
    return payload_format::entry_name_stays_below(name) && join_path(path, folder, name) &&
           GetFileAttributesExW(path, GetFileExInfoStandard, &found) &&
           (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
           (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32 | found.nFileSizeLow) == size;
}

// Renames a folder in one step, unless an interruption has stopped the
// writes; a move of the run's own folder is as much a write as a file's.
bool move_folder(const wchar_t* from, const wchar_t* to) {
    if (!begin_target_write()) {
        park_unpacking();
    }
    const BOOL moved = MoveFileExW(from, to, 0);
    end_target_write();
    return moved != FALSE;
}

// Creates the record file for writing, unless an interruption has stopped
// the writes; parks then. It replaces whatever an entry of its name may
// have left, since the record has the last word on the folder.
HANDLE create_record_file(const wchar_t* path) {
    if (!begin_target_write()) {
        park_unpacking();
    }
    const HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    end_target_write();
    return file;
}

// Writes one piece of the record, unless an interruption has stopped the
// writes; then the file is closed, so that the clean-up can delete it, and
// the thread parks. A failed write ends the run with the unpacking's
// message.
void write_record_piece(HANDLE file, const unsigned char* bytes, DWORD count) {
    if (!begin_target_write()) {
        // Closed so that the clean-up can delete it; a failed close leaves
        // the file to a later run's sweep.
        CloseHandle(file);
        park_unpacking();
    }
    DWORD written = 0;
    const BOOL wrote = current_target_hooks.write_file(file, bytes, count, &written);
    const DWORD error = wrote ? ERROR_SUCCESS : GetLastError();
    end_target_write();
    if (!wrote) {
        // Closed first, so that the failed run's clean-up can delete it.
        CloseHandle(file);
        exit_with_system_error(message_write_failed, error);
    }
}

// Writes the record file whole, in pieces of at most record_write_size.
void write_record_file(const wchar_t* path, const unsigned char* bytes, std::size_t count) {
    const HANDLE file = create_record_file(path);
    if (file == INVALID_HANDLE_VALUE) {
        exit_with_open_error(path);
    }
    for (std::size_t done = 0; done < count;) {
        const DWORD piece = count - done > record_write_size ? record_write_size : static_cast<DWORD>(count - done);
        write_record_piece(file, bytes + done, piece);
        done += piece;
    }
    // Everything is written; a failed close changes nothing on disk.
    CloseHandle(file);
}

// Whether the record open in file names identifier and entries that are
// all there below folder with their sizes.
bool record_is_complete(HANDLE file, const wchar_t* folder, std::uint64_t identifier) {
    std::uint64_t length = 0;
    unsigned char* const bytes = read_record_file(file, length);
    if (bytes == nullptr) {
        return false;
    }
    const bool complete = payload_format::walk_cache_record(
        bytes, length, identifier, [folder](const unsigned char* name, std::size_t units, std::uint64_t size) {
            return entry_has_size(folder, name, units, size);
        });
    std::free(bytes);
    return complete;
}

}  // namespace

bool cache_folder_complete(const wchar_t* folder, std::uint64_t identifier) {
    const HANDLE file = open_record_file(folder, GENERIC_READ);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool complete = record_is_complete(file, folder, identifier);
    // Only read from; a failed close changes nothing.
    CloseHandle(file);
    return complete;
}

bool use_cache_folder(const wchar_t* folder, std::uint64_t identifier) {
    // One open for the check and the mark: the mark costs the run one call.
    // A record that cannot be opened so (the user may only read it, the
    // volume is read-only) is opened to be read alone.
    HANDLE file = open_record_file(folder, GENERIC_READ | FILE_WRITE_ATTRIBUTES);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_NOT_FOUND &&
        GetLastError() != ERROR_PATH_NOT_FOUND) {
        file = open_record_file(folder, GENERIC_READ);
    }
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool complete = record_is_complete(file, folder, identifier);
    if (complete) {
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        // Refused for a record opened without the right to change its
        // times; the folder then counts as used when it was last marked.
        SetFileTime(file, nullptr, nullptr, &now);
    }
    // The time is set by the call itself; a failed close changes nothing.
    CloseHandle(file);
    return complete;
}

bool cache_folder_last_use(const wchar_t* folder, std::uint64_t identifier, FILETIME& used) {
    const HANDLE file = open_record_file(folder, GENERIC_READ);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    unsigned char head[payload_format::cache_record_head_size];
    DWORD read = 0;
    const bool named = ReadFile(file, head, sizeof(head), &read, nullptr) &&
                       payload_format::cache_record_head_names(head, read, identifier) &&
                       GetFileTime(file, nullptr, nullptr, &used);
    // Only read from; a failed close changes nothing.
    CloseHandle(file);
    return named;
}

void cache_record::bytes::push_back(unsigned char value) {
    if (size == capacity) {
        const std::size_t grown = capacity == 0 ? record_first_capacity : 2 * capacity;
        auto* const larger = static_cast<unsigned char*>(std::realloc(data, grown));
        if (larger == nullptr) {
            exit_with_message(message_no_memory);
        }
        data = larger;
        capacity = grown;
    }
    data[size++] = value;
}

void begin_cache_record(cache_record& record, std::uint64_t identifier) {
    payload_format::append_cache_record_head(record.parts[0], identifier);
}

void note_cache_entry(void* record, std::size_t part, const wchar_t* name, std::uint64_t size) {
    payload_format::append_record_head(static_cast<cache_record*>(record)->parts[part],
                                       reinterpret_cast<const char16_t*>(name), std::wcslen(name), size);
}

void write_cache_record(cache_record& record, const wchar_t* folder) {
    cache_record::bytes& whole = record.parts[0];
    const cache_record::bytes& second = record.parts[1];
    for (std::size_t index = 0; index < second.size; ++index) {
        whole.push_back(second.data[index]);
    }
    payload_format::append_terminator(whole);
    wchar_t path[path_capacity];
    if (!join_path(path, folder, reinterpret_cast<const wchar_t*>(payload_format::cache_record_name))) {
        exit_silently();
    }
    write_record_file(path, whole.data, whole.size);
}

bool cache_place_is_open(const wchar_t* cache_folder) {
    const DWORD attributes = GetFileAttributesW(cache_folder);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == FILE_ATTRIBUTE_DIRECTORY &&
           folder_is_private(cache_folder);
}

bool make_unpack_folder(const wchar_t* folder) {
    // Made without it, a folder in the cache's place (beside a program, on
    // a share) could admit others; the run takes a per-run folder in the
    // user's %TEMP% instead.
    SECURITY_ATTRIBUTES* const security = private_folder_security();
    if (security == nullptr) {
        return false;
    }
    create_parent_directories(folder);
    if (!begin_target_write()) {
        park_unpacking();
    }
    const bool made = current_target_hooks.create_directory(folder, security) != FALSE;
    if (made) {
        // Within the same hold on the writes: an interruption's clean-up
        // either comes before the folder or finds it the run's to delete.
        mark_unpacking_started();
    }
    end_target_write();
    return made;
}

cache_placement place_in_cache(const wchar_t* unpacked, const wchar_t* cache_folder, std::uint64_t identifier,
                               const wchar_t* aside) {
    if (move_folder(unpacked, cache_folder)) {
        return cache_placement::placed;
    }
    // Whatever took the place since the run looked is neither entered nor
    // moved unless it is a folder itself.
    if (!cache_place_is_open(cache_folder)) {
        return cache_placement::kept;
    }
    if (cache_folder_complete(cache_folder, identifier)) {
        return cache_placement::taken;
    }
    // Damaged, or made by hand: moved aside, so that the complete copy can
    // take its place; a program that still runs from it keeps it where it is.
    if (move_folder(cache_folder, aside) && move_folder(unpacked, cache_folder)) {
        return cache_placement::placed;
    }
    return cache_place_is_open(cache_folder) && cache_folder_complete(cache_folder, identifier)
               ? cache_placement::taken
               : cache_placement::kept;
}
