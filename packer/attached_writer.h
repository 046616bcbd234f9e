// Writing attached data: the "KAY" header, the payload stream made from the
// application's files in one zstd frame, or in two for a large one (the
// first part's records, then the second's and the terminator), and the
// trailer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "packer/app_tree.h"
#include "packer/executable.h"

// The compression level used when none is given: with long-distance matching
// it keeps most of the ratio of the slow levels at a fraction of their time.
inline constexpr int default_compression_level = 12;
// Progress is worth showing from this much input on.
inline constexpr std::uint64_t progress_threshold = 64ull << 20;

// A payload stream larger than this goes into two parts, which the launcher
// decodes on two cores at once: from here on decoding takes long enough for
// that to shorten the start by more than the second decoder costs.
inline constexpr std::uint64_t two_parts_above = 64ull << 20;

struct compression_settings {
    int level;
    bool show_progress;  // percentage lines on standard error
    // Tests lower it to see small streams split.
    std::uint64_t split_above = two_parts_above;
};

// Where the entries' stream splits: the index of the first entry of the
// second part, the one that makes the two parts' decoding times closest, or
// 0 for a stream in one part (not larger than split_above, or of one
// entry). A record's decoding is weighed as its bytes, except content that
// looks as if it does not compress (compressed images and archives):
// stored as it is, it decodes at copying speed, and weighs an eighth.
std::size_t second_part_start(const std::vector<payload_entry>& entries, std::uint64_t split_above);

// Writes the attached data for the entries into an executable, streaming
// each file through the compressor, and sets identifier to the XXH64 of the
// payload stream, however many frames hold it. Each source is opened without
// following a link in its last component and must be a regular file. Fails when zstd does not
// produce the frame header the launcher expects, when a source is now a
// symbolic link or no regular file, or when its size changed since plan_app. On
// failure error holds one line, the file concerned, a colon and the reason.
bool write_attached_data(const std::vector<payload_entry>& entries, const compression_settings& settings,
                         image_output& output, std::uint64_t& identifier, std::string& error);
