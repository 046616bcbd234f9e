// The executable written from the stub. The stub's sections keep their
// addresses and bytes, so nothing that holds an address moves; only what
// lies after them changes: a fresh resource section, the stub's base
// relocations, and the attached data.
#include "packer/executable.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "packer/bytes.h"
#include "packer/files.h"
#include "packer/host.h"
#include "packer/names.h"
#include "packer/pe_format.h"
#include "packer/resources.h"
#include "packer/splash_image.h"
#include "format/format.h"

namespace fs = std::filesystem;

namespace {

using byte_vector = std::vector<unsigned char>;

using namespace pe_format;

constexpr std::uint32_t read_only_data = 0x40000040;  // initialized data, readable

constexpr char attached_section_name[] = ".onedata";
// The temporary name of the output while it is written, before six random
// characters.
constexpr char partial_name_start[] = ".onefile-";
// Written last, so that a file cut short anywhere is no executable.
constexpr std::size_t image_signature_size = 2;

// The sum of 16-bit little-endian words that the PE checksum adds up, for
// bytes that begin at position in the file.
std::uint64_t word_sum(const unsigned char* bytes, std::size_t count, std::uint64_t position) {
    std::uint64_t sum = 0;
    std::size_t index = 0;
    if (position % 2 == 1 && count > 0) {
        sum += static_cast<std::uint64_t>(bytes[index++]) << 8;
    }
    for (; index + 1 < count; index += 2) {
        sum += load_u16(bytes + index);
    }
    if (index < count) {
        sum += bytes[index];
    }
    return sum;
}

// The checksum of CheckSumMappedFile: the words folded to 16 bits with
// their carries, plus the file's length.
std::uint32_t image_checksum(std::uint64_t sum, std::uint64_t file_size) {
    while (sum >> 16 != 0) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<std::uint32_t>(sum + file_size);
}

void store_section_header(unsigned char* header, const char* name, const section_header& section,
                          std::uint32_t characteristics) {
    std::memset(header, 0, section_header_size);
    std::memcpy(header, name, std::strlen(name));
    store_u32(section.virtual_size, header + section_virtual_size);
    store_u32(section.virtual_address, header + section_virtual_address);
    store_u32(section.raw_size, header + section_raw_size);
    store_u32(section.raw_pointer, header + section_raw_pointer);
    store_u32(characteristics, header + section_characteristics);
}

// The build strings as the launcher reads them: UTF-16LE, each with its
// terminator, one after the other, the cache template last (empty outside
// cache mode).
byte_vector string_block(const build_strings& strings) {
    byte_vector block;
    for (const std::string* text : {&strings.company, &strings.product, &strings.version, &strings.cache_template}) {
        std::u16string units;
        utf8_to_utf16(*text, units);  // cannot fail: the strings are checked build strings
        for (char16_t unit : units) {
            append_u16(block, unit);
        }
        append_u16(block, 0);
    }
    return block;
}

// Where the executable's sections lie beyond the stub's.
struct image_layout {
    section_header resources;
    section_header relocations;
    section_header attached;     // the attached data, then the strings
    std::uint64_t attached_length;
    std::uint64_t content_identifier;
};

// Everything before the attached data: the stub up to its relocations, the
// resources, the relocations, zeros up to the next page. The headers are
// completed once the attached data's length is known.
byte_vector image_prefix(const stub_image& stub, const resource_inputs& inputs, image_layout& layout) {
    const section_header& stub_relocations = stub.sections.back();
    byte_vector prefix(stub.bytes.begin(), stub.bytes.begin() + stub_relocations.raw_pointer);
    const byte_vector resources = resource_section(inputs, stub_relocations.virtual_address);
    layout.resources = {resources_section_name, static_cast<std::uint32_t>(resources.size()),
                        stub_relocations.virtual_address,
                        static_cast<std::uint32_t>(align_up(resources.size(), stub.file_alignment)),
                        stub_relocations.raw_pointer};
    prefix.insert(prefix.end(), resources.begin(), resources.end());
    prefix.resize(prefix.size() + layout.resources.raw_size - resources.size());
    layout.relocations = stub_relocations;
    layout.relocations.virtual_address = static_cast<std::uint32_t>(
        align_up(layout.resources.virtual_address + layout.resources.virtual_size, stub.section_alignment));
    layout.relocations.raw_pointer = static_cast<std::uint32_t>(prefix.size());
    const auto relocation_bytes = stub.bytes.begin() + stub_relocations.raw_pointer;
    prefix.insert(prefix.end(), relocation_bytes, relocation_bytes + stub_relocations.raw_size);
    prefix.resize(align_up(prefix.size(), page_size));
    layout.attached_length = 0;
    layout.content_identifier = 0;
    layout.attached = {attached_section_name, 0,
                       static_cast<std::uint32_t>(align_up(
                           layout.relocations.virtual_address + layout.relocations.virtual_size, stub.section_alignment)),
                       0, static_cast<std::uint32_t>(prefix.size())};
    return prefix;
}

// The headers and fields that depend on the attached data's length, and the
// checksum over the whole file.
void complete_prefix(const stub_image& stub, const image_layout& layout, const executable_request& request,
                     std::uint64_t attached_word_sum, std::uint64_t file_size, byte_vector& prefix) {
    unsigned char* const optional = prefix.data() + stub.optional;
    // The launcher itself runs the same in both; a console program gets the
    // console it was started from, and the shell waits for it.
    store_u16(request.console ? subsystem_console : subsystem_gui, optional + optional_subsystem);
    // The stub's sections, its relocations moved after the resources, and
    // the attached data.
    const std::size_t count = stub.sections.size() + added_sections;
    store_u16(static_cast<std::uint16_t>(count), prefix.data() + stub.coff + coff_section_count);
    unsigned char* const table_end = prefix.data() + stub.table + (stub.sections.size() - 1) * section_header_size;
    store_section_header(table_end, resources_section_name, layout.resources, read_only_data);
    std::memcpy(table_end + section_header_size,
                stub.bytes.data() + stub.table + (stub.sections.size() - 1) * section_header_size,
                section_header_size);
    store_u32(layout.relocations.virtual_address, table_end + section_header_size + section_virtual_address);
    store_u32(layout.relocations.raw_pointer, table_end + section_header_size + section_raw_pointer);
    store_section_header(table_end + 2 * section_header_size, attached_section_name, layout.attached,
                         read_only_data);

    store_u32(load_u32(optional + optional_initialized_data) + layout.resources.raw_size + layout.attached.raw_size,
              optional + optional_initialized_data);
    store_u32(static_cast<std::uint32_t>(align_up(layout.attached.virtual_address + layout.attached.virtual_size,
                                                  stub.section_alignment)),
              optional + optional_image_size);
    unsigned char* const directories = optional + optional_directories;
    store_u32(layout.resources.virtual_address, directories + directory_resources * directory_size);
    store_u32(layout.resources.virtual_size, directories + directory_resources * directory_size + 4);
    store_u32(layout.relocations.virtual_address, directories + directory_relocations * directory_size);

    unsigned char* const fields = prefix.data() + stub.sections[stub.fields].raw_pointer;
    payload_format::store_size_field(layout.attached.virtual_address, fields + payload_format::fields_attached_address);
    payload_format::store_size_field(layout.attached_length, fields + payload_format::fields_attached_length);
    payload_format::store_size_field(layout.attached.virtual_address + layout.attached_length,
                                     fields + payload_format::fields_strings_address);
    payload_format::store_size_field(layout.content_identifier, fields + payload_format::fields_content_identifier);
    // Zero for a DLL without a place for its per-run folders, as in the
    // stub, so that such an executable is what it was before.
    payload_format::store_size_field((request.program ? payload_format::fields_program_flag : 0) |
                                         (request.run_folders_place ? payload_format::fields_run_folders_place_flag : 0),
                                     fields + payload_format::fields_flags);

    store_u32(0, optional + optional_checksum);
    const std::uint64_t sum = word_sum(prefix.data(), prefix.size(), 0) + attached_word_sum;
    store_u32(image_checksum(sum, file_size), optional + optional_checksum);
}

// The strings as the fields and the version information hold them; a
// message names the output they were meant for.
bool check_strings(const executable_request& request, std::string& error) {
    const build_strings& strings = request.strings;
    const version_details& details = request.details;
    const std::string none;
    const std::pair<const std::string*, const char*> texts[] = {
        {&strings.company, "the company name"},
        {&strings.product, "the product name"},
        {&strings.version, "the version"},
        {&strings.cache_template, "the cache folder's template"},
        {details.description ? &*details.description : &none, "the description"},
        {details.file_version ? &*details.file_version : &none, "the file version"},
        {&details.copyright, "the copyright"},
        {&details.original_filename, "the original file name"}};
    std::string reason;
    for (const auto& [text, what] : texts) {
        if (!check_build_string(*text, reason)) {
            error = describe_failure(request.output, std::string(what) + " " + reason);
            return false;
        }
    }
    version_number_parts ignored;  // read again with the other resource inputs
    if (!details.numbers && !read_version_numbers(strings.version, ignored)) {
        error = describe_failure(request.output, std::string("the version ") + version_form);
        return false;
    }
    return true;
}

// What the version information says: the build strings, and the details
// where they give more.
version_fields version_fields_of(const executable_request& request) {
    const build_strings& strings = request.strings;
    const version_details& details = request.details;
    version_fields fields{strings.company,
                          details.description.value_or(strings.product),
                          details.file_version.value_or(strings.version),
                          details.copyright,
                          details.original_filename,
                          strings.product,
                          strings.version};
    if (details.numbers) {
        fields.file_numbers = details.numbers->first;
        fields.product_numbers = details.numbers->second;
    } else {
        read_version_numbers(strings.version, fields.file_numbers);  // checked by check_strings
        fields.product_numbers = fields.file_numbers;
    }
    return fields;
}

// The request's manifest file as it is, or the support folder's manifest
// asking for the request's level.
bool read_manifest(const executable_request& request, const fs::path& support, std::vector<unsigned char>& manifest,
                   std::string& error) {
    const bool given = !request.manifest.empty();
    const fs::path file = given ? request.manifest : support / manifest_file_name;
    if (!read_whole_file(file, manifest, error)) {
        return false;
    }
    std::string reason;
    if ((given && !check_manifest(manifest, reason)) ||
        (!given && request.level != execution_level::as_invoker &&
         !ask_for_execution_level(manifest, request.level, reason))) {
        error = describe_failure(file, reason);
        return false;
    }
    return true;
}

bool read_resource_inputs(const executable_request& request, const fs::path& support, resource_inputs& inputs,
                          std::string& error) {
    inputs.version = version_fields_of(request);
    if (!read_manifest(request, support, inputs.manifest, error) ||
        (!request.splash.empty() && !read_splash_image(request.splash, inputs.splash, error))) {
        return false;
    }
    if (request.icon.empty() && !request.icons.empty()) {
        inputs.icons = request.icons;
        return true;
    }
    return read_icon_file(request.icon.empty() ? support / default_icon_file_name : request.icon, inputs.icons,
                          error);
}

bool write_at(std::FILE* file, std::uint64_t offset, const unsigned char* bytes, std::size_t count) {
    return seek_to(file, offset) && std::fwrite(bytes, 1, count, file) == count;
}

// Writes the attached data after the prefix's place, its header held back,
// then the prefix without its signature, the header, and the signature;
// each seek hands the bytes before it to the system.
bool write_image(const stub_image& stub, const executable_request& request, const attached_data_source& attached,
                 std::FILE* file, byte_vector& prefix, image_layout& layout, std::string& error) {
    image_output output{file, request.output, prefix.size(), 0, prefix.size() + payload_format::header_size};
    if (!seek_to(file, output.position)) {
        error = describe_failure(request.output, errno_reason("cannot write"));
        return false;
    }
    if (!attached(output, layout.content_identifier, error)) {
        return false;
    }
    layout.attached_length = output.position - prefix.size();
    const byte_vector strings = string_block(request.strings);
    if (!write_image_bytes(output, strings.data(), strings.size(), error)) {
        return false;
    }
    layout.attached.virtual_size = static_cast<std::uint32_t>(output.position - prefix.size());
    layout.attached.raw_size = static_cast<std::uint32_t>(align_up(layout.attached.virtual_size, stub.file_alignment));
    const byte_vector padding(layout.attached.raw_size - layout.attached.virtual_size);
    if (!write_image_bytes(output, padding.data(), padding.size(), error)) {
        return false;
    }
    complete_prefix(stub, layout, request, output.word_sum, output.position, prefix);
    if (!write_at(file, image_signature_size, prefix.data() + image_signature_size,
                  prefix.size() - image_signature_size) ||
        !write_at(file, prefix.size(), output.held_back.data(), output.held_back.size()) ||
        !write_at(file, 0, prefix.data(), image_signature_size)) {
        error = describe_failure(request.output, errno_reason("cannot write"));
        return false;
    }
    return true;
}

// Writes the executable into partial and closes it.
bool write_partial(const stub_image& stub, const executable_request& request, const attached_data_source& attached,
                   const fs::path& partial, byte_vector& prefix, image_layout& layout, std::string& error) {
    owned_file file;
    std::string reason;
    if (!open_for_writing(partial, file, reason)) {
        error = describe_failure(request.output, reason);
        return false;
    }
    if (!write_image(stub, request, attached, file.get(), prefix, layout, error)) {
        return false;
    }
    // Buffered bytes reach the file only now, so a full disk may show here.
    if (std::fclose(file.release()) != 0) {
        error = describe_failure(request.output, errno_reason("cannot write"));
        return false;
    }
    return true;
}

// Writes count bytes at the output's position, or as many zeros, and adds
// the bytes to the sum.
bool put_image_bytes(image_output& output, const unsigned char* bytes, std::size_t count, bool as_zeros,
                     std::string& error) {
    if (output.position + count > largest_executable_size) {
        error = describe_failure(output.output, "the executable would be larger than " +
                                                    std::to_string(largest_executable_size) +
                                                    " bytes (2 GiB less one), the largest that onefile writes");
        return false;
    }
    const std::vector<unsigned char> zeros(as_zeros ? count : 0);
    if (std::fwrite(as_zeros ? zeros.data() : bytes, 1, count, output.file) != count) {
        error = describe_failure(output.output, errno_reason("cannot write"));
        return false;
    }
    output.word_sum += word_sum(bytes, count, output.position);
    output.position += count;
    return true;
}

}  // namespace

