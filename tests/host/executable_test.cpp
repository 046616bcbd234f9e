// Writing an executable from the launcher stub: what the headers, the
// section table, the fields and the checksum hold, read back here without
// the writer's code; the same bytes for the same inputs; one line and
// nothing left behind on every failure; and no file that an interruption
// leaves taken for an executable.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>

#include "packer/attached_reader.h"
#include "packer/executable.h"
#include "packer/files.h"
#include "packer/host.h"
#include "packer/pe_image.h"
#include "packer_test_support.h"
#include "format/format.h"

#define XXH_INLINE_ALL
#include "xxhash.h"

namespace {

// Reads the low half at offset and the high half four bytes on, so 0x8877665544332211 comes from
// 0x44332211 and 0x88776655. The high half is widened before the shift, because shifting a 32-bit
// value by 32 is undefined.
std::uint64_t u64_at(const std::string& bytes, std::size_t offset) {
    return u32_at(bytes, offset) | static_cast<std::uint64_t>(u32_at(bytes, offset + 4)) << 32;
}

// CheckSumMappedFile's checksum as its documentation gives it: 16-bit
// words added with their carries folded back at each step, the checksum
// field counted as zero, then the file's length.
std::uint32_t documented_checksum(std::string bytes, std::size_t checksum_field) {
    // The string was taken by value, so blanking the field here leaves the caller's bytes, and the
    // checksum stored in them, as they were. The field's four bytes must lie inside the string.
    std::memset(&bytes[checksum_field], 0, 4);
    if (bytes.size() % 2 != 0) {
        bytes += '\0';
    }
    std::uint32_t sum = 0;
    for (std::size_t at = 0; at < bytes.size(); at += 2) {
        sum += u16_at(bytes, at);
        // Folding at each step keeps the sum within 16 bits, so the 32-bit variable cannot
        // overflow: 0xFFFF + 0x0002 gives 0x10001, which folds to 0x0002, and even 0xFFFF + 0xFFFF
        // folds back to 0xFFFF.
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return (sum & 0xFFFF) + static_cast<std::uint32_t>(bytes.size() - (bytes.size() % 2 != 0));
}

// Reads 16-bit code units up to a zero unit, which is not part of the result, so a zero unit must
// follow the text. A text takes 2 * (size + 1) bytes in the file, and callers step over it by that
// amount; an empty one still takes two.
std::u16string text_field(const std::string& bytes, std::size_t offset) {
    std::u16string text;
    for (; u16_at(bytes, offset) != 0; offset += 2) {
        text += static_cast<char16_t>(u16_at(bytes, offset));
    }
    return text;
}

// Makes a source that hands write_executable fixed bytes and a fixed identifier. The lambda holds
// its own copy of the bytes, so it may outlive the string it was made from. A failed write is
// passed on with the error that write_image_bytes set.
attached_data_source bytes_source(const std::string& bytes, std::uint64_t identifier = 0) {
    return [bytes, identifier](image_output& output, std::uint64_t& content_identifier, std::string& error) {
        content_identifier = identifier;
        return write_image_bytes(output, bytes.data(), bytes.size(), error);
    };
}

// This is computed during static initialization, before the tests run, so support_directory() and
// stub_file_name must be usable that early.
const std::string stub_path = (support_directory() / stub_file_name).string();

// The launcher stub that the build made, as the packer reads it.
stub_image built_stub() {
    stub_image stub;
    std::string error;
    if (!read_stub(stub_path, stub, error)) {
        // The ASSERT macros return from the function without a value and so cannot be used in one
        // that returns a stub. The exception ends the test instead, with the reader's message as
        // the reason.
        throw std::runtime_error(error);
    }
    return stub;
}

TEST(write_executable, keeps_the_stubs_sections_and_adds_resources_relocations_and_the_page_aligned_attached_data) {
    scratch_directory scratch;
    const std::string attached = attached_data_for(std::string(3, 'x'));
    // The texts go in as UTF-8 and are compared below as UTF-16, so they hold characters whose
    // lengths differ between the two: the euro sign takes three bytes in UTF-8 but one UTF-16 code
    // unit. The quotes and backslashes must come through unchanged.
    const build_strings strings = {"Comp\u00e4ny \"q\"", "Pr\u00f6duct", "2.5.0-rc1 \u20ac", "C:\\c\u00e4che\\"};
    // Eight different bytes, so that a swapped half or a wrong byte order cannot go unnoticed.
    const std::uint64_t identifier = 0x8877665544332211u;
    const fs::path exe = scratch.path() / "out.exe";
    std::string error;
    ASSERT_TRUE(write_executable(built_stub(), {strings, {}, exe}, bytes_source(attached, identifier), error))
        << error;
    const std::string bytes = read_file(exe);
    const std::string stub = read_file(stub_path);
    const read_image image = read_headers(bytes);
    const read_image stub_image = read_headers(stub);

    // Every section of the stub but its relocations stays where it was, with
    // the same bytes but for the fields.
    ASSERT_EQ(image.sections.size(), stub_image.sections.size() + 2);
    // The loop below leaves out the last section of the stub, and the comparison of relocations
    // takes the last one, so both depend on .reloc being there.
    ASSERT_EQ(stub_image.sections.back().name, ".reloc");
    for (std::size_t index = 0; index + 1 < stub_image.sections.size(); ++index) {
        const read_section& kept = image.sections[index];
        const read_section& original = stub_image.sections[index];
        SCOPED_TRACE(original.name);
        EXPECT_EQ(kept.name, original.name);
        EXPECT_EQ(kept.virtual_address, original.virtual_address);
        EXPECT_EQ(kept.raw_pointer, original.raw_pointer);
        // The fields section is the one place where the writer changes the stub's own contents: it
        // puts in the addresses, the length and the identifier that are checked further down.
        if (original.name != payload_format::fields_section_name) {
            EXPECT_EQ(bytes.substr(kept.raw_pointer, kept.raw_size), stub.substr(original.raw_pointer, original.raw_size));
        }
    }
    // The stub's .reloc gives up its place, and .rsrc, a moved .reloc and .onedata follow the kept
    // sections. A stub of five sections thus gives seven: four kept at indexes 0 to 3, and the new
    // ones at 4, 5 and 6.
    const std::size_t added = stub_image.sections.size() - 1;
    const read_section& resources = image.sections[added];
    const read_section& relocations = image.sections[added + 1];
    const read_section& data = image.sections[added + 2];
    EXPECT_EQ(resources.name, ".rsrc");
    EXPECT_EQ(relocations.name, ".reloc");
    EXPECT_EQ(data.name, ".onedata");
    // The relocations move but their bytes stay the same. They name the pages to patch by address,
    // and the sections that hold those pages have not moved.
    EXPECT_EQ(bytes.substr(relocations.raw_pointer, relocations.raw_size),
              stub.substr(stub_image.sections.back().raw_pointer, stub_image.sections.back().raw_size));
    // In a PE image, data directory 2 is the resource table and 5 the base relocation table. The
    // second argument picks a half of the entry: 0 for the address, 4 for the size.
    EXPECT_EQ(image.directory(2, 0, bytes), resources.virtual_address);
    EXPECT_EQ(image.directory(2, 4, bytes), resources.virtual_size);
    EXPECT_EQ(image.directory(5, 0, bytes), relocations.virtual_address);
    EXPECT_EQ(image.directory(5, 4, bytes), stub_image.directory(5, 4, stub));
    // The pointers go into image.sections, so section - 1 is the section before it in the table;
    // for .rsrc that is the last one kept from the stub. This needs at least one kept section.
    for (const read_section* section : {&resources, &relocations, &data}) {
        SCOPED_TRACE(section->name);
        EXPECT_EQ(section->virtual_address % 4096, 0u);
        EXPECT_GE(section->virtual_address, (section - 1)->virtual_address + (section - 1)->virtual_size);
        // The mask takes the three top bits of the characteristics: 0x20000000 for execute,
        // 0x40000000 for read and 0x80000000 for write. Only the read bit may be set.
        EXPECT_EQ(section->characteristics & 0xE0000000, 0x40000000u) << "readable, neither writable nor code";
    }

    // The loader maps the attached data from the file only from a page
    // boundary; the file ends with it, padded to the file alignment.
    EXPECT_EQ(data.raw_pointer % 4096, 0u);
    EXPECT_EQ(bytes.substr(data.raw_pointer, attached.size()), attached);
    EXPECT_EQ(bytes.size(), data.raw_pointer + data.raw_size);
    // Offset 56 of the optional header is the size of the image in memory, rounded up to whole
    // pages: an end at 0x12345 gives 0x13000, while an end at exactly 0x12000 stays. Offset 64 is
    // the checksum.
    EXPECT_EQ(u32_at(bytes, image.optional + 56), (data.virtual_address + data.virtual_size + 4095) / 4096 * 4096);
    EXPECT_EQ(u32_at(bytes, image.optional + 64), documented_checksum(bytes, image.optional + 64));

    const read_section* fields = find_section(image, payload_format::fields_section_name);
    ASSERT_NE(fields, nullptr);
    // The addresses in the fields count from the start of the image in memory and are not file
    // offsets. Reading the file at such an address means going through the section's raw pointer,
    // as the walk over the strings below does.
    EXPECT_EQ(u64_at(bytes, fields->raw_pointer + payload_format::fields_attached_address), data.virtual_address);
    EXPECT_EQ(u64_at(bytes, fields->raw_pointer + payload_format::fields_attached_length), attached.size());
    EXPECT_EQ(u64_at(bytes, fields->raw_pointer + payload_format::fields_content_identifier), identifier);
    // The strings follow the attached data in its section, one after the
    // other, and end it.
    const std::uint64_t strings_address = u64_at(bytes, fields->raw_pointer + payload_format::fields_strings_address);
    EXPECT_EQ(strings_address, data.virtual_address + attached.size());
    std::size_t at = data.raw_pointer + attached.size();
    for (const std::u16string& expected :
         {std::u16string(u"Comp\u00e4ny \"q\""), std::u16string(u"Pr\u00f6duct"), std::u16string(u"2.5.0-rc1 \u20ac"),
          std::u16string(u"C:\\c\u00e4che\\")}) {
        EXPECT_EQ(text_field(bytes, at), expected);
        // Steps over the text and its terminator: "Pröduct" has seven code units and takes 16
        // bytes.
        at += 2 * (expected.size() + 1);
    }
    // The virtual size ends exactly after the last string's terminator, whereas the raw size also
    // counts the padding to the file alignment. A gap or an extra string would show here.
    EXPECT_EQ(at, data.raw_pointer + data.virtual_size);

    // Everything comes from the inputs: the same ones give the same bytes.
    const fs::path again = scratch.path() / "again.exe";
    ASSERT_TRUE(write_executable(built_stub(), {strings, {}, again}, bytes_source(attached, identifier), error))
        << error;
    EXPECT_EQ(read_file(again), bytes);
}

// A command-line program is the same executable for the console subsystem:
// the subsystem field and the checksum differ, nothing else.
TEST(write_executable, a_console_program_differs_only_in_its_subsystem_and_checksum) {
    scratch_directory scratch;
    const std::string attached = attached_data_for("x");
    std::string error;
    const stub_image stub = built_stub();
    // The two calls share the stub, the texts and the attached data. Only the last member differs,
    // so a difference found below comes from it or from the output path.
    ASSERT_TRUE(write_executable(stub, {{"c", "p", "1"}, {}, scratch.path() / "gui.exe", false},
                                 bytes_source(attached), error))
        << error;
    ASSERT_TRUE(write_executable(stub, {{"c", "p", "1"}, {}, scratch.path() / "console.exe", true},
                                 bytes_source(attached), error))
        << error;
    std::string gui = read_file(scratch.path() / "gui.exe");
    std::string console = read_file(scratch.path() / "console.exe");
    const read_image image = read_headers(gui);
    const std::size_t subsystem = image.optional + 68;
    const std::size_t checksum = image.optional + 64;
    // In the PE optional header, subsystem 2 is the Windows graphical one and 3 the console.
    EXPECT_EQ(u16_at(gui, subsystem), 2u);
    EXPECT_EQ(u16_at(console, subsystem), 3u);
    // Each file's checksum has to be checked here, before the loop below blanks it.
    EXPECT_EQ(u32_at(gui, checksum), documented_checksum(gui, checksum));
    EXPECT_EQ(u32_at(console, checksum), documented_checksum(console, checksum));
    for (std::string* bytes : {&gui, &console}) {
        // The two fields that may differ are set to zero in both files, at offsets taken from the
        // first. Whatever still differs then fails the comparison of the whole files, a moved
        // field included.
        std::memset(&(*bytes)[subsystem], 0, 2);
        std::memset(&(*bytes)[checksum], 0, 4);
    }
    // Comparing inside EXPECT_TRUE keeps a failure from printing two whole executables.
    EXPECT_TRUE(gui == console);
}

// A program as the main module changes the flags field and the checksum,
// nothing else; a DLL leaves the stub's zeros in the flags, so that its
// executable is the one written before programs could be packed.
TEST(write_executable, a_program_differs_only_in_its_flags_and_checksum) {
    scratch_directory scratch;
    const std::string attached = attached_data_for("x");
    std::string error;
    const stub_image stub = built_stub();
    // The last two members are given in full here: the console choice is false in both calls, and
    // only the one after it changes.
    ASSERT_TRUE(write_executable(stub, {{"c", "p", "1"}, {}, scratch.path() / "dll.exe", false, false},
                                 bytes_source(attached), error))
        << error;
    ASSERT_TRUE(write_executable(stub, {{"c", "p", "1"}, {}, scratch.path() / "program.exe", false, true},
                                 bytes_source(attached), error))
        << error;
    std::string dll = read_file(scratch.path() / "dll.exe");
    std::string program = read_file(scratch.path() / "program.exe");
    const read_image image = read_headers(dll);
    const read_section* fields = find_section(image, payload_format::fields_section_name);
    ASSERT_NE(fields, nullptr);
    const std::size_t flags = fields->raw_pointer + payload_format::fields_flags;
    const std::size_t checksum = image.optional + 64;
    const std::string stub_bytes = read_file(stub_path);
    const read_section* stub_fields = find_section(read_headers(stub_bytes), payload_format::fields_section_name);
    ASSERT_NE(stub_fields, nullptr);
    // Compared with the stub's own bytes as well as with zero, so that a stub with something else
    // in its flags would be noticed too.
    EXPECT_EQ(dll.substr(flags, 8), stub_bytes.substr(stub_fields->raw_pointer + payload_format::fields_flags, 8));
    EXPECT_EQ(u64_at(dll, flags), 0u);
    EXPECT_EQ(u64_at(program, flags), payload_format::fields_program_flag);
    EXPECT_EQ(u32_at(program, checksum), documented_checksum(program, checksum));
    for (std::string* bytes : {&dll, &program}) {
        // The flags field is eight bytes wide, and the whole of it is blanked. The DLL's flags are
        // zero already, so this matters for the program's copy.
        std::memset(&(*bytes)[flags], 0, 8);
        std::memset(&(*bytes)[checksum], 0, 4);
    }
    EXPECT_TRUE(dll == program);
}

// A given icon goes in with every image it holds, each an icon resource,
// and the group names them in the file's order.
TEST(write_executable, carries_every_image_of_the_given_icon) {
    scratch_directory scratch;
    const std::string images[] = {"first image", "second, larger image"};
    // The header of an .ico file: a reserved zero, type 1 for icons and the count 2, each 16 bits
    // with the low byte first. The length is given because a string literal would otherwise end at
    // its first zero byte.
    std::string icon("\0\0\1\0\2\0", 6);
    // The first eight bytes of each 16-byte directory entry: width and height (16, then 48), two
    // zero bytes, one plane and 32 bits per pixel. The loop below adds the size and the offset.
    const std::string entries[] = {std::string("\x10\x10\0\0\1\0\x20\0", 8), std::string("\x30\x30\0\0\1\0\x20\0", 8)};
    // The images begin after the six-byte header and two entries, at 38. The first is 11 bytes
    // long, so the second begins at 49.
    std::uint32_t offset = 6 + 2 * 16;
    for (std::size_t index = 0; index < 2; ++index) {
        icon += entries[index];
        for (const std::uint32_t field : {static_cast<std::uint32_t>(images[index].size()), offset}) {
            for (int shift = 0; shift < 32; shift += 8) {
                icon += static_cast<char>(field >> shift);
            }
        }
        offset += static_cast<std::uint32_t>(images[index].size());
    }
    icon += images[0] + images[1];
    write_file(scratch.path() / "app.ico", icon);
    const fs::path exe = scratch.path() / "out.exe";
    std::string error;
    ASSERT_TRUE(write_executable(built_stub(), {{"c", "p", "1"}, scratch.path() / "app.ico", exe},
                                 bytes_source(attached_data_for("")), error))
        << error;
    const std::string bytes = read_file(exe);
    // Resource type 3 is a single icon image, numbered from 1 here; type 14 is the icon group and
    // type 24 the manifest.
    EXPECT_EQ(resource_bytes(bytes, 3, 1), images[0]);
    EXPECT_EQ(resource_bytes(bytes, 3, 2), images[1]);
    // There are two images, so number 3 must not exist; resource_bytes is expected to give an
    // empty string for it.
    EXPECT_EQ(resource_bytes(bytes, 3, 3), "");
    const std::string group = resource_bytes(bytes, 14, 1);
    const auto size_of = [](const std::string& text) {
        std::string field;
        for (int shift = 0; shift < 32; shift += 8) {
            field += static_cast<char>(text.size() >> shift);
        }
        return field;
    };
    // A group entry repeats the first eight bytes of the file's entry and the size, but ends in
    // the 16-bit number of the icon resource instead of a 32-bit file offset. It is therefore 14
    // bytes long, not 16.
    EXPECT_EQ(group, std::string("\0\0\1\0\2\0", 6) + entries[0] + size_of(images[0]) + std::string("\1\0", 2) +
                         entries[1] + size_of(images[1]) + std::string("\2\0", 2));
    EXPECT_EQ(resource_bytes(bytes, 24, 1), read_file(support_directory() / manifest_file_name));
}

// While the attached data is written, the file on disk has neither the
// image's signature nor the attached data's header: a pack that dies there
// leaves nothing that Windows runs or that list reads.
TEST(write_executable, a_partly_written_file_is_neither_an_executable_nor_attached_data) {
    scratch_directory scratch;
    const std::string attached = attached_data_for(generated_bytes(300000, 7));
    std::string seen_start;
    std::string list_error;
    const attached_data_source watched = [&](image_output& output, std::uint64_t&, std::string& error) {
        // Without the flush, some of the bytes could still be in the stream's buffer, and the file
        // read by its path below would not show what has been written.
        if (!write_image_bytes(output, attached.data(), attached.size(), error) || std::fflush(output.file) != 0) {
            return false;
        }
        // The file being written has a name the test does not know, so it looks at whatever the
        // scratch directory holds at this moment.
        for (const auto& entry : fs::directory_iterator(scratch.path())) {
            seen_start = read_file(entry.path()).substr(0, 2);
            attached_location location;
            EXPECT_FALSE(find_attached_data(entry.path(), location, list_error));
        }
        return true;
    };
    std::string error;
    ASSERT_TRUE(write_executable(built_stub(), {{"c", "p", "1"}, {}, scratch.path() / "out.exe"}, watched, error))
        << error;
    // This also proves that the source ran and found a file: had it found none, seen_start would
    // be empty and not two zero bytes.
    EXPECT_EQ(seen_start, std::string(2, '\0'));
    EXPECT_NE(list_error.find("holds no attached data"), std::string::npos) << list_error;
    attached_location location;
    EXPECT_TRUE(find_attached_data(scratch.path() / "out.exe", location, error)) << error;
    EXPECT_EQ(location.length, attached.size());
    EXPECT_EQ(read_file(scratch.path() / "out.exe").substr(0, 2), "MZ");
}

TEST(write_image_bytes, refuses_to_grow_the_executable_past_the_largest_size) {
    scratch_directory scratch;
    owned_file file(std::fopen((scratch.path() / "f").c_str(), "wb"));
    ASSERT_TRUE(file);
    // The size so far is given as two bytes below the limit, so no file of 2 GiB is needed.
    // Writing "ab" reaches the limit exactly and is accepted; a single byte more is refused.
    image_output output{file.get(), scratch.path() / "out.exe", largest_executable_size - 2, 0};
    std::string error;
    EXPECT_TRUE(write_image_bytes(output, "ab", 2, error)) << error;
    EXPECT_FALSE(write_image_bytes(output, "c", 1, error));
    EXPECT_EQ(error, (scratch.path() / "out.exe").string() +
                         ": the executable would be larger than 2147483647 bytes (2 GiB less one), the largest that "
                         "onefile writes");
}

// One pack that must fail. The icon, the output and the expected error may each hold the
// placeholder, because each case runs in a scratch directory of its own whose path is not known
// when the table is made.
struct failure_case {
    const char* what;
    build_strings strings;
    std::string icon;   // "{scratch}" stands for the scratch directory
    std::string output;
    std::string error;
};

TEST(write_executable, reports_a_failure_with_the_file_and_leaves_nothing) {
    const build_strings good = {"Company", "Product", "1.2.3.4"};
    const std::string out = "{scratch}/out.exe";
    // Several inputs lie just past a rule: 1025 letters against a limit of 1024, a lone 0xC3 that
    // announces a second byte, and the bytes ED A0 80, which would encode a surrogate and are not
    // valid UTF-8.
    const failure_case cases[] = {
        {"output folder missing", good, "", "{scratch}/missing/out.exe",
         "{scratch}/missing: cannot create a temporary file: No such file or directory"},
        {"company not UTF-8", {"\xFF", "Product", "1"}, "", out, "{scratch}/out.exe: the company name is not UTF-8 text"},
        {"product not UTF-8", {"Company", "\xC3", "1"}, "", out, "{scratch}/out.exe: the product name is not UTF-8 text"},
        {"version not UTF-8", {"Company", "Product", "1.\xED\xA0\x80"}, "", out,
         "{scratch}/out.exe: the version is not UTF-8 text"},
        {"company with a line break", {"Com\npany", "Product", "1"}, "", out,
         "{scratch}/out.exe: the company name holds a control character"},
        {"product too long", {"Company", std::string(1025, 'p'), "1"}, "", out,
         "{scratch}/out.exe: the product name is longer than 1024 UTF-16 code units"},
        {"version without numbers", {"Company", "Product", "v5.4"}, "", out,
         std::string("{scratch}/out.exe: the version ") + version_form},
        {"template not UTF-8", {"Company", "Product", "1", "C:\\\xFF"}, "", out,
         "{scratch}/out.exe: the cache folder's template is not UTF-8 text"},
        {"icon missing", good, "{scratch}/none.ico", out, "{scratch}/none.ico: cannot read: No such file or directory"},
        {"icon of another format", good, "{scratch}/png.ico", out,
         "{scratch}/png.ico: not an .ico file (no icon directory at its start)"},
        {"icon without images", good, "{scratch}/empty.ico", out, "{scratch}/empty.ico: not an .ico file (no images)"},
        {"icon directory cut short", good, "{scratch}/short.ico", out,
         "{scratch}/short.ico: not an .ico file (its directory is cut short)"},
        {"icon image past the end", good, "{scratch}/past.ico", out,
         "{scratch}/past.ico: not an .ico file (image 1 lies outside the file)"},
        {"attached data fails", good, "", out, "the source failed"},
    };
    // An icon directory with one 16x16 entry of `size` bytes at `offset`.
    const auto icon = [](std::uint32_t size, std::uint32_t offset) {
        // Six bytes of header and eight of the entry; the size and offset bring the directory to
        // 22 bytes, and eight bytes of image follow, 30 in total. An image of 8 bytes at 22
        // therefore fits exactly.
        std::string bytes("\0\0\1\0\1\0\x10\x10\0\0\1\0\x20\0", 14);
        for (std::uint32_t field : {size, offset}) {
            for (int shift = 0; shift < 32; shift += 8) {
                bytes += static_cast<char>(field >> shift);
            }
        }
        return bytes + std::string(8, 'i');
    };
    const stub_image stub = built_stub();
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_directory scratch;
        write_file(scratch.path() / "png.ico", "\x89PNG\r\n");
        write_file(scratch.path() / "empty.ico", std::string("\0\0\1\0\0\0", 6));
        // Twelve bytes hold the header, which promises one entry, but only six of that entry's 16
        // bytes.
        write_file(scratch.path() / "short.ico", icon(8, 22).substr(0, 12));
        // Nine bytes at 22 would end at 31, one past the end of the 30-byte file.
        write_file(scratch.path() / "past.ico", icon(9, 22));
        // Taken after the icon files are written, so that the comparison at the end sees only what
        // write_executable left behind or changed.
        const auto before = tree_snapshot(scratch.path());
        // The name in the table selects the failing source, so the two strings must stay the same.
        const bool source_fails = std::string(c.what) == "attached data fails";
        // Some bytes are written before the failure, so that there is a started file to remove. In
        // the other cases the source succeeds, and the failure has to come from the case's own
        // input.
        const attached_data_source source = [source_fails](image_output& output, std::uint64_t&, std::string& error) {
            if (!write_image_bytes(output, "KAY", 3, error)) {
                return false;
            }
            error = "the source failed";
            return !source_fails;
        };
        std::string error;
        EXPECT_FALSE(write_executable(
            stub, {c.strings, in_scratch(c.icon, scratch.path()), in_scratch(c.output, scratch.path())}, source,
            error));
        EXPECT_EQ(error, in_scratch(c.error, scratch.path()));
        EXPECT_EQ(tree_snapshot(scratch.path()), before);
    }
}

// What a pack leaves in an executable for the cache: its template, its
// identifier, and what the identifier is checked against, read back.
struct cache_fields {
    std::u16string cache_template;  // the fourth string
    std::uint64_t identifier = 0;
    std::string payload;               // the payload stream, decompressed
    std::uint32_t frame_checksum = 0;  // zstd's own, after the frame
};

// Finds the fields section, follows the addresses in it into .onedata, and takes the strings and
// the attached data from there.
cache_fields read_cache_fields(const fs::path& exe) {
    const std::string bytes = read_file(exe);
    const read_image image = read_headers(bytes);
    const read_section* fields = find_section(image, payload_format::fields_section_name);
    const read_section* data = find_section(image, ".onedata");
    if (fields == nullptr || data == nullptr) {
        // The function returns a value, so it records a failure and goes on with empty fields; the
        // caller's own checks then run against an empty template and an identifier of zero.
        ADD_FAILURE() << exe << " has no fields or no attached data";
        return {};
    }
    const auto field = [&](std::size_t offset) { return u64_at(bytes, fields->raw_pointer + offset); };
    // Turns an address in memory into a file offset, for addresses inside .onedata only. With the
    // section at address 0x9000 and file offset 0x5000, address 0x9010 becomes 0x5010.
    const auto file_offset = [&](std::uint64_t address) {
        return data->raw_pointer + (address - data->virtual_address);
    };
    const std::string attached = bytes.substr(file_offset(field(payload_format::fields_attached_address)),
                                              field(payload_format::fields_attached_length));
    cache_fields read;
    std::size_t at = file_offset(field(payload_format::fields_strings_address));
    for (int skipped = 0; skipped < 3; ++skipped) {  // company, product, version
        at += 2 * (text_field(bytes, at).size() + 1);
    }
    read.cache_template = text_field(bytes, at);
    read.identifier = field(payload_format::fields_content_identifier);
    read.payload = payload_of(attached);
    // These are the four bytes right before the trailer, the checksum of the last frame. They
    // cover the whole payload stream only when the attached data is a single frame, which the
    // comparison with the identifier depends on.
    read.frame_checksum = u32_at(attached, attached.size() - payload_format::trailer_size - 4);
    return read;
}

// Makes a small application with the same contents on each call, which the cases that expect the
// same identifier depend on. The "one byte changed" case builds values.bin again with the same
// size and seed, so the two calls must be kept alike.
void make_cache_app(const fs::path& app) {
    write_file(app / "m.dll", main_module_image());
    write_file(app / "data" / "values.bin", generated_bytes(5000, 3));
}

// The template in the fourth string, empty without --cache, and in every
// mode the identifier: XXH64 of the payload stream, whose low half zstd's
// checksum of the same stream also is.
TEST(onefile_pack, writes_the_cache_template_and_the_identifier_of_the_payload_stream) {
    const struct {
        std::vector<std::string> options;
        std::u16string cache_template;
    } cases[] = {
        {{}, u""},
        {{"--cache"}, u"{CACHE_DIR}\\onefile\\{PRODUCT}\\{VERSION}-"},
        {{"--cache", "--target-dir", "{HOME}\\Caches\\{product}-"}, u"{HOME}\\Caches\\{product}-"},
    };
    scratch_directory scratch;
    make_cache_app(scratch.path() / "app");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "per run" : c.options.back());
        // Each case packs over the executable of the one before, so packing must replace an
        // existing output.
        const fs::path exe = scratch.path() / "app.exe";
        std::vector<std::string> arguments = {"pack", (scratch.path() / "app").string(), "-o", exe.string()};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const command_result packed = run_packer(arguments);
        ASSERT_EQ(packed.status, 0) << packed.standard_error;
        const cache_fields read = read_cache_fields(exe);
        EXPECT_EQ(read.cache_template, c.cache_template);
        // The identifier is computed anew from the decompressed stream, with seed 0, and not
        // compared with a stored number, so the test holds when the format of the stream changes.
        EXPECT_EQ(read.identifier, XXH64(read.payload.data(), read.payload.size(), 0));
        EXPECT_EQ(static_cast<std::uint32_t>(read.identifier), read.frame_checksum);
    }
}

