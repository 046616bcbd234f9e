// The packer's core: everything `onefile` does short of linking. It turns an
// application directory into entry records, writes them as attached data (the
// "KAY" header, one zstd frame of the payload stream, the trailer), and finds
// and reads the attached data again inside an executable it made.
//
// Every procedure that can fail returns false and leaves one line in error:
// the file concerned, a colon and the reason ("app/CON.txt: reserved device
// name"). write_attached_data leaves what it wrote up to a failure; the pack
// command writes it into a temporary directory that it removes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "payload/format.h"

// The one-line form of a failure: the file, a colon and the reason.
std::string describe_failure(const std::filesystem::path& file, const std::string& reason);

// Reads count bytes at offset; false when the file ends before them.
bool read_file_at(std::ifstream& in, std::uint64_t offset, void* buffer, std::size_t count);

// Entry names are at most this many code units: the launcher's name buffer
// holds one more for the terminator.
inline constexpr std::size_t longest_entry_name = payload_format::entry_name_capacity - 1;

// ---- Names ----------------------------------------------------------------

// Converts UTF-8 to UTF-16. Returns false for malformed UTF-8, overlong forms,
// surrogate code points and values past U+10FFFF.
bool utf8_to_utf16(const std::string& text, std::u16string& units);

// Converts UTF-16 to UTF-8. Returns false for an unpaired surrogate; text
// then holds the conversion up to it.
bool utf16_to_utf8(const std::u16string& units, std::string& text);

// Converts UTF-16 to UTF-8 for display: an unpaired surrogate becomes U+FFFD.
std::string utf16_to_display(const std::u16string& units);

// Checks one path component against what Windows can hold: not empty, no
// control character or < > : " / \ | ? *, no trailing dot or blank, and not a
// reserved device name (CON PRN AUX NUL COM1-9 LPT1-9, in any letter case,
// with or without an extension). Returns false with the reason otherwise.
bool check_windows_name(const std::u16string& component, std::string& reason);

// The letter-case folding that decides whether two names collide: ASCII,
// Latin-1, Latin Extended-A, basic Greek and basic Cyrillic letters map to
// their upper-case form; everything else maps to itself. Deliberately fixed
// rather than taken from the C library's locale, so that the packer accepts
// and refuses the same names on every host.
char16_t fold_letter_case(char16_t unit);

// ---- The application directory ---------------------------------------------

struct payload_entry {
    std::filesystem::path source;  // the file to read the content from
    std::u16string name;           // entry name, "\" between components
    std::uint64_t size;
};

struct app_plan {
    std::vector<payload_entry> entries;  // main module first, then the walk order
    std::vector<std::string> warnings;   // one line each, in the same form as errors
};

// Checks that the file is a 64-bit x86-64 DLL (PE32+, IMAGE_FILE_DLL) whose
// export directory names run_code.
bool check_main_module(const std::filesystem::path& file, std::string& error);

// The file offset at which the data of the named section of a PE image
// begins; false when the file cannot be read as a PE image or has no such
// section.
bool section_file_offset(const std::filesystem::path& image, const std::string& name, std::uint64_t& offset);

// Walks app_dir and lists its files as entry records: the main module first,
// then a pre-order walk in which each directory's files come before its
// subdirectories, both in ascending order of their UTF-16 names. main_name
// names the main module among the top-level files; empty means the single
// top-level .dll that check_main_module accepts. Symbolic links that resolve
// inside app_dir are followed; any other link, a link loop, a name Windows
// cannot hold, two names in one directory that differ only in letter case, an
// entry name longer than 1023 code units and an unreadable file or directory
// are refused. Empty directories cannot be carried and become warnings.
bool plan_app(const std::filesystem::path& app_dir, const std::string& main_name, app_plan& plan,
              std::string& error);

// ---- Writing attached data ----------------------------------------------------

// What all attached data the packer writes begins with: the header and the
// frame header, magic and descriptors. Executables packed before the content
// checksum carry payload_format::frame_header_descriptor_without_checksum in
// its place; readers accept both.
inline constexpr std::size_t attached_signature_size = payload_format::header_size + payload_format::frame_header_size;
void attached_signature(unsigned char (&bytes)[attached_signature_size]);

// The compression level used when none is given: with long-distance matching
// it keeps most of the ratio of the slow levels at a fraction of their time.
inline constexpr int default_compression_level = 12;
// Progress is worth showing from this much input on.
inline constexpr std::uint64_t progress_threshold = 64ull << 20;

struct compression_settings {
    int level;
    bool show_progress;  // percentage lines on standard error
};

// Writes the attached data for the entries to output, streaming each file
// through the compressor. Fails when zstd does not produce the frame header
// the launcher expects, or when a file's size changed since plan_app.
bool write_attached_data(const std::vector<payload_entry>& entries, const compression_settings& settings,
                         const std::filesystem::path& output, std::string& error);

// ---- Reading attached data --------------------------------------------------------

// Where attached data lies inside a file.
struct attached_location {
    std::uint64_t offset;  // of the "KAY" header
    std::uint64_t length;  // L, header to the end of the trailer
};

// Finds the attached data in a file: "KAY" and the frame header, with or
// without the content checksum, a frame whose blocks (and checksum, when the
// header asks for one) end inside the file, then two zero bytes and the
// length field pointing back to the header.
bool find_attached_data(const std::filesystem::path& file, attached_location& location, std::string& error);

// Writes one line per entry record, in payload order: the content size, a tab
// and the name in UTF-8 with "\" separators. The whole frame is decoded and
// its checksum verified before the first line is written, so on failure out
// receives nothing.
bool list_entries(const std::filesystem::path& file, std::ostream& out, std::string& error);

// Writes every entry record as a file below directory, creating it and the
// directories that the names imply. Refuses a name that would leave the
// directory (empty, "." or ".." components, a drive or stream colon, "/"), a
// path through an existing symbolic link, and a file that exists already.
// On failure, damage found only at the frame's end included, it removes every
// file and directory it created, directory and its parents too when it made
// them, and nothing that was there before.
bool extract_entries(const std::filesystem::path& file, const std::filesystem::path& directory,
                     std::string& error);

// ---- Host specifics -----------------------------------------------------------------

// True when standard error is a terminal.
bool standard_error_is_terminal();

// Creates a fresh directory that only this user can enter, below the
// system's temporary directory. Returns false with the reason in error.
bool make_private_directory(std::filesystem::path& directory, std::string& error);

// ---- The command line ---------------------------------------------------------------

// Runs `onefile` with its arguments and returns the exit status: 0 on
// success, 1 when the input is bad or a step fails, 2 for a usage error.
int run_onefile(int argc, char** argv);