bool write_image_bytes(image_output& output, const void* bytes, std::size_t count, std::string& error) {
    const auto* const first = static_cast<const unsigned char*>(bytes);
    const std::size_t held =
        output.position < output.held_back_end
            ? static_cast<std::size_t>(std::min<std::uint64_t>(count, output.held_back_end - output.position))
            : 0;
    output.held_back.insert(output.held_back.end(), first, first + held);
    return put_image_bytes(output, first, held, true, error) &&
           put_image_bytes(output, first + held, count - held, false, error);
}

bool write_executable(const stub_image& stub, const executable_request& request, const attached_data_source& attached,
                      std::string& error, std::uint64_t* size) {
    resource_inputs inputs;
    if (!check_strings(request, error) || !read_resource_inputs(request, support_directory(), inputs, error)) {
        return false;
    }
    image_layout layout;
    byte_vector prefix = image_prefix(stub, inputs, layout);
    // The temporary name lies beside the output so that the final rename
    // stays within one file system; it is short, so that any output name
    // that the file system takes works.
    const fs::path directory = request.output.has_parent_path() ? request.output.parent_path() : fs::path(".");
    fs::path partial;
    if (!make_temporary_file(directory, partial_name_start, partial, error)) {
        return false;
    }
    std::error_code rename_failed;
    if (!write_partial(stub, request, attached, partial, prefix, layout, error)) {
        remove_temporary(partial);
        return false;
    }
    if (!rename_temporary(partial, request.output, rename_failed)) {
        error = describe_failure(request.output, "cannot write: " + rename_failed.message());
        remove_temporary(partial);
        return false;
    }
    if (size != nullptr) {
        // Nothing follows the attached data's section.
        *size = prefix.size() + layout.attached.raw_size;
    }
    return true;
}