// One variation on the packed application: change edits a fresh copy of its files before packing,
// and options are added to the command line. The identifier is then compared with that of the
// unchanged application.
struct identifier_case {
    const char* what;
    std::function<void(const fs::path& app)> change;
    std::vector<std::string> options;  // after --cache
    bool same_identifier;
};

// The identifier names the application's files: every name, size and byte,
// and nothing else, neither the compression nor the texts.
TEST(onefile_pack, gives_the_same_identifier_for_the_same_files_only) {
    const auto unchanged = [](const fs::path&) {};
    const identifier_case cases[] = {
        {"the same files", unchanged, {}, true},
        {"another level", unchanged, {"--level", "3"}, true},
        {"other texts and folder", unchanged,
         {"--company", "C", "--product", "P", "--version", "2.0", "--target-dir", "C:\\x\\"}, true},
        {"one byte changed",
         [](const fs::path& app) {
             // Only the lowest bit of one byte changes; the file's name and size stay the same, so
             // the identifier can differ only through the contents.
             std::string bytes = generated_bytes(5000, 3);
             bytes[4000] ^= 1;
             write_file(app / "data" / "values.bin", bytes);
         },
         {}, false},
        {"one file renamed",
         [](const fs::path& app) { fs::rename(app / "data" / "values.bin", app / "data" / "value.bin"); }, {}, false},
        {"an empty file added", [](const fs::path& app) { write_file(app / "empty.txt", ""); }, {}, false},
    };
    scratch_directory scratch;
    make_cache_app(scratch.path() / "app");
    // The name the others get: the output's name is the original file name.
    const fs::path first = scratch.path() / "app.exe";
    ASSERT_EQ(run_packer({"pack", (scratch.path() / "app").string(), "-o", first.string(), "--cache"}).status, 0);
    const std::uint64_t identifier = read_cache_fields(first).identifier;
    for (const identifier_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case works on a copy in another directory, so the application's own path must not
        // enter the identifier or the executable's bytes.
        scratch_directory other;
        make_cache_app(other.path() / "app");
        c.change(other.path() / "app");
        const fs::path exe = other.path() / "app.exe";
        std::vector<std::string> arguments = {"pack", (other.path() / "app").string(), "-o", exe.string(), "--cache"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const command_result packed = run_packer(arguments);
        ASSERT_EQ(packed.status, 0) << packed.standard_error;
        EXPECT_EQ(read_cache_fields(exe).identifier == identifier, c.same_identifier);
        // Whatever the identifier, the options took effect: only the same
        // inputs give the same bytes.
        EXPECT_EQ(read_file(exe) == read_file(first), c.same_identifier && c.options.empty());
    }
}

struct version_case {
    std::string text;
    bool readable;
    version_number_parts parts;  // when readable
};

TEST(read_version_numbers, reads_one_to_four_numbers_and_refuses_the_rest) {
    // Numbers left out become zero, and text after the last number is ignored, so "2.0-rc1" reads
    // as 2, 0, 0, 0. Refused are a start that is not a digit, a dot with no number after it, a
    // fifth number, and a number above 65535. The 20-digit one exceeds 64 bits, so a reader that
    // let it wrap round could take it for a small number.
    const version_case cases[] = {
        {"1.0.0.0", true, {1, 0, 0, 0}},
        {"2.3.4", true, {2, 3, 4, 0}},
        {"7", true, {7, 0, 0, 0}},
        {"0.0.0.0", true, {0, 0, 0, 0}},
        {"65535.65535.65535.65535", true, {65535, 65535, 65535, 65535}},
        {"007.010", true, {7, 10, 0, 0}},
        {"1.2.3.4 beta", true, {1, 2, 3, 4}},
        {"2.0-rc1", true, {2, 0, 0, 0}},
        {"3 (build 7)", true, {3, 0, 0, 0}},
        {"1.2a.3", true, {1, 2, 0, 0}},  // the numbers end at the first character that is neither
        {"", false, {}},
        {"v5.4", false, {}},
        {"beta", false, {}},
        {" 1.2", false, {}},
        {"+1", false, {}},
        {"-1", false, {}},
        {".1", false, {}},
        {"1.", false, {}},
        {"1..2", false, {}},
        {"1.2.3.4.", false, {}},
        {"1.2.3.4.5", false, {}},
        {"65536", false, {}},
        {"70000", false, {}},
        {"1.99999999999999999999", false, {}},
    };
    for (const version_case& c : cases) {
        // Starting from nines shows that the function itself writes the zeros: "7" must give 7, 0,
        // 0, 0 and not 7, 9, 9, 9. After a refusal the contents of parts are not checked, so
        // callers should not count on them.
        version_number_parts parts = {9, 9, 9, 9};
        EXPECT_EQ(read_version_numbers(c.text, parts), c.readable) << c.text;
        if (c.readable) {
            EXPECT_EQ(parts, c.parts) << c.text;
        }
    }
}

}  // namespace
