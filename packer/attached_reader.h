// Reading attached data back out of an executable the packer made: finding
// it, and listing or extracting its entry records.
//
// Every procedure returns false on failure and leaves one line in error: the
// file concerned, a colon and the reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>

#include "payload/format.h"

// Where one zstd frame lies inside a file.
struct frame_span {
    std::uint64_t offset;  // of its magic
    std::uint64_t length;  // to one past its checksum, or its last block without one
};

// Where attached data lies inside a file.
struct attached_location {
    std::uint64_t offset;  // of the "KAY" header
    std::uint64_t length;  // L, header to the end of the trailer
    std::size_t parts;     // of the payload stream, 1 or 2
    frame_span frames[payload_format::largest_part_count];  // the parts' frames; the first `parts` of them
};

// Finds the attached data in a file: "KAY", then one zstd frame or two back
// to back, each with a frame header that a reader accepts (the packer's, or
// the one without content checksum of older executables) and blocks (and
// checksum, when the header asks for one) that end inside the file, then two
// zero bytes and the length field pointing back to the header. A single
// frame declares a window of 2^27 bytes; each of two declares 2^24, the
// window the launcher gives each of its two decoders, and the first frame's
// window is how the launcher tells the two layouts apart. A third frame
// before the trailer makes it no attached data.
bool find_attached_data(const std::filesystem::path& file, attached_location& location, std::string& error);

// Writes one line per entry record, in payload order, the first part's
// records then the second's: the content size, a tab and the name in UTF-8
// with "\" separators. Every frame is decoded and its checksum verified
// before the first line is written, so on failure out receives nothing.
bool list_entries(const std::filesystem::path& file, std::ostream& out, std::string& error);

// Writes every entry record as a file below directory, creating it and the
// directories that the names imply. Refuses a name that would leave the
// directory (empty, "." or ".." components, a drive or stream colon, "/"), a
// path through an existing symbolic link, and a file that exists already.
// On failure, damage found only at a frame's end included, it removes every
// file and directory it created, directory and its parents too when it made
// them, and nothing that was there before.
bool extract_entries(const std::filesystem::path& file, const std::filesystem::path& directory,
                     std::string& error);
