// The resource section: a three-level directory (type, id, language) over
// data entries, then the resources' bytes; and the version information's
// nested blocks.
#include "packer/resources.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "packer/bytes.h"
#include "packer/files.h"
#include "packer/names.h"

namespace fs = std::filesystem;

namespace {

// Resource types and the fixed values of the structures (Microsoft's "PE
// Format" document, and the documentation of VS_VERSIONINFO and of icon
// resources).
constexpr std::uint16_t type_icon = 3;
constexpr std::uint16_t type_icon_group = 14;
constexpr std::uint16_t type_version = 16;
constexpr std::uint16_t type_manifest = 24;
constexpr std::uint16_t first_id = 1;
constexpr std::uint16_t neutral_language = 0;
constexpr std::uint32_t subdirectory_flag = 0x80000000;
constexpr std::size_t directory_size = 16;
constexpr std::size_t directory_id_count = 14;
constexpr std::size_t directory_entry_size = 8;
constexpr std::size_t data_entry_size = 16;
constexpr std::size_t data_alignment = 8;

constexpr std::size_t icon_header_size = 6;
constexpr std::size_t icon_file_entry_size = 16;
constexpr std::size_t icon_entry_byte_count = 8;  // within the entry: the image's size in bytes
constexpr std::uint16_t icon_resource_type = 1;
constexpr std::size_t largest_icon_count = 0xFFFF - first_id;

constexpr std::uint32_t fixed_info_signature = 0xFEEF04BD;
constexpr std::uint32_t fixed_info_version = 0x00010000;
constexpr std::uint32_t file_flags_mask = 0x3F;
constexpr std::uint32_t file_os_nt_windows32 = 0x40004;
constexpr std::uint32_t file_type_application = 1;
constexpr std::uint16_t node_binary = 0;
constexpr std::uint16_t node_text = 1;
constexpr std::size_t node_header_size = 6;
constexpr std::size_t node_alignment = 4;
constexpr std::uint16_t unicode_code_page = 0x04B0;

using byte_vector = std::vector<unsigned char>;

struct resource {
    std::uint16_t type;
    std::uint16_t id;
    const byte_vector* data;
};

void append_directory(byte_vector& section, std::size_t entry_count) {
    section.resize(section.size() + directory_size);
    store_u16(static_cast<std::uint16_t>(entry_count), section.data() + section.size() - directory_size +
                                                           directory_id_count);
}

void append_directory_entry(byte_vector& section, std::uint16_t id, std::uint32_t target) {
    append_u32(section, id);
    append_u32(section, target);
}

// The resources in type and id order, one language each: the root lists the
// types, each type's directory its ids, each id's directory the one
// language, which leads to a data entry.
byte_vector lay_out_resources(const std::vector<resource>& resources, std::uint32_t section_address) {
    std::vector<std::uint16_t> types;
    for (const resource& r : resources) {
        if (types.empty() || types.back() != r.type) {
            types.push_back(r.type);
        }
    }
    const std::size_t type_directories = directory_size + types.size() * directory_entry_size;
    const std::size_t id_directories = types.size() * directory_size + resources.size() * directory_entry_size;
    const std::size_t language_directories = resources.size() * (directory_size + directory_entry_size);
    const std::size_t data_entries = type_directories + id_directories + language_directories;
    std::size_t data = data_entries + resources.size() * data_entry_size;

    byte_vector section;
    append_directory(section, types.size());
    std::size_t id_directory = type_directories;
    for (std::uint16_t type : types) {
        append_directory_entry(section, type, static_cast<std::uint32_t>(id_directory) | subdirectory_flag);
        const auto count = std::count_if(resources.begin(), resources.end(),
                                         [type](const resource& r) { return r.type == type; });
        id_directory += directory_size + static_cast<std::size_t>(count) * directory_entry_size;
    }
    std::size_t index = 0;
    const std::size_t first_language_directory = type_directories + id_directories;
    for (std::uint16_t type : types) {
        const auto count = std::count_if(resources.begin(), resources.end(),
                                         [type](const resource& r) { return r.type == type; });
        append_directory(section, static_cast<std::size_t>(count));
        for (; index < resources.size() && resources[index].type == type; ++index) {
            const std::size_t language_directory =
                first_language_directory + index * (directory_size + directory_entry_size);
            append_directory_entry(section, resources[index].id,
                                   static_cast<std::uint32_t>(language_directory) | subdirectory_flag);
        }
    }
    for (index = 0; index < resources.size(); ++index) {
        append_directory(section, 1);
        append_directory_entry(section, neutral_language,
                               static_cast<std::uint32_t>(data_entries + index * data_entry_size));
    }
    for (const resource& r : resources) {
        data = (data + data_alignment - 1) & ~(data_alignment - 1);
        append_u32(section, section_address + static_cast<std::uint32_t>(data));
        append_u32(section, static_cast<std::uint32_t>(r.data->size()));
        append_u32(section, 0);  // code page
        append_u32(section, 0);  // reserved
        data += r.data->size();
    }
    for (const resource& r : resources) {
        pad_to(section, data_alignment);
        section.insert(section.end(), r.data->begin(), r.data->end());
    }
    return section;
}

// The icon group: the .ico file's directory with each entry's file offset
// replaced by the id of its icon resource.
byte_vector icon_group(const std::vector<icon_image>& icons) {
    byte_vector group;
    append_u16(group, 0);
    append_u16(group, icon_resource_type);
    append_u16(group, static_cast<std::uint16_t>(icons.size()));
    std::uint16_t id = first_id;
    for (const icon_image& icon : icons) {
        group.insert(group.end(), icon.entry.begin(), icon.entry.end());
        append_u16(group, id++);
    }
    return group;
}

void append_units(byte_vector& bytes, const std::u16string& units) {
    for (char16_t unit : units) {
        append_u16(bytes, unit);
    }
    append_u16(bytes, 0);
}

// One block of the version information: its length, its value's length
// (value_length, in the unit its type uses), its type, its key, the value and
// the child blocks, each beginning on a 4-byte boundary. Its length leaves
// out the padding after its end.
byte_vector version_node(const std::u16string& key, std::uint16_t type, const byte_vector& value,
                         std::uint16_t value_length, const std::vector<byte_vector>& children) {
    byte_vector node(node_header_size);
    append_units(node, key);
    pad_to(node, node_alignment);
    node.insert(node.end(), value.begin(), value.end());
    for (const byte_vector& child : children) {
        pad_to(node, node_alignment);
        node.insert(node.end(), child.begin(), child.end());
    }
    store_u16(static_cast<std::uint16_t>(node.size()), node.data());
    store_u16(value_length, node.data() + 2);
    store_u16(type, node.data() + 4);
    return node;
}

byte_vector string_node(const std::u16string& key, const std::string& text) {
    std::u16string units;
    utf8_to_utf16(text, units);  // cannot fail: the strings are checked build strings
    byte_vector value;
    append_units(value, units);
    return version_node(key, node_text, value, static_cast<std::uint16_t>(units.size() + 1), {});
}

byte_vector fixed_file_info(const version_number_parts& version) {
    const std::uint32_t high = (static_cast<std::uint32_t>(version[0]) << 16) | version[1];
    const std::uint32_t low = (static_cast<std::uint32_t>(version[2]) << 16) | version[3];
    byte_vector info;
    for (std::uint32_t field : {fixed_info_signature, fixed_info_version, high, low, high, low, file_flags_mask,
                                std::uint32_t{0}, file_os_nt_windows32, file_type_application, std::uint32_t{0},
                                std::uint32_t{0}, std::uint32_t{0}}) {
        append_u32(info, field);
    }
    return info;
}

byte_vector version_information(const build_strings& strings, const version_number_parts& version) {
    const byte_vector table = version_node(u"000004B0", node_text, {}, 0,
                                           {string_node(u"CompanyName", strings.company),
                                            string_node(u"FileDescription", strings.product),
                                            string_node(u"FileVersion", strings.version),
                                            string_node(u"ProductName", strings.product),
                                            string_node(u"ProductVersion", strings.version)});
    byte_vector translation;
    append_u16(translation, neutral_language);
    append_u16(translation, unicode_code_page);
    const byte_vector var = version_node(u"Translation", node_binary, translation,
                                         static_cast<std::uint16_t>(translation.size()), {});
    const byte_vector fixed = fixed_file_info(version);
    return version_node(u"VS_VERSION_INFO", node_binary, fixed, static_cast<std::uint16_t>(fixed.size()),
                        {version_node(u"StringFileInfo", node_text, {}, 0, {table}),
                         version_node(u"VarFileInfo", node_text, {}, 0, {var})});
}

bool not_an_icon(const fs::path& file, const std::string& detail, std::string& error) {
    error = describe_failure(file, "not an .ico file (" + detail + ")");
    return false;
}

// The images that the directory at the start of bytes names.
bool read_icon_images(const fs::path& file, const byte_vector& bytes, std::vector<icon_image>& icons,
                      std::string& error) {
    if (bytes.size() < icon_header_size || load_u16(bytes.data()) != 0 ||
        load_u16(bytes.data() + 2) != icon_resource_type) {
        return not_an_icon(file, "no icon directory at its start", error);
    }
    const std::size_t count = load_u16(bytes.data() + 4);
    if (count == 0 || count > largest_icon_count) {
        return not_an_icon(file, "no images", error);
    }
    if (bytes.size() < icon_header_size + count * icon_file_entry_size) {
        return not_an_icon(file, "its directory is cut short", error);
    }
    icons.clear();
    for (std::size_t index = 0; index < count; ++index) {
        const unsigned char* const entry = bytes.data() + icon_header_size + index * icon_file_entry_size;
        const std::uint64_t size = load_u32(entry + icon_entry_byte_count);
        const std::uint64_t offset = load_u32(entry + icon_entry_size);
        if (size == 0 || offset + size > bytes.size()) {
            return not_an_icon(file, "image " + std::to_string(index + 1) + " lies outside the file", error);
        }
        icon_image icon;
        std::copy(entry, entry + icon_entry_size, icon.entry.begin());
        icon.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                         bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
        icons.push_back(std::move(icon));
    }
    return true;
}

}  // namespace

bool read_icon_file(const fs::path& file, std::vector<icon_image>& icons, std::string& error) {
    byte_vector bytes;
    return read_whole_file(file, bytes, error) && read_icon_images(file, bytes, icons, error);
}

std::vector<unsigned char> resource_section(const resource_inputs& inputs, std::uint32_t section_address) {
    std::vector<resource> resources;
    std::uint16_t id = first_id;
    for (const icon_image& icon : inputs.icons) {
        resources.push_back({type_icon, id++, &icon.data});
    }
    const byte_vector group = icon_group(inputs.icons);
    const byte_vector version = version_information(inputs.strings, inputs.version);
    resources.push_back({type_icon_group, first_id, &group});
    resources.push_back({type_version, first_id, &version});
    resources.push_back({type_manifest, first_id, &inputs.manifest});
    return lay_out_resources(resources, section_address);
}
