// Turning attached data into a finished launcher executable with the cross
// toolchain: the build-time strings, the version information, the manifest
// and the icon, linked with the launcher's libraries that lie beside the
// packer (../lib/onefile relative to the directory of the running packer).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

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

struct build_strings {
    std::string company;
    std::string product;
    std::string version;
};

struct link_request {
    std::filesystem::path attached_data;  // file holding the attached data bytes
    build_strings strings;
    std::filesystem::path icon;           // .ico file; empty for the default icon
    std::filesystem::path output;         // the executable to write
};

// Links the executable. Strings that check_build_string refuses and a
// version that read_version_numbers refuses are refused here too, naming the
// output; the strings are written into the version information as given.
// The output appears only when everything succeeded: it is written under a
// short temporary name beside it (".onefile-" and six random characters)
// and renamed at the end. Returns false otherwise with one line in error:
// the file concerned (or the tool that failed), a colon and the reason.
bool link_executable(const link_request& request, std::string& error);
