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

// The resource types that the packer writes and copies from a program.
inline constexpr std::uint32_t resource_type_icon = 3;
inline constexpr std::uint32_t resource_type_icon_group = 14;
inline constexpr std::uint32_t resource_type_version = 16;
inline constexpr std::uint32_t resource_type_manifest = 24;

// What the version information says: the strings of its table, valid build
// strings (check_build_string), and the numeric versions of its fixed part.
struct version_fields {
    std::string company;            // CompanyName
    std::string description;        // FileDescription
    std::string file_version;       // FileVersion
    std::string copyright;          // LegalCopyright; left out when empty
    std::string original_filename;  // OriginalFilename; left out when empty
    std::string product;            // ProductName
    std::string product_version;    // ProductVersion
    version_number_parts file_numbers = {};
    version_number_parts product_numbers = {};
};

struct resource_inputs {
    std::vector<unsigned char> manifest;
    std::vector<icon_image> icons;
    version_fields version;
    // The splash image as payload_format lays it out; empty for none.
    std::vector<unsigned char> splash = {};
};

// Reads an .ico file: the directory and every image it names, each lying
// whole within the file. Returns false otherwise with one line in error:
// "FILE: cannot read: REASON", or "FILE: not an .ico file" and what is wrong.
bool read_icon_file(const std::filesystem::path& file, std::vector<icon_image>& icons, std::string& error);

// The bytes of a resource section that the image maps at section_address:
// the splash image where there is one (payload_format's type and id), the
// manifest (type 24, id 1), the icons (type 3, ids from 1) and their
// group (type 14, id 1), and the version information (type 16, id 1) with
// the numeric versions, and the strings under the language-neutral Unicode
// table "000004B0" in the order of their keys, LegalCopyright and
// OriginalFilename only where they are not empty. Every resource is language
// neutral.
std::vector<unsigned char> resource_section(const resource_inputs& inputs, std::uint32_t section_address);

// Reads version information as a program carries it (VS_VERSIONINFO): the
// numeric versions of its fixed part and, from its first string table, the
// strings that version_fields names; a string the table lacks stays empty.
// Every length is checked against the block around it. Returns false with
// reason completing a sentence that names the program's version information
// ("is cut short", "does not begin with VS_VERSION_INFO", "has no fixed
// part") when the block cannot be read; a
// string that check_build_string refuses is left empty, and notes gets one
// line for it ("LegalCopyright holds a control character").
bool read_version_information(const std::vector<unsigned char>& block, version_fields& fields,
                              std::vector<std::string>& notes, std::string& reason);

// One image of an icon group as a program carries it: its directory entry
// and the id of the icon resource that holds its bytes.
struct icon_group_entry {
    std::array<unsigned char, icon_entry_size> entry;
    std::uint16_t id;
};

// Reads an icon group (type 14). Returns false with reason completing a
// sentence that names the group ("is cut short", "holds no image") when it
// is no icon group.
bool read_icon_group(const std::vector<unsigned char>& group, std::vector<icon_group_entry>& entries,
                     std::string& reason);

// The icon entry of an image whose bytes are data, with its byte count
// set to their size, as the group that resource_section writes needs it.
icon_image icon_of(const icon_group_entry& entry, std::vector<unsigned char> data);
