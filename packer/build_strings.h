// The build-time strings of an executable: the company, product and version
// texts, which go into its version information and its fields, the cache
// folder's template, which goes into its fields, and the numeric version
// read from the version text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

struct build_strings {
    std::string company;
    std::string product;
    std::string version;
    std::string cache_template = {};  // empty for a fresh folder every run
};

// The numeric version: the four 16-bit numbers of the version resource.
using version_number_parts = std::array<std::uint16_t, 4>;
inline constexpr unsigned long largest_version_number = 65535;
// What a version text must look like, completing a sentence that names it.
inline constexpr char version_form[] =
    "must begin with 1 to 4 dot-separated numbers from 0 to 65535, and what follows them must begin with "
    "neither a digit nor a dot (e.g. 1.2.3.4, 2.0-rc1, 1.2.3.4 beta)";

// The longest company, product or version text, in UTF-16 code units. The
// version resource records each string value's length, and that of every
// block around the values, in 16-bit fields; with the product and the
// version written twice each, five texts of this length and their keys stay
// well within them.
inline constexpr std::size_t longest_build_string = 1024;

// Checks a company, product or version text: UTF-8 of at most
// longest_build_string UTF-16 code units without control characters (below
// U+0020, U+007F-U+009F). Returns false otherwise, with reason completing a
// sentence that names the text ("is not UTF-8 text", "holds a control
// character", "is longer than 1024 UTF-16 code units").
bool check_build_string(const std::string& text, std::string& reason);

// Reads the numeric version from the start of a version text: 1 to 4
// decimal numbers from 0 to 65535 between dots, the missing ones 0. The rest
// of the text is free but must not begin with a digit or a dot. Returns false
// when the text does not begin that way; parts then holds nothing useful.
bool read_version_numbers(const std::string& version, version_number_parts& parts);
