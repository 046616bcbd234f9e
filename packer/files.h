// What every part of the packer shares: the one-line form of a failure, the
// system's reason for it, and reading files through the C library, which
// unlike the C++ streams leaves that reason in errno. The procedures that
// need the host's own calls are in files_posix.cpp and files_windows.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// The one-line form of a failure: the file (as path_text gives it), a colon
// and the reason.
std::string describe_failure(const std::filesystem::path& file, const std::string& reason);

// A path as UTF-8 text, for messages. On Windows a path is UTF-16 and may
// hold an unpaired surrogate, which has no UTF-8 form; it shows as U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The UTF-16 code units of a file name, as the executable will carry it.
// Returns false for a name that has none, with reason completing a sentence
// that names the file: on POSIX "name is not valid UTF-8", on Windows "name
// is not valid UTF-16" (an unpaired surrogate).
bool file_name_units(const std::filesystem::path& name, std::u16string& units, std::string& reason);

// What failed, a colon and the system's text for errno ("cannot read: Is a
// directory"). Called straight after the C or POSIX call that failed, before
// anything else can change errno.
std::string errno_reason(const char* what);

// Why reading bytes that the file held when it was measured stopped short:
// the system's reason ("cannot read: ..."), or, at the file's end, that it
// shrank since, "file shrank while " and doing.
std::string short_read_reason(std::FILE* in, const char* doing);

#ifdef _WIN32
// What failed, a colon and Windows' text for GetLastError() ("cannot read:
// The system cannot find the file specified"). Called straight after the
// Win32 call that failed.
std::string last_error_reason(const char* what);
#endif

struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
// An open file that is closed when the handle goes. A file written through
// one is closed with std::fclose(handle.release()) instead, so that a failure
// of the last write is seen.
using owned_file = std::unique_ptr<std::FILE, file_closer>;

// The path with every link resolved and each existing component named as
// the file system names it, so that two spellings of one place compare
// equal; what does not exist yet is appended as written. On POSIX this is
// std::filesystem::weakly_canonical; on Windows it also resolves letter
// case, short (8.3) names and the \\?\ form, which the C++ library leaves
// as written. Sets failure when the path cannot be resolved.
std::filesystem::path resolved_path(const std::filesystem::path& path, std::error_code& failure);

// The path with every link in it resolved, as the file system names the
// file it leads to; sets failure when the path, or what a link in it leads
// to, does not exist. On POSIX std::filesystem::canonical; on Windows the
// final name of what opening the path reaches, so that symbolic links and
// junctions, which the C++ library does not see there, count too.
std::filesystem::path final_path(const std::filesystem::path& path, std::error_code& failure);

// Whether candidate is root or lies below it, both paths canonical (no
// links, no "." or ".." components).
bool is_inside(const std::filesystem::path& root, const std::filesystem::path& candidate);

// What open_regular_file does with a symbolic link as the last component of
// the path.
enum class final_link { follow, refuse };

// Opens file for reading if it is a regular file, and gives its size. It
// never waits: a FIFO, pipe or device is opened without blocking (O_NONBLOCK
// on POSIX; on Windows opening never waits) and then refused. Returns false otherwise with one line in error: "FILE:
// cannot read: REASON" (for a directory "cannot read: Is a directory"),
// "FILE: not a regular file", or, with final_link::refuse, "FILE: is a
// symbolic link".
bool open_regular_file(const std::filesystem::path& file, final_link links, owned_file& handle, std::uint64_t& size,
                       std::string& error);

// Opens file for reading as open_regular_file does, following links.
bool open_for_reading(const std::filesystem::path& file, owned_file& handle, std::string& error);

// Creates file for writing, in binary, only if nothing (not even a symbolic
// link) has its name yet. Returns false otherwise with one line in error:
// "FILE: cannot write: REASON".
bool create_new_file(const std::filesystem::path& file, owned_file& handle, std::string& error);

// Opens file for writing, in binary, creating it or emptying it. Returns
// false otherwise with reason completing a sentence that names the file the
// user knows it by ("cannot write: REASON").
bool open_for_writing(const std::filesystem::path& file, owned_file& handle, std::string& reason);

// Reads the whole of a regular file, following links. Returns false
// otherwise with one line in error, as open_regular_file gives it or "FILE:
// cannot read: REASON".
bool read_whole_file(const std::filesystem::path& file, std::vector<unsigned char>& bytes, std::string& error);

// Moves the file position to offset, also past 2 GiB. Returns false with
// errno set when the system cannot.
bool seek_to(std::FILE* file, std::uint64_t offset);

// Reads count bytes at offset. Returns false when the file ends before them,
// std::feof(file) then being true, or when the system fails to seek or read,
// errno then holding the reason.
bool read_file_at(std::FILE* file, std::uint64_t offset, void* buffer, std::size_t count);
