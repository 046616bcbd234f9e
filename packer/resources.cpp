// The resource section: a three-level directory (type, id, language) over
// data entries, then the resources' bytes; and the version information's
// nested blocks.
#include "packer/resources.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "format/format.h"
#include "packer/bytes.h"
#include "packer/files.h"
#include "packer/names.h"

namespace fs = std::filesystem;

namespace {

// Resource types and the fixed values of the structures (Microsoft's "PE
// Format" document, and the documentation of VS_VERSIONINFO and of icon
// resources).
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

constexpr std::size_t group_entry_size = icon_entry_size + 2;  // the entry and the icon's id
constexpr std::uint32_t fixed_info_signature = 0xFEEF04BD;
constexpr std::size_t fixed_info_size = 52;
constexpr std::size_t fixed_file_version = 8;     // two 32-bit halves, most significant first
constexpr std::size_t fixed_product_version = 16;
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
    std::uint32_t type;
    std::uint16_t id;
    const byte_vector* data;
};

void append_directory(byte_vector& section, std::size_t entry_count) {
    section.resize(section.size() + directory_size);
    store_u16(static_cast<std::uint16_t>(entry_count), section.data() + section.size() - directory_size +
                                                           directory_id_count);
}

void append_directory_entry(byte_vector& section, std::uint32_t id, std::uint32_t target) {
    append_u32(section, id);
    append_u32(section, target);
}

