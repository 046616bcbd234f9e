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

#include "format/format.h"

// Where attached data lies inside a file.
struct attached_location {
    std::uint64_t offset;                    // of the "KAY" header
    std::uint64_t length;                    // L, header to the end of the trailer
    payload_format::payload_frames frames;  // offsets counted from the header
};

// Finds the attached data in a file: "KAY", then one zstd frame or two back
// to back, then two zero bytes and the length field pointing back to the
// header, as payload_format::find_payload_frames follows them: each frame
// with a header that a reader accepts and blocks (and checksum, when the
// header asks for one) that end inside the file; one frame with a window of
// at most 2^27 bytes, or two of at most 2^24 each. Anything else between
// the header and the trailer (a third frame, other bytes) makes it no
// attached data.
bool find_attached_data(const std::filesystem::path& file, attached_location& location, std::string& error);

// Writes one line per entry record, in payload order: the content size, a
// tab and the name in UTF-8 with "\" separators. Every frame is decoded and
// its checksum verified before the first line is written, so on failure out
// receives nothing. Each part must end as payload_format::part_end_accepted
// accepts, and in two frames no name may come twice (letter case ignored, as
// Windows compares names): the launcher refuses all of these too.
bool list_entries(const std::filesystem::path& file, std::ostream& out, std::string& error);

// Writes every entry record as a file below directory, creating it and the
// directories that the names imply. Refuses what list_entries refuses, a
// name that would leave the directory (empty, "." or ".." components, a
// drive or stream colon, "/"), a path through an existing symbolic link,
// and a file that exists already, unless this extraction wrote it for an
// earlier record of the same name: the later record then replaces it, as
// the launcher does. On failure, damage found only at a frame's end
// included, it removes every file and directory it created, directory and
// its parents too when it made them, and nothing that was there before.
bool extract_entries(const std::filesystem::path& file, const std::filesystem::path& directory,
                     std::string& error);
