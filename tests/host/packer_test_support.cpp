/*
 * Gives the host tests their surroundings and their data: temporary folders and environment
 * settings that undo themselves, small PE images built byte by byte, zstd frames wrapped as
 * attached data, and ways to run the packer and collect what it printed. The builders write
 * through put and put_text, which grow a string as needed, and the readers take files apart again
 * with u16_at, u32_at and read_headers. Attached data is built from compressed_frame outwards and
 * read back through frames_of and decompressed. Most helpers report trouble in their own work by
 * throwing, while the process helpers return a status.
 */
#include "packer_test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "format/format.h"
#include "format/frame_settings.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace {

// Serves as both the user id and the group id when command_prefix gives up root.
constexpr std::uint32_t nobody = 65534;
constexpr std::size_t file_alignment = 0x200;
// The images have one section, which follows one block of headers in the file. Offset 0x40 in the
// section is therefore at 0x240 in the file and at address 0x1040 once loaded, which is why the
// tables below add section_address to section offsets.
constexpr std::uint32_t section_address = 0x1000;
constexpr std::size_t pe_header_offset = 0x40;
constexpr std::size_t export_directory_size = 40;
constexpr int test_compression_level = 3;

// Makes room for one byte more than the text, so that a text at the end of the image is followed
// by a zero. Inside existing bytes only the characters are replaced, and the terminator is
// whatever stood there.
void put_text(std::string& image, std::size_t offset, const std::string& text) {
    if (image.size() < offset + text.size() + 1) {
        image.resize(offset + text.size() + 1, '\0');
    }
    image.replace(offset, text.size(), text);
}

// The export section's bytes: directory, address, name and ordinal tables,
// the module name, the export names, and one "ret" the addresses point at.
std::string export_section(const std::vector<std::string>& exports) {
    // The tables follow one another without gaps. With the one export "run_code" the functions are
    // at 40, the names at 44, the ordinals at 48 and the texts at 50; the module name takes 12
    // bytes and the export name 9, which puts the code at 71.
    const std::size_t count = exports.size();
    const std::size_t functions = export_directory_size;
    const std::size_t names = functions + 4 * count;
    const std::size_t ordinals = names + 4 * count;
    std::size_t text = ordinals + 2 * count;
    std::string section;
    const std::size_t module_name = text;
    put_text(section, text, "fixture.dll");
    text += sizeof "fixture.dll";
    std::vector<std::size_t> name_offsets;
    for (const std::string& name : exports) {
        name_offsets.push_back(text);
        put_text(section, text, name);
        text += name.size() + 1;
    }
    const std::size_t code = text;
    put(section, code, 0xC3, 1);
    put(section, 12, section_address + module_name, 4);
    put(section, 16, 1, 4);  // ordinal base
    put(section, 20, count, 4);
    put(section, 24, count, 4);
    put(section, 28, section_address + functions, 4);
    put(section, 32, section_address + names, 4);
    put(section, 36, section_address + ordinals, 4);
    for (std::size_t index = 0; index < count; ++index) {
        // Every export points at the same single instruction, as the tests need names to find and
        // no behaviour behind them.
        put(section, functions + 4 * index, section_address + code, 4);
        put(section, names + 4 * index, section_address + name_offsets[index], 4);
        // The table holds indexes into the function table, counted from 0; the ordinal base of 1
        // is not included.
        put(section, ordinals + 2 * index, index, 2);
    }
    return section;
}

// Appends, at the end of section, a table of descriptors of descriptor_size
// bytes that name each DLL at name_field, its descriptor of zeros, and the
// names; returns the table's offset in the section.
std::size_t append_import_table(std::string& section, const std::vector<std::string>& dlls,
                                std::size_t descriptor_size, std::size_t name_field) {
    // Rounds up to a multiple of 8, so a section of 92 bytes gets its table at 96.
    const std::size_t table = (section.size() + 7) / 8 * 8;
    // The one descriptor more than there are DLLs stays zero and ends the table. With no DLLs the
    // table is that descriptor alone, and make_pe_image then leaves the data directory empty.
    std::size_t text = table + (dlls.size() + 1) * descriptor_size;
    section.resize(text, '\0');
    for (std::size_t index = 0; index < dlls.size(); ++index) {
        put(section, table + index * descriptor_size + name_field, section_address + text, 4);
        put_text(section, text, dlls[index]);
        text += dlls[index].size() + 1;
    }
    return table;
}