// The resources in type and id order, one language each: the root lists the
// types, each type's directory its ids, each id's directory the one
// language, which leads to a data entry.
byte_vector lay_out_resources(const std::vector<resource>& resources, std::uint32_t section_address) {
    std::vector<std::uint32_t> types;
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
    for (std::uint32_t type : types) {
        append_directory_entry(section, type, static_cast<std::uint32_t>(id_directory) | subdirectory_flag);
        const auto count = std::count_if(resources.begin(), resources.end(),
                                         [type](const resource& r) { return r.type == type; });
        id_directory += directory_size + static_cast<std::size_t>(count) * directory_entry_size;
    }
    std::size_t index = 0;
    const std::size_t first_language_directory = type_directories + id_directories;
    for (std::uint32_t type : types) {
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

// A numeric version as the fixed part holds it: two 32-bit halves.
std::pair<std::uint32_t, std::uint32_t> version_halves(const version_number_parts& version) {
    return {(static_cast<std::uint32_t>(version[0]) << 16) | version[1],
            (static_cast<std::uint32_t>(version[2]) << 16) | version[3]};
}

byte_vector fixed_file_info(const version_fields& fields) {
    const auto [file_high, file_low] = version_halves(fields.file_numbers);
    const auto [product_high, product_low] = version_halves(fields.product_numbers);
    byte_vector info;
    for (std::uint32_t field : {fixed_info_signature, fixed_info_version, file_high, file_low, product_high,
                                product_low, file_flags_mask, std::uint32_t{0}, file_os_nt_windows32,
                                file_type_application, std::uint32_t{0}, std::uint32_t{0}, std::uint32_t{0}}) {
        append_u32(info, field);
    }
    return info;
}

// The strings of the table in the order of their keys; the two that not
// every executable names are left out when empty, so that the table of one
// that names neither is what it was before they could be given.
std::vector<byte_vector> string_nodes(const version_fields& fields) {
    const std::pair<const char16_t*, const std::string*> strings[] = {
        {u"CompanyName", &fields.company},
        {u"FileDescription", &fields.description},
        {u"FileVersion", &fields.file_version},
        {u"LegalCopyright", &fields.copyright},
        {u"OriginalFilename", &fields.original_filename},
        {u"ProductName", &fields.product},
        {u"ProductVersion", &fields.product_version},
    };
    std::vector<byte_vector> nodes;
    for (const auto& [key, text] : strings) {
        const bool optional = text == &fields.copyright || text == &fields.original_filename;
        if (!optional || !text->empty()) {
            nodes.push_back(string_node(key, *text));
        }
    }
    return nodes;
}

byte_vector version_information(const version_fields& fields) {
    const byte_vector table = version_node(u"000004B0", node_text, {}, 0, string_nodes(fields));
    byte_vector translation;
    append_u16(translation, neutral_language);
    append_u16(translation, unicode_code_page);
    const byte_vector var = version_node(u"Translation", node_binary, translation,
                                         static_cast<std::uint16_t>(translation.size()), {});
    const byte_vector fixed = fixed_file_info(fields);
    return version_node(u"VS_VERSION_INFO", node_binary, fixed, static_cast<std::uint16_t>(fixed.size()),
                        {version_node(u"StringFileInfo", node_text, {}, 0, {table}),
                         version_node(u"VarFileInfo", node_text, {}, 0, {var})});
}

// One block of version information as read_node found it, offsets into
// the whole: its key, where its value and its children begin, and its end.
struct read_node_view {
    std::u16string key;
    std::size_t value;
    std::uint16_t value_length;  // as its header gives it
    std::size_t children;
    std::size_t end;
};

std::size_t align_node(std::size_t offset) {
    return (offset + node_alignment - 1) & ~(node_alignment - 1);
}

// Reads the block at begin, which must end by end.
bool read_node(const byte_vector& block, std::size_t begin, std::size_t end, read_node_view& node) {
    if (end - begin < node_header_size) {
        return false;
    }
    const std::size_t length = load_u16(block.data() + begin);
    if (length < node_header_size || length > end - begin) {
        return false;
    }
    node.end = begin + length;
    node.value_length = load_u16(block.data() + begin + 2);
    node.key.clear();
    std::size_t at = begin + node_header_size;
    for (; at + 2 <= node.end && load_u16(block.data() + at) != 0; at += 2) {
        node.key += static_cast<char16_t>(load_u16(block.data() + at));
    }
    if (at + 2 > node.end) {
        return false;  // the key runs to the block's end without its terminator
    }
    node.value = std::min(align_node(at + 2), node.end);
    node.children = node.value;
    return true;
}

// Calls on_child for each block among the children of node, which begin at
// from; false when one does not fit.
template <typename OnChild>
bool walk_children(const byte_vector& block, const read_node_view& node, std::size_t from, OnChild on_child) {
    for (std::size_t at = align_node(from); at + node_header_size <= node.end;) {
        read_node_view child;
        if (load_u16(block.data() + at) == 0) {
            return true;  // padding after the last child
        }
        if (!read_node(block, at, node.end, child)) {
            return false;
        }
        on_child(child);
        at = align_node(child.end);
    }
    return true;
}

// The text of a string block: its units up to their terminator or the
// block's end, whatever its header says the length is, as writers differ in
// that.
std::u16string node_text_value(const byte_vector& block, const read_node_view& node) {
    std::u16string text;
    for (std::size_t at = node.value; at + 2 <= node.end && load_u16(block.data() + at) != 0; at += 2) {
        text += static_cast<char16_t>(load_u16(block.data() + at));
    }
    return text;
}

// Sets the field that a string's key names from its text, when the text is
// a valid build string.
void take_string(const byte_vector& block, const read_node_view& node, version_fields& fields,
                 std::vector<std::string>& notes) {
    const std::pair<const char16_t*, std::string*> strings[] = {
        {u"CompanyName", &fields.company},       {u"FileDescription", &fields.description},
        {u"FileVersion", &fields.file_version},  {u"LegalCopyright", &fields.copyright},
        {u"OriginalFilename", &fields.original_filename}, {u"ProductName", &fields.product},
        {u"ProductVersion", &fields.product_version},
    };
    for (const auto& [key, text] : strings) {
        if (node.key != key) {
            continue;
        }
        std::string converted;
        std::string reason;
        if (!utf16_to_utf8(node_text_value(block, node), converted)) {
            reason = "is not valid UTF-16";
        }
        if (reason.empty() && !check_build_string(converted, reason)) {
            converted.clear();
        }
        if (!reason.empty()) {
            notes.push_back(utf16_to_display(node.key) + " " + reason);
        }
        *text = reason.empty() ? converted : std::string();
    }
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
    // In type order, as the directory lists them.
    static_assert(payload_format::splash_resource_type < resource_type_icon);
    if (!inputs.splash.empty()) {
        resources.push_back({payload_format::splash_resource_type, payload_format::splash_resource_id, &inputs.splash});
    }
    std::uint16_t id = first_id;
    for (const icon_image& icon : inputs.icons) {
        resources.push_back({resource_type_icon, id++, &icon.data});
    }
    const byte_vector group = icon_group(inputs.icons);
    const byte_vector version = version_information(inputs.version);
    resources.push_back({resource_type_icon_group, first_id, &group});
    resources.push_back({resource_type_version, first_id, &version});
    resources.push_back({resource_type_manifest, first_id, &inputs.manifest});
    return lay_out_resources(resources, section_address);
}

bool read_version_information(const std::vector<unsigned char>& block, version_fields& fields,
                              std::vector<std::string>& notes, std::string& reason) {
    fields = {};
    read_node_view root;
    if (!read_node(block, 0, block.size(), root)) {
        reason = "is cut short";
        return false;
    }
    if (root.key != u"VS_VERSION_INFO") {
        reason = "does not begin with VS_VERSION_INFO";
        return false;
    }
    if (root.value_length < fixed_info_size || root.end - root.value < fixed_info_size ||
        load_u32(block.data() + root.value) != fixed_info_signature) {
        reason = "has no fixed part";
        return false;
    }
    const unsigned char* const fixed = block.data() + root.value;
    for (const auto& [offset, numbers] : {std::pair{fixed_file_version, &fields.file_numbers},
                                          std::pair{fixed_product_version, &fields.product_numbers}}) {
        const std::uint32_t high = load_u32(fixed + offset);
        const std::uint32_t low = load_u32(fixed + offset + 4);
        *numbers = {static_cast<std::uint16_t>(high >> 16), static_cast<std::uint16_t>(high),
                    static_cast<std::uint16_t>(low >> 16), static_cast<std::uint16_t>(low)};
    }
    bool table_read = false;
    bool cut_short = false;
    const auto on_string = [&](const read_node_view& string) { take_string(block, string, fields, notes); };
    const auto on_table = [&](const read_node_view& table) {
        if (!table_read) {  // the first table only
            table_read = true;
            cut_short = cut_short || !walk_children(block, table, table.children, on_string);
        }
    };
    const auto on_child = [&](const read_node_view& child) {
        if (child.key == u"StringFileInfo") {
            cut_short = cut_short || !walk_children(block, child, child.children, on_table);
        }
    };
    if (!walk_children(block, root, root.value + fixed_info_size, on_child) || cut_short) {
        fields = {};
        reason = "is cut short";
        return false;
    }
    return true;
}

bool read_icon_group(const std::vector<unsigned char>& group, std::vector<icon_group_entry>& entries,
                     std::string& reason) {
    entries.clear();
    if (group.size() < icon_header_size || load_u16(group.data()) != 0 ||
        load_u16(group.data() + 2) != icon_resource_type) {
        reason = "is no icon group";
        return false;
    }
    const std::size_t count = load_u16(group.data() + 4);
    if (count == 0) {
        reason = "holds no image";
        return false;
    }
    if (group.size() < icon_header_size + count * group_entry_size) {
        reason = "is cut short";
        return false;
    }
    for (std::size_t index = 0; index < count; ++index) {
        const unsigned char* const at = group.data() + icon_header_size + index * group_entry_size;
        icon_group_entry entry;
        std::copy(at, at + icon_entry_size, entry.entry.begin());
        entry.id = load_u16(at + icon_entry_size);
        entries.push_back(entry);
    }
    return true;
}

icon_image icon_of(const icon_group_entry& entry, std::vector<unsigned char> data) {
    icon_image icon{entry.entry, std::move(data)};
    store_u32(static_cast<std::uint32_t>(icon.data.size()), icon.entry.data() + icon_entry_byte_count);
    return icon;
}
