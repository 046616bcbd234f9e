// Reading attached data back out of an executable the packer made: finding
// it, and listing or extracting its entry records.
//
// Every procedure returns false on failure and leaves one line in error: the
// file concerned, a colon and the reason.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>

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