// Makes one shell word of any argument. Within single quotes the shell treats only the quote
// itself specially, so each one closes the word, adds an escaped quote and opens it again: it's
// becomes 'it'\''s'.
std::string quoted(const std::string& argument) {
    std::string text = "'";
    for (char c : argument) {
        text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return text + "'";
}

}  // namespace

// The folder lies below the temporary folder in force at this moment, so a test that changes
// TMPDIR has to create its scratch directory first.
scratch_directory::scratch_directory() {
    std::string pattern = (fs::temp_directory_path() / "packer-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create " + pattern);
    }
    path_ = pattern;
    // mkdtemp creates the folder for its owner alone. Reading and entering are opened to others
    // because command_prefix may run the packer as another user, who must reach the files in here.
    fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
}

scratch_directory::~scratch_directory() {
    std::error_code ignored;  // a test that left an unremovable file has failed already
    // A folder without write permission would keep its entries from being removed, so the owner's
    // rights are added first. The iterator hands out a folder before it descends, which makes a
    // closed folder readable in time. Symbolic links are passed over because changing permissions
    // follows them, possibly to a file outside the scratch directory.
    for (const auto& entry : fs::recursive_directory_iterator(path_, ignored)) {
        if (!entry.is_symlink(ignored)) {
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::remove_all(path_, ignored);
}

std::string in_scratch(const std::string& text, const fs::path& scratch) {
    static const std::string placeholder = "{scratch}";
    std::string expanded = text;
    // The search goes on behind the inserted path, so a path that itself held the placeholder
    // would not be expanded again and the loop comes to an end.
    for (std::size_t at = expanded.find(placeholder); at != std::string::npos;
         at = expanded.find(placeholder, at + scratch.string().size())) {
        expanded.replace(at, placeholder.size(), scratch.string());
    }
    return expanded;
}

// Remembers whether the variable existed apart from its value, as an empty variable and an unset
// one are restored differently. The name is kept as a pointer and must outlive the object; a
// string literal does.
scoped_environment::scoped_environment(const char* name, const std::string& value)
    : name_(name), was_set_(std::getenv(name) != nullptr) {
    if (was_set_) {
        // Copied before setenv runs, since the text that getenv points at may not survive the
        // change.
        old_value_ = std::getenv(name);
    }
    setenv(name, value.c_str(), 1);
}

scoped_environment::~scoped_environment() {
    if (was_set_) {
        setenv(name_, old_value_.c_str(), 1);
    } else {
        unsetenv(name_);
    }
}

// Creates the folders above the file and replaces a file that is already there. A file that cannot
// be opened leaves the stream failed, which the check after writing turns into an exception.
void write_file(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << bytes;
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

// A file that cannot be opened gives an empty string, the same as an empty file, so a test that
// cares about the difference must check for the file itself.
std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Maps each path below root to its contents, so two snapshots are equal only when the trees hold
// the same names, bytes and link targets. Permissions and times are not recorded.
std::map<std::string, std::string> tree_snapshot(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        // Asked first, because is_directory follows a link and would report a link to a folder as
        // a folder.
        if (entry.is_symlink()) {
            tree[name] = "->" + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            // The slash tells an empty folder from an empty file, whose contents are the same
            // empty string.
            tree[name + "/"] = "";
        } else {
            tree[name] = read_file(entry.path());
        }
    }
    return tree;
}

// Works on its own copy, so the caller's bytes stay as they were; an offset past the end throws
// instead of growing the string.
std::string with_byte(std::string bytes, std::size_t offset, char value) {
    bytes.at(offset) = value;
    return bytes;
}

// The same count and seed give the same bytes on every run. With seed 0 the first state is
// 1013904223: its top three bits are 1, for a run of two, and the four bits from bit 16 are 14,
// for the letter o, so the text begins with "oo".
std::string generated_bytes(std::size_t count, std::uint32_t seed) {
    std::string bytes;
    std::uint32_t state = seed;
    while (bytes.size() < count) {
        state = state * 1664525u + 1013904223u;
        // A small alphabet and repeated runs give the compressor something to find.
        bytes.append(1 + (state >> 29), static_cast<char>('a' + ((state >> 16) & 15)));
    }
    // The last run may go past count by up to seven bytes and is cut here.
    bytes.resize(count);
    return bytes;
}

// Repeatable bytes that hardly compress, the counterpart of generated_bytes.
std::string random_bytes(std::size_t count, std::uint64_t seed) {
    std::string bytes;
    // The added 1 gives seed 0 a usable state: xorshift turns a state of zero into zero again, and
    // every byte would be the same.
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    while (bytes.size() < count) {
        // xorshift64*: the high byte of each step.
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        bytes += static_cast<char>((state * 0x2545F4914F6CDD1Dull) >> 56);
    }
    return bytes;
}

// Expects four bytes a pixel, row after row without padding, so rgba must hold width * height * 4
// bytes; the size is not checked here.
std::string png_image(int width, int height, const std::vector<unsigned char>& rgba) {
    std::string png;
    const auto append = [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
    };
    if (!stbi_write_png_to_func(append, &png, width, height, 4, rgba.data(), width * 4)) {
        throw std::runtime_error("cannot encode a PNG image");
    }
    return png;
}

// Builds the smallest image the tests need: one block of headers and one section with all tables.
// The fields of shape also allow images that contradict themselves, such as a section count that
// differs from the one header written or an export directory outside the image.
std::string make_pe_image(const pe_shape& shape) {
    // Both sizes are the fixed fields plus 16 directories of 8 bytes: 112 + 128 = 240 for PE32+
    // and 96 + 128 = 224 for PE32. For PE32+ the section header then starts at 0x148 and ends at
    // 0x170, within the 0x200 bytes of headers.
    const std::size_t optional_size = shape.pe32_plus ? 240 : 224;
    const std::size_t directories = shape.pe32_plus ? 112 : 96;
    const std::size_t coff = pe_header_offset + 4;
    const std::size_t optional = coff + 20;
    const std::size_t table = optional + optional_size;
    std::string section = export_section(shape.exports);
    // Each call appends to the section and returns an offset in it, so the address stored below is
    // that offset plus section_address. Descriptors of ordinary imports have 20 bytes with the
    // name at 12, those of delayed imports 32 bytes with the name at 4.
    const std::size_t imports = append_import_table(section, shape.imports, 20, 12);
    const std::size_t delay_imports = append_import_table(section, shape.delay_imports, 32, 4);

    std::string image(file_alignment, '\0');
    put_text(image, 0, "MZ");
    put(image, 0x3C, pe_header_offset, 4);
    // Only two letters are written; the two zero bytes that complete the signature are there from
    // the filling of the image.
    put_text(image, pe_header_offset, "PE");
    put(image, coff, shape.machine, 2);
    put(image, coff + 2, shape.claimed_sections, 2);
    put(image, coff + 16, optional_size, 2);
    // Executable, large-address aware.
    put(image, coff + 18, (shape.executable_image ? 0x0022 : 0x0020) | (shape.dll ? 0x2000 : 0), 2);
    put(image, optional, shape.pe32_plus ? 0x20B : 0x10B, 2);
    put(image, optional + 32, section_address, 4);  // section alignment
    put(image, optional + 36, file_alignment, 4);
    put(image, optional + 60, file_alignment, 4);  // size of headers
    put(image, optional + 68, shape.subsystem, 2);
    put(image, optional + directories - 4, 16, 4);             // number of data directories
    // A directory entry is written only for a table with contents. Without exports the section
    // still begins with an export directory, but nothing in the headers refers to it.
    if (!shape.exports.empty()) {
        const std::uint32_t export_rva = shape.export_directory_outside ? 0x100000 : section_address;
        put(image, optional + directories, export_rva, 4);
        put(image, optional + directories + 4, export_directory_size, 4);
    }
    if (!shape.imports.empty()) {
        put(image, optional + directories + 8, section_address + imports, 4);
    }
    if (!shape.delay_imports.empty()) {
        put(image, optional + directories + 13 * 8, section_address + delay_imports, 4);
    }
    if (!shape.resources.empty()) {
        // Fills the gap up to the fixed address of the resources. The tables before it must end by
        // then, because resize would cut a longer section. The resource bytes hold absolute
        // addresses, so they must have been built for this same place.
        section.resize(pe_resources_address - section_address, '\0');
        section += shape.resources;
        put(image, optional + directories + 2 * 8, pe_resources_address, 4);
        put(image, optional + directories + 2 * 8 + 4, shape.resources.size(), 4);
    }
    // Rounds up to whole file blocks: 128 bytes of section take 0x200 in the file. The section
    // header gets the unpadded length as the virtual size and this one as the raw size.
    const std::size_t raw_size = (section.size() + file_alignment - 1) / file_alignment * file_alignment;
    put(image, optional + 56, section_address + raw_size, 4);  // size of image
    put_text(image, table, ".edata");
    put(image, table + 8, section.size(), 4);
    put(image, table + 12, section_address, 4);
    put(image, table + 16, raw_size, 4);
    put(image, table + 20, file_alignment, 4);
    put(image, table + 36, 0x40000040, 4);  // initialized data, readable
    std::string padded = section;
    padded.resize(raw_size, '\0');
    return image + padded;
}

// Lays out a three-level resource tree of type, name or id, and language. Resources of one type
// must stand next to each other, as a type that comes up again later gets a second entry. Offsets
// within the tree count from its start, while the data entries hold addresses, for which the
// caller passes the address where the directory will lie.
std::string resource_directory(const std::vector<test_resource>& resources, std::uint32_t address) {
    std::vector<std::uint32_t> types;
    for (const test_resource& r : resources) {
        if (types.empty() || types.back() != r.type) {
            types.push_back(r.type);
        }
    }
    // The root, one table per type, one language table per resource, the
    // data entries, the names of named ids, the data.
    const std::size_t type_tables = 16 + 8 * types.size();
    // With two resources of one type the type table is at 24, the language tables at 56, the data
    // entries at 104, the names at 136 and the data from 144.
    const std::size_t language_tables = type_tables + 16 * types.size() + 8 * resources.size();
    const std::size_t data_entries = language_tables + 24 * resources.size();
    const std::size_t names = data_entries + 16 * resources.size();
    std::size_t data = names + 4 * resources.size();
    std::string directory;
    put(directory, 14, types.size(), 2);
    std::size_t type_table = type_tables;
    std::size_t index = 0;
    for (std::size_t t = 0; t < types.size(); ++t) {
        put(directory, 16 + 8 * t, types[t], 4);
        // The high bit marks an offset that leads to another table rather than to a data entry.
        put(directory, 16 + 8 * t + 4, 0x80000000u | type_table, 4);
        std::size_t count = 0;
        for (; index + count < resources.size() && resources[index + count].type == types[t]; ++count) {
            const test_resource& r = resources[index + count];
            const std::size_t entry = type_table + 16 + 8 * count;
            const std::size_t name = names + 4 * (index + count);
            // Written for numbered resources as well, which keeps the offsets regular; only a
            // named one refers to its name, which is "A" for id 0 and "B" for id 1.
            put(directory, name, 1, 2);  // a name of one letter
            put(directory, name + 2, 'A' + r.id, 2);
            put(directory, entry, r.named ? 0x80000000u | name : r.id, 4);
            put(directory, entry + 4, 0x80000000u | (language_tables + 24 * (index + count)), 4);
        }
        // The table header counts named and numbered entries separately, and the format expects
        // the named ones first. The entries are written in the order given, so the caller must
        // list them that way.
        std::size_t named = 0;
        for (std::size_t r = index; r < index + count; ++r) {
            named += resources[r].named ? 1 : 0;
        }
        put(directory, type_table + 12, named, 2);
        put(directory, type_table + 14, count - named, 2);
        type_table += 16 + 8 * count;
        index += count;
    }
    for (std::size_t r = 0; r < resources.size(); ++r) {
        put(directory, language_tables + 24 * r + 14, 1, 2);
        // Without the high bit the offset leads to a data entry, so the tree ends here. The
        // language id before it stays 0.
        put(directory, language_tables + 24 * r + 16 + 4, data_entries + 16 * r, 4);
        data = (data + 7) / 8 * 8;
        put(directory, data_entries + 16 * r, address + data, 4);
        put(directory, data_entries + 16 * r + 4, resources[r].bytes.size(), 4);
        // The bytes can only be placed at an offset the string already reaches, so the padding
        // that aligns the data to 8 has to exist first.
        directory.resize(std::max(directory.size(), data), '\0');
        directory.replace(data, resources[r].bytes.size(), resources[r].bytes);
        data += resources[r].bytes.size();
    }
    directory.resize(std::max(directory.size(), data), '\0');
    return directory;
}

std::string main_module_image() {
    // The values go to the first fields of pe_shape by position, so a change in the order of those
    // fields changes this image.
    return make_pe_image({0x8664, true, true, {"run_code"}});
}

std::string program_image(std::uint16_t subsystem) {
    pe_shape shape;
    shape.dll = false;
    shape.subsystem = subsystem;
    return make_pe_image(shape);
}

// Reads the low byte first. The casts keep a byte of 0x80 or more from becoming negative and
// spoiling the upper bits. The offset is not checked, so the caller must stay within the bytes.
std::uint32_t u16_at(const std::string& bytes, std::size_t offset) {
    return static_cast<unsigned char>(bytes[offset]) | static_cast<unsigned char>(bytes[offset + 1]) << 8;
}

std::uint32_t u32_at(const std::string& bytes, std::size_t offset) {
    return u16_at(bytes, offset) | u16_at(bytes, offset + 2) << 16;
}

// Stores the lowest bytes of value, low byte first, and fills any gap before offset with zeros:
// 0x0201 in two bytes becomes 01 02. Higher bytes are dropped without a word, and bytes must not
// exceed 8, the width of value.
void put(std::string& image, std::size_t offset, std::uint64_t value, std::size_t bytes) {
    if (image.size() < offset + bytes) {
        image.resize(offset + bytes, '\0');
    }
    for (std::size_t index = 0; index < bytes; ++index) {
        image[offset + index] = static_cast<char>(value >> (8 * index));
    }
}

read_image read_headers(const std::string& bytes) {
    read_image image;
    image.coff = u32_at(bytes, 0x3C) + 4;
    image.optional = image.coff + 20;
    // Uses the header size stored in the file, so the section table is found for PE32 and PE32+
    // alike.
    image.table = image.optional + u16_at(bytes, image.coff + 16);
    for (std::size_t index = 0; index < u16_at(bytes, image.coff + 2); ++index) {
        const std::size_t header = image.table + index * 40;
        // A name fills its 8 bytes with zeros at the end, and c_str cuts it at the first one; a
        // name of full length has none and is kept whole.
        image.sections.push_back({bytes.substr(header, 8).c_str(), u32_at(bytes, header + 8),
                                  u32_at(bytes, header + 12), u32_at(bytes, header + 16), u32_at(bytes, header + 20),
                                  u32_at(bytes, header + 36)});
    }
    return image;
}

std::pair<std::size_t, std::size_t> resource_place(const std::string& bytes, std::uint32_t type, std::uint32_t id) {
    const read_section* section = find_section(read_headers(bytes), ".rsrc");
    if (section == nullptr) {
        return {0, 0};
    }
    std::size_t directory = section->raw_pointer;
    for (const std::uint32_t wanted : {type, id, std::uint32_t{0}}) {
        const std::size_t count = u16_at(bytes, directory + 12) + u16_at(bytes, directory + 14);
        std::size_t found = 0;
        for (std::size_t index = 0; index < count && found == 0; ++index) {
            const std::size_t entry = directory + 16 + index * 8;
            if (u32_at(bytes, entry) == wanted || wanted == 0) {
                found = section->raw_pointer + (u32_at(bytes, entry + 4) & 0x7FFFFFFF);
            }
        }
        if (found == 0) {
            return {0, 0};
        }
        directory = found;
    }
    const std::uint32_t address = u32_at(bytes, directory);
    return {section->raw_pointer + (address - section->virtual_address), u32_at(bytes, directory + 4)};
}

// A size of 0 gives an empty string, whether the resource is missing or has no bytes.
std::string resource_bytes(const std::string& bytes, std::uint32_t type, std::uint32_t id) {
    const auto [offset, size] = resource_place(bytes, type, id);
    return bytes.substr(offset, size);
}

// Reads the four strings of a linked executable. The fields section holds the address where they
// begin in the data section, and that address is turned into a file offset through the place of
// the data section. If either section is missing the result has no strings at all, rather than
// four empty ones.
std::vector<std::u16string> field_strings(const fs::path& exe) {
    const std::string bytes = read_file(exe);
    const read_image image = read_headers(bytes);
    const read_section* fields = find_section(image, payload_format::fields_section_name);
    const read_section* data = find_section(image, ".onedata");
    if (fields == nullptr || data == nullptr) {
        return {};
    }
    const std::uint64_t address = u32_at(bytes, fields->raw_pointer + payload_format::fields_strings_address);
    std::size_t at = data->raw_pointer + (address - data->virtual_address);
    std::vector<std::u16string> strings(4);
    for (std::u16string& text : strings) {
        // The strings follow one another, each ended by a zero unit, so an empty string takes up
        // just its terminator and the next one starts two bytes on.
        for (; u16_at(bytes, at) != 0; at += 2) {
            text += static_cast<char16_t>(u16_at(bytes, at));
        }
        at += 2;
    }
    return strings;
}

// The result points into image.sections, so it is valid only as long as that image exists and its
// sections stay unchanged.
const read_section* find_section(const read_image& image, const std::string& name) {
    for (const read_section& section : image.sections) {
        if (section.name == name) {
            return &section;
        }
    }
    return nullptr;
}

// Produces one complete zstd frame with the settings of the shared configure_frame_compressor, at
// a level chosen for the tests.
std::string compressed_frame(const std::string& payload, frame_checksum checksum, int window_log) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    payload_format::frame_settings settings;
    settings.level = test_compression_level;
    settings.window_log = window_log;
    settings.checksum = checksum == frame_checksum::written;
    const std::size_t configured = payload_format::configure_frame_compressor(context, settings);
    if (ZSTD_isError(configured)) {
        ZSTD_freeCCtx(context);
        throw std::runtime_error(ZSTD_getErrorName(configured));
    }
    std::string frame;
    std::vector<char> buffer(ZSTD_CStreamOutSize());
    ZSTD_inBuffer input = {payload.data(), payload.size(), 0};
    // First all input is fed in, then the frame is ended until zstd reports nothing left to flush.
    // An empty payload skips the first round, and as remaining starts at 1 the second still runs
    // and writes a valid empty frame.
    for (ZSTD_EndDirective mode : {ZSTD_e_continue, ZSTD_e_end}) {
        std::size_t remaining = 1;
        while (mode == ZSTD_e_continue ? input.pos < input.size : remaining != 0) {
            ZSTD_outBuffer output = {buffer.data(), buffer.size(), 0};
            ZSTD_inBuffer none = {nullptr, 0, 0};
            remaining = ZSTD_compressStream2(context, &output, mode == ZSTD_e_continue ? &input : &none, mode);
            if (ZSTD_isError(remaining)) {
                throw std::runtime_error(ZSTD_getErrorName(remaining));
            }
            frame.append(buffer.data(), output.pos);
        }
    }
    ZSTD_freeCCtx(context);
    return frame;
}

// Puts the header before the frames and the trailer after them without looking at the frames, so a
// test can pass damaged ones too.
std::string attached_data_around(const std::string& frames) {
    std::string attached(reinterpret_cast<const char*>(payload_format::header), payload_format::header_size);
    attached += frames;
    unsigned char trailer[payload_format::trailer_size];
    // The size passed here counts the header and the frames but not the trailer, so the trailer
    // must be made before it is appended.
    payload_format::store_trailer(attached.size(), trailer);
    return attached.append(reinterpret_cast<const char*>(trailer), sizeof trailer);
}

std::string attached_data_for(const std::string& payload, frame_checksum checksum) {
    return attached_data_around(compressed_frame(payload, checksum));
}

// Each part becomes a frame of its own, and the window of every frame depends on how many parts
// there are. No parts give a header and a trailer with nothing between them.
std::string attached_data_for_parts(const std::vector<std::string>& parts, frame_checksum checksum) {
    std::string frames;
    for (const std::string& part : parts) {
        frames += compressed_frame(part, checksum, payload_format::window_log_for_parts(parts.size()));
    }
    return attached_data_around(frames);
}

std::vector<std::string> frames_of(const std::string& attached) {
    // Leaves the trailer out, so that it is not taken for another frame. The attached data must be
    // at least as long as the trailer, or the subtraction wraps around.
    const std::size_t end = attached.size() - payload_format::trailer_size;
    std::vector<std::string> frames;
    for (std::size_t at = payload_format::header_size; at < end;) {
        // Finds where the frame ends without unpacking it. Only the bytes up to the trailer are
        // offered, so a frame that would run into it is an error rather than a longer frame.
        const std::size_t size = ZSTD_findFrameCompressedSize(attached.data() + at, end - at);
        if (ZSTD_isError(size)) {
            throw std::runtime_error(ZSTD_getErrorName(size));
        }
        frames.push_back(attached.substr(at, size));
        at += size;
    }
    return frames;
}

// Accepts exactly one whole frame: one that is cut short and one with bytes after it both throw.
std::string decompressed(const std::string& frame) {
    ZSTD_DCtx* context = ZSTD_createDCtx();
    ZSTD_inBuffer input = {frame.data(), frame.size(), 0};
    std::vector<char> buffer(ZSTD_DStreamOutSize());
    std::string content;
    std::size_t result = 1;
    while (result != 0) {
        ZSTD_outBuffer output = {buffer.data(), buffer.size(), 0};
        result = ZSTD_decompressStream(context, &output, &input);
        if (ZSTD_isError(result)) {
            ZSTD_freeDCtx(context);
            throw std::runtime_error(ZSTD_getErrorName(result));
        }
        content.append(buffer.data(), output.pos);
        // A result other than 0 means the frame is not finished. With no input left and nothing
        // more coming out it cannot finish any more; an empty string ends up here as well.
        if (result != 0 && output.pos == 0 && input.pos == input.size) {
            ZSTD_freeDCtx(context);
            throw std::runtime_error("frame cut short");
        }
    }
    ZSTD_freeDCtx(context);
    if (input.pos != input.size) {
        throw std::runtime_error("bytes after the frame");
    }
    return content;
}

std::string payload_of(const std::string& attached) {
    std::string payload;
    for (const std::string& frame : frames_of(attached)) {
        payload += decompressed(frame);
    }
    return payload;
}

// Has windres turn the resources of exe back into a script and picks the version lines out of it.
// If windres fails or is not installed the map is empty.
std::map<std::string, std::string> version_information(const fs::path& exe) {
    scratch_directory scratch;
    const fs::path script = scratch.path() / "resources.rc";
    const std::string command = "x86_64-w64-mingw32-windres -i " + quoted(exe.string()) + " -O rc -o " +
                                quoted(script.string()) + " 2>/dev/null";
    std::map<std::string, std::string> information;
    if (std::system(command.c_str()) != 0) {
        return information;
    }
    std::istringstream lines(read_file(script));
    static const std::string numbers = "FILEVERSION ";
    static const std::string value = "VALUE \"";
    for (std::string line; std::getline(lines, line);) {
        line.erase(0, line.find_first_not_of(' '));
        if (line.rfind(numbers, 0) == 0) {
            information["FILEVERSION"] = line.substr(numbers.size());
        } else if (line.rfind(value, 0) == 0) {
            const std::size_t key_end = line.find('"', value.size());
            // Skips the closing quote, the comma and the blank. From VALUE "ProductName",
            // "Product" comes the key ProductName and the value "Product", still in its quotes.
            information[line.substr(value.size(), key_end - value.size())] = line.substr(key_end + 3);
        }
    }
    return information;
}

namespace {

// What comes before the program on the shell's command line: the change of
// user, then env with the settings.
std::string command_prefix(const run_options& options) {
    std::string prefix;
    // Only root can change to another user this way; a test run by an ordinary user is
    // unprivileged already and needs no prefix.
    if (options.unprivileged && geteuid() == 0) {
        prefix = "setpriv --reuid=" + std::to_string(nobody) + " --regid=" + std::to_string(nobody) +
                 " --clear-groups ";
    }
    if (!options.environment.empty()) {
        prefix += "env";
        for (const std::string& setting : options.environment) {
            prefix += " " + quoted(setting);
        }
        prefix += " ";
    }
    return prefix;
}

}  // namespace

// Runs the program through the shell and waits for it. When the caller names a file for standard
// output, the output stays in that file and the result holds an empty string in its place.
command_result run_packer_with(const run_options& options, const std::vector<std::string>& arguments) {
    scratch_directory streams;
    const fs::path program = options.program.empty() ? fs::path(ONEFILE_PROGRAM) : options.program;
    std::string command = command_prefix(options) + quoted(program.string());
    for (const std::string& argument : arguments) {
        command += " " + quoted(argument);
    }
    const fs::path out = options.standard_output.empty() ? streams.path() / "stdout" : options.standard_output;
    const fs::path err = streams.path() / "stderr";
    // The shell opens these files before setpriv changes the user, so even an unprivileged program
    // can write to them. Input from /dev/null ends at once, so a program that reads it does not
    // hang the test.
    command += " >" + quoted(out.string()) + " 2>" + quoted(err.string()) + " </dev/null";
    const int status = std::system(command.c_str());
    // A command that did not exit normally is reported as -1, which no exit code can be. The files
    // are read while streams still exists; its folder goes when the function returns.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
            options.standard_output.empty() ? read_file(out) : std::string(), read_file(err)};
}

