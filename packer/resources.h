// The executable's resources: the manifest, the icon group and the version
// information, laid out as the resource section of a PE image.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "packer/build_strings.h"

// One image of an icon: its directory entry without the last field (size,
// colours, planes, bits per pixel and byte count, as the .ico file and the
// icon group both write them) and its bytes.
inline constexpr std::size_t icon_entry_size = 12;
struct icon_image {
    std::array<unsigned char, icon_entry_size> entry;
    std::vector<unsigned char> data;
};

struct resource_inputs {
    std::vector<unsigned char> manifest;
    std::vector<icon_image> icons;
    build_strings strings;
    version_number_parts version;
};

// Reads an .ico file: the directory and every image it names, each lying
// whole within the file. Returns false otherwise with one line in error:
// "FILE: cannot read: REASON", or "FILE: not an .ico file" and what is wrong.
bool read_icon_file(const std::filesystem::path& file, std::vector<icon_image>& icons, std::string& error);

// The bytes of a resource section that the image maps at section_address:
// the manifest (type 24, id 1), the icons (type 3, ids from 1) and their
// group (type 14, id 1), and the version information (type 16, id 1) with
// the numeric version, and the strings under the language-neutral Unicode
// table "000004B0": CompanyName, FileDescription and ProductName (the
// product), FileVersion and ProductVersion (the version). Every resource is
// language neutral. The strings are valid build strings (check_build_string).
std::vector<unsigned char> resource_section(const resource_inputs& inputs, std::uint32_t section_address);