command_result run_packer(const std::vector<std::string>& arguments, bool unprivileged) {
    run_options options;
    options.unprivileged = unprivileged;
    return run_packer_with(options, arguments);
}

command_result run_packer_copy(const fs::path& program, const std::vector<std::string>& arguments) {
    run_options options;
    options.program = program;
    return run_packer_with(options, arguments);
}

// The first argument is the program, which the shell looks up in PATH unless it holds a slash.
command_result run_program(const std::vector<std::string>& arguments) {
    scratch_directory streams;
    std::string command;
    for (const std::string& argument : arguments) {
        command += (command.empty() ? "" : " ") + quoted(argument);
    }
    const fs::path out = streams.path() / "stdout";
    const fs::path err = streams.path() / "stderr";
    command += " >" + quoted(out.string()) + " 2>" + quoted(err.string()) + " </dev/null";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out), read_file(err)};
}

bool on_path(const std::string& program) {
    const char* const path = std::getenv("PATH");
    std::istringstream folders(path == nullptr ? "" : path);
    for (std::string folder; std::getline(folders, folder, ':');) {
        // An empty entry in PATH stands for the current folder.
        const fs::path candidate = fs::path(folder.empty() ? "." : folder) / program;
        // Folders pass the test for X_OK too, where it means they may be entered, so they are
        // ruled out separately.
        if (access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate)) {
            return true;
        }
    }
    return false;
}

// Starts the packer without a shell and returns at once, so the id belongs to the packer itself
// and a test can act on it while it runs. The caller has to pass the id to wait_for_program, or
// the ended process stays behind; -1 means that nothing was started.
pid_t start_packer(const std::vector<std::string>& arguments) {
    std::vector<std::string> owned = {ONEFILE_PROGRAM};
    owned.insert(owned.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of owned, which must therefore be complete by now and
    // must not change before the spawn.
    for (std::string& argument : owned) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", stream == STDIN_FILENO ? O_RDONLY : O_WRONLY,
                                         0);
    }
    pid_t program = -1;
    const int failed = posix_spawn(&program, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? program : -1;
}

// Returns the raw status of waitpid, to be read with WIFEXITED and its kin, so a test can tell an
// exit from a death by signal. A wait that a signal interrupts is taken up again; any other
// failure gives -1.
int wait_for_program(pid_t program) {
    int status = 0;
    while (waitpid(program, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return status;
}
