// A program as the main module lends the executable its identity: the
// resource directory read from the program's file, its version information,
// icon group and manifest read as the cross toolchain's windres writes them,
// damaged ones refused or passed over with a warning, and whole packs whose
// executable shows the program's texts and icon unless an option replaces
// them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "packer/executable.h"
#include "packer/host.h"
#include "packer/manifest.h"
#include "packer/pe_image.h"
#include "packer/resources.h"
#include "packer_test_support.h"

namespace {

// The single quotes keep the shell from splitting or expanding the path, so a folder name with a
// space still reaches cd as one argument. A quote inside the path would end the quoting early.
std::string quoted(const std::string& argument) {
    return "'" + argument + "'";  // the scratch paths hold no quote
}

// The resources that windres compiles from a resource script whose files
// lie in folder, as a binary .res file lists them: a header per resource
// (its data's size, the header's size, the type and the name as 0xFFFF and
// a number or as a text, then fixed fields) and its data, each on a 4-byte
// boundary.
std::vector<test_resource> compiled_resources(const fs::path& folder, const std::string& script) {
    write_file(folder / "resources.rc", script);
    // The change of folder comes first because the script names its files without a path and the
    // output name has none either. With && windres does not run in the wrong folder when cd fails.
    const std::string command = "cd " + quoted(folder.string()) +
                                " && x86_64-w64-mingw32-windres -i resources.rc -O res -o resources.res 2>&1";
    // EXPECT and not ASSERT, since a fatal assertion returns without a value and so needs a
    // function that returns void. After a failure the function goes on with whatever the file read
    // yields.
    EXPECT_EQ(std::system(command.c_str()), 0) << script;
    const std::string res = read_file(folder / "resources.res");
    std::vector<test_resource> resources;
    // Each round reads one header, for which at least the two sizes, 8 bytes, must remain. The
    // type and the name follow them, each of its own length, so field walks over both before their
    // data can be judged.
    for (std::size_t at = 0; at + 8 <= res.size();) {
        const std::size_t data_size = u32_at(res, at);
        const std::size_t header_size = u32_at(res, at + 4);
        std::size_t field = at + 8;
        std::uint32_t numbers[2] = {};
        bool named[2] = {};
        for (int index = 0; index < 2; ++index) {
            // 0xFFFF marks a number in the next two bytes, 4 bytes in all. Anything else is the
            // first unit of a text that ends with a zero unit. The text itself is not kept, only
            // that there was one, and its number stays 0.
            if (u16_at(res, field) == 0xFFFF) {
                numbers[index] = u16_at(res, field + 2);
                field += 4;
            } else {
                named[index] = true;
                while (u16_at(res, field) != 0) {
                    field += 2;
                }
                field += 2;
            }
        }
        // A .res file begins with an empty entry that only marks its format; its data size of 0
        // leaves it out here. Resources whose type is a text are left out too, since test_resource
        // holds the type as a number.
        if (data_size > 0 && !named[0]) {
            resources.push_back({numbers[0], numbers[1], res.substr(at + header_size, data_size), named[1]});
        }
        // The header size already covers the type and the name, so the next header lies after
        // header and data, rounded up to 4. A header of 32 bytes at 0 with 11 bytes of data ends
        // at 43, and the next one starts at 44.
        at = (at + header_size + data_size + 3) / 4 * 4;
    }
    return resources;
}

// The resources sorted as a linker sorts them: by type, named ids first.
std::vector<test_resource> linked_order(std::vector<test_resource> resources) {
    std::stable_sort(resources.begin(), resources.end(), [](const test_resource& a, const test_resource& b) {
        // Ids are compared only between two numbered resources. Two named ones of a type count as
        // equal, and the stable sort keeps them in the order they came. So 24/1, 14/5 and a named
        // 14 become the named 14, 14/5, 24/1.
        return a.type != b.type ? a.type < b.type : a.named != b.named ? a.named : !a.named && a.id < b.id;
    });
    return resources;
}

// An .ico file of two images of 16 and 32 pixels, each some bytes.
std::string two_image_icon(const std::string& first, const std::string& second) {
    // The length is given because the bytes hold zeros, at which a plain literal would end. They
    // are three 16-bit numbers, low byte first: 0, the type 1 for icons and the count of 2 images.
    std::string icon("\0\0\1\0\2\0", 6);
    const std::string entries[] = {std::string("\x10\x10\0\0\1\0\x20\0", 8), std::string("\x20\x20\0\0\1\0\x20\0", 8)};
    // The images start after the 6-byte header and two entries of 16 bytes, at 38. Each entry is 8
    // fixed bytes, then the image's size and its offset of 4 bytes each. With a first image of 11
    // bytes the second lies at 49.
    std::size_t offset = 6 + 2 * 16;
    for (const auto& [entry, image] : {std::pair{entries[0], first}, std::pair{entries[1], second}}) {
        icon += entry;
        put(icon, icon.size(), image.size(), 4);
        put(icon, icon.size(), offset, 4);
        offset += image.size();
    }
    return icon + first + second;
}

// The texts and numbers differ on purpose, so that a test sees which one was read: the product
// version is the text "2.5 beta" but the numbers 2,5,0,0, and the file version has four parts. A
// doubled quote in the script stands for one quote, so the company is Acme "Tools". InternalName
// is there to show that it is not copied.
constexpr char versioned_script[] =
    "1 ICON \"app.ico\"\n"
    "1 24 \"app.manifest\"\n"
    "1 VERSIONINFO\n"
    "FILEVERSION 2,5,1,7\n"
    "PRODUCTVERSION 2,5,0,0\n"
    "BEGIN\n"
    "  BLOCK \"StringFileInfo\"\n"
    "  BEGIN\n"
    "    BLOCK \"040904B0\"\n"
    "    BEGIN\n"
    "      VALUE \"CompanyName\", \"Acme \"\"Tools\"\"\"\n"
    "      VALUE \"FileDescription\", \"The tool of tools\"\n"
    "      VALUE \"FileVersion\", \"2.5.1.7\"\n"
    "      VALUE \"InternalName\", \"tool\"\n"
    "      VALUE \"LegalCopyright\", \"(c) 2026 Acme\"\n"
    "      VALUE \"OriginalFilename\", \"tool.exe\"\n"
    "      VALUE \"ProductName\", \"Tool\"\n"
    "      VALUE \"ProductVersion\", \"2.5 beta\"\n"
    "    END\n"
    "  END\n"
    "  BLOCK \"VarFileInfo\"\n"
    "  BEGIN\n"
    "    VALUE \"Translation\", 0x409, 1200\n"
    "  END\n"
    "END\n";

// The level goes into the text unchecked, so that tests can also ask for levels that do not exist.
// Some of them search the result for the level's name and rely on it standing there once, as
// written.
std::string manifest_asking(const std::string& level) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
           "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>\n"
           "    <requestedExecutionLevel level=\"" + level + "\" uiAccess=\"false\"/>\n"
           "  </requestedPrivileges></security></trustInfo>\n"
           "</assembly>\n";
}

// The resources of a program with an icon of two images, a manifest asking
// for level and version information, compiled in folder.
std::vector<test_resource> program_resources(const fs::path& folder, const std::string& level = "asInvoker") {
    // Both files must exist before the script is compiled, and under exactly these names, which
    // versioned_script refers to.
    write_file(folder / "app.ico", two_image_icon("first image", "second, larger image"));
    write_file(folder / "app.manifest", manifest_asking(level));
    // windres splits the icon file into two icons and a group, so five resources come back: icons
    // 3/1 and 3/2, group 14/1, version 16/1 and manifest 24/1. The test of damaged resources
    // counts on this order when it takes the first data entry for the first icon's.
    return linked_order(compiled_resources(folder, versioned_script));
}

// Builds an executable image, not a DLL, around a directory made from the given resources. Tests
// damage a resource's bytes before this call when the directory should still match them, and the
// finished image when it should not.
std::string program_with(const std::vector<test_resource>& resources, std::uint16_t subsystem = 2) {
    pe_shape shape;
    shape.dll = false;
    shape.subsystem = subsystem;
    shape.resources = resource_directory(resources);
    return make_pe_image(shape);
}

// Gives the first resource of the type, or null when there is none. The pointer leads into the
// caller's vector, so that vector must outlive it and must not grow meanwhile; passing a temporary
// would leave it dangling.
const test_resource* find_resource(const std::vector<test_resource>& resources, std::uint32_t type) {
    for (const test_resource& r : resources) {
        if (r.type == type) {
            return &r;
        }
    }
    return nullptr;
}

TEST(read_image_resources, reads_the_wanted_ones_in_directory_order) {
    scratch_directory scratch;
    const std::vector<test_resource> resources = {
        {3, 1, "icon one"}, {3, 2, "icon two"}, {14, 1, "named group", true}, {14, 5, "group five"},
        {16, 1, "version"}, {24, 1, "manifest"}, {24, 2, "isolation manifest"}, {99, 1, "other type"},
    };
    write_file(scratch.path() / "tool.exe", program_with(resources));
    std::vector<image_resource> read;
    std::string error;
    // The filter refuses icon 1 but takes icon 2, which shows that it is asked about each
    // resource's id and not just about its type.
    ASSERT_TRUE(read_image_resources(
        scratch.path() / "tool.exe", [](const resource_key& key) { return key.type != 3 || key.id == 2; }, read,
        error))
        << error;
    // The named group was given the id 1 but is expected with 0: a key that is a name carries no
    // number.
    const std::vector<std::tuple<std::uint32_t, bool, std::uint32_t, std::string>> expected = {
        {3, false, 2, "icon two"},   {14, true, 0, "named group"}, {14, false, 5, "group five"},
        {16, false, 1, "version"},   {24, false, 1, "manifest"},   {24, false, 2, "isolation manifest"},
        {99, false, 1, "other type"},
    };
    // This must be fatal, because the loop below indexes expected by the positions of read.
    ASSERT_EQ(read.size(), expected.size());
    for (std::size_t index = 0; index < read.size(); ++index) {
        const auto& [type, named, id, bytes] = expected[index];
        SCOPED_TRACE(bytes);
        EXPECT_EQ(read[index].key.type, type);
        EXPECT_EQ(read[index].key.named, named);
        EXPECT_EQ(read[index].key.id, id);
        EXPECT_EQ(std::string(read[index].bytes.begin(), read[index].bytes.end()), bytes);
    }
    // An image without a resource directory has none.
    write_file(scratch.path() / "plain.exe", program_image());
    // read still holds the seven resources of the first call, so finding it empty afterwards shows
    // that the call clears it and does not merely add nothing.
    EXPECT_TRUE(read_image_resources(scratch.path() / "plain.exe", [](const resource_key&) { return true; }, read,
                                     error))
        << error;
    EXPECT_TRUE(read.empty());
}

// A directory of 300 types that all share one table of 300 ids: small in
// bytes, but a walk through it reads 90,300 entries.
std::string fanned_out_directory() {
    std::string directory;
    const std::size_t count = 300;
    // A table is a 16-byte header and 8 bytes per entry. With 300 entries the root ends at 2416,
    // where the ids' table starts, and that one ends at 4832, where the languages' table starts.
    const std::size_t ids = 16 + 8 * count;
    const std::size_t languages = ids + 16 + 8 * count;
    // A table's header holds the count of named entries at 12 and that of numbered ones at 14.
    // Only the second is set here, so all 300 entries are numbered.
    put(directory, 14, count, 2);
    for (std::size_t index = 0; index < count; ++index) {
        put(directory, 16 + 8 * index, 100 + index, 4);
        // The high bit says that the offset leads to another table and not to data. Every type
        // gets the same offset, so the ids' table is stored once but reached 300 times: 300 + 300
        // * 300 = 90,300 entries, above the limit of 65,536.
        put(directory, 16 + 8 * index + 4, 0x80000000u | ids, 4);
        put(directory, ids + 16 + 8 * index, 1 + index, 4);
        put(directory, ids + 16 + 8 * index + 4, 0x80000000u | languages, 4);
    }
    put(directory, ids + 14, count, 2);
    // The write behind the languages' header only makes the string long enough to hold that table.
    // Its counts stay 0, so the types and the ids alone exceed the limit.
    put(directory, languages + 16, 0, 4);
    return directory;
}

// Damage anywhere in the directory, or in a wanted resource's place, is
// found by bounded reads and named; nothing is read from it then.
TEST(read_image_resources, refuses_a_damaged_directory_with_the_reason) {
    // One manifest: the root at 0, the type's table at 24, the language's
    // at 48, the data entry at 72, the data at 96.
    const std::string one = resource_directory({{24, 1, "<assembly/>"}});
    // Copies the good directory and overwrites four bytes. Each of its three tables has one entry,
    // whose second half is the offset: at 20 for the type, at 44 for the id and at 68 for the
    // language. The data entry at 72 begins with the data's address, and its size follows at 76.
    const auto changed = [&one](std::size_t offset, std::uint32_t value) {
        std::string directory = one;
        put(directory, offset, value, 4);
        return directory;
    };
    const std::string outside = "its resource directory lies outside the file";
    const std::string not_three = "its resource directory is not three levels deep";
    // 0x7FFF7FFF sets both counts of the root to 32,767. Their sum of 65,534 stays below the entry
    // limit, so it is the bounds check that must refuse it. Data of 16 MiB and one byte also runs
    // past the section, so its reason shows that the size limit is tested before the bounds.
    const struct {
        const char* what;
        std::string directory;
        std::string reason;
        std::uint32_t directory_address = pe_resources_address;
    } cases[] = {
        {"the directory in no section", one, outside, 0x100000},
        {"a root of more entries than the directory holds", changed(12, 0x7FFF7FFF), outside},
        {"a type's table past the directory's end", changed(20, 0x80000000u | 0x10000), outside},
        {"a type that leads to data", changed(20, 24), not_three},
        {"an id that leads to data", changed(44, 48), not_three},
        {"a language that leads to a table", changed(68, 0x80000000u | 48),
         "its resource directory is deeper than type, id and language"},
        {"data in no section", changed(72, 0x100000), "a resource lies outside the file"},
        {"data past the section's end", changed(76, 0x10000), "a resource lies outside the file"},
        {"data of 16 MiB and one byte", changed(76, (16u << 20) + 1), "a resource is larger than 16 MiB"},
        {"a table shared 300 times", fanned_out_directory(),
         "its resource directory lists more than 65536 entries"},
    };
    scratch_directory scratch;
    const fs::path file = scratch.path() / "tool.exe";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pe_shape shape;
        shape.dll = false;
        shape.resources = c.directory;
        std::string image = make_pe_image(shape);
        // The optional header starts at 0x58, its data directories 112 bytes further on as in
        // every 64-bit image, and the resource directory is the third of them, at 2 * 8. Most
        // cases write back the address that is already there.
        put(image, 0x58 + 112 + 16, c.directory_address, 4);  // the resource directory's address
        write_file(file, image);
        // The list starts with an entry so that the check for an empty one below shows that a
        // refused file also clears what the caller had.
        std::vector<image_resource> read = {{{1, false, 1}, {}}};
        std::string error;
        EXPECT_FALSE(read_image_resources(file, [](const resource_key&) { return true; }, read, error));
        EXPECT_EQ(error, file.string() + ": " + c.reason);
        EXPECT_TRUE(read.empty());
    }
}

std::vector<unsigned char> as_bytes(const std::string& text) {
    return std::vector<unsigned char>(text.begin(), text.end());
}

// The offset of text, as UTF-16 code units, in block.
std::size_t find_units(const std::string& block, const std::u16string& text) {
    std::string bytes;
    for (char16_t unit : text) {
        put(bytes, bytes.size(), unit, 2);
    }
    return block.find(bytes);
}

TEST(read_version_information, reads_what_windres_writes) {
    scratch_directory scratch;
    const std::vector<test_resource> resources = program_resources(scratch.path());
    const test_resource* version = find_resource(resources, 16);
    ASSERT_NE(version, nullptr);
    version_fields fields;
    std::vector<std::string> notes;
    std::string reason;
    ASSERT_TRUE(read_version_information(as_bytes(version->bytes), fields, notes, reason)) << reason;
    EXPECT_EQ(fields.company, "Acme \"Tools\"");
    EXPECT_EQ(fields.description, "The tool of tools");
    EXPECT_EQ(fields.file_version, "2.5.1.7");
    EXPECT_EQ(fields.copyright, "(c) 2026 Acme");
    EXPECT_EQ(fields.original_filename, "tool.exe");
    EXPECT_EQ(fields.product, "Tool");
    EXPECT_EQ(fields.product_version, "2.5 beta");
    // The numbers come from the fixed part and not from the strings, which is why the product's
    // are 2, 5, 0, 0 beside the text "2.5 beta".
    EXPECT_EQ(fields.file_numbers, (version_number_parts{2, 5, 1, 7}));
    EXPECT_EQ(fields.product_numbers, (version_number_parts{2, 5, 0, 0}));
    EXPECT_TRUE(notes.empty());
}

// Every length is checked against the block around it; a string that is no
// build string is left out with a note, the rest still read.
TEST(read_version_information, refuses_a_damaged_block_and_leaves_out_a_bad_string) {
    scratch_directory scratch;
    const std::vector<test_resource> resources = program_resources(scratch.path());
    const test_resource* version = find_resource(resources, 16);
    ASSERT_NE(version, nullptr);
    const std::string good = version->bytes;
    const std::size_t company = find_units(good, u"Acme");
    // A block starts with three 16-bit fields, the first being its length, and its key follows at
    // 6. Going back 6 bytes from the key therefore gives the place of the string table's length.
    const std::size_t string_table = find_units(good, u"040904B0") - 6;
    ASSERT_NE(company, std::string::npos);
    // Overwrites some bytes of a copy. In the root block the length lies at 0, the value's length
    // at 2 and the key at 6. The key's 16 units end at 38, so the fixed part starts on the next
    // 4-byte boundary, at 40, with its signature.
    const auto changed = [&good](std::size_t offset, std::uint32_t value, std::size_t bytes) {
        std::string block = good;
        put(block, offset, value, bytes);
        return block;
    };
    // The cuts fall into different parts: 4 bytes end within the root's header, 60 within the
    // fixed part, which covers 40 to 92, and a root length of 20 ends within the key. 0xD800 is
    // the first half of a surrogate pair, and the plain letter c that follows cannot complete it.
    const struct {
        const char* what;
        std::string block;
        std::string reason;  // empty: read, with the note
        std::string note = {};
    } cases[] = {
        {"empty", "", "is cut short"},
        {"cut short in its header", good.substr(0, 4), "is cut short"},
        {"cut short in its fixed part", good.substr(0, 60), "is cut short"},
        {"longer than the resource", changed(0, good.size() + 4, 2), "is cut short"},
        {"a key without its end", changed(0, 20, 2), "is cut short"},
        {"another root", changed(6, 'W', 2), "does not begin with VS_VERSION_INFO"},
        {"no fixed part", changed(2, 0, 2), "has no fixed part"},
        {"a fixed part of another signature", changed(40, 0xFEEF04BC, 4), "has no fixed part"},
        {"a string table longer than its parent", changed(string_table, 0x7000, 2), "is cut short"},
        {"a control character", changed(company, 7, 2), "", "CompanyName holds a control character"},
        {"an unpaired surrogate", changed(company, 0xD800, 2), "", "CompanyName is not valid UTF-16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        version_fields fields;
        std::vector<std::string> notes;
        std::string reason;
        EXPECT_EQ(read_version_information(as_bytes(c.block), fields, notes, reason), c.reason.empty());
        if (c.reason.empty()) {
            // Exactly one note is expected. The company is left out as a whole, not shortened or
            // repaired, and the product, which stands after it, is still read.
            EXPECT_EQ(notes, std::vector<std::string>{c.note});
            EXPECT_EQ(fields.company, "");
            EXPECT_EQ(fields.product, "Tool");
        } else {
            EXPECT_EQ(reason, c.reason);
            EXPECT_EQ(fields.product, "");
        }
    }
}

TEST(read_execution_level, reads_the_level_a_manifest_asks_for) {
    // An element counts with or without a namespace prefix, with either kind of quotes and with
    // spaces around the equals sign, but not inside a comment nor when its name merely begins
    // alike. A manifest that asks for nothing is no error and means asInvoker.
    const struct {
        std::string manifest;
        execution_level level;
        std::string reason;  // empty when read
    } cases[] = {
        {manifest_asking("asInvoker"), execution_level::as_invoker, ""},
        {manifest_asking("highestAvailable"), execution_level::highest_available, ""},
        {manifest_asking("requireAdministrator"), execution_level::require_administrator, ""},
        {"\xEF\xBB\xBF" + manifest_asking("requireAdministrator"), execution_level::require_administrator, ""},
        {"<assembly/>", execution_level::as_invoker, ""},
        {"<a:assembly><a:requestedExecutionLevel uiAccess='false' level='highestAvailable' /></a:assembly>",
         execution_level::highest_available, ""},
        {"<assembly><!-- <requestedExecutionLevel level=\"requireAdministrator\"/> --></assembly>",
         execution_level::as_invoker, ""},
        {"<assembly><requestedExecutionLevel level = \"requireAdministrator\"></requestedExecutionLevel></assembly>",
         execution_level::require_administrator, ""},
        {"<assembly><requestedExecutionLevelX level=\"requireAdministrator\"/></assembly>",
         execution_level::as_invoker, ""},
        {manifest_asking("RequireAdministrator"), execution_level::as_invoker,
         "asks for the unknown execution level \"RequireAdministrator\""},
        {"<assembly><requestedExecutionLevel level=\"highestAvailable", execution_level::as_invoker,
         "has a requestedExecutionLevel element that does not end"},
        {"<assembly>\xFF</assembly>", execution_level::as_invoker, "is not UTF-8 text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manifest);
        // The level starts as one that differs from asInvoker, so the cases expecting asInvoker
        // show that the function sets it itself, also when it fails.
        execution_level level = execution_level::highest_available;
        std::string reason;
        EXPECT_EQ(read_execution_level(as_bytes(c.manifest), level, reason), c.reason.empty());
        EXPECT_EQ(level, c.level);
        EXPECT_EQ(reason, c.reason);
    }
}

TEST(check_manifest, accepts_utf8_xml_whose_root_is_assembly) {
    // The check goes only as far as the start of the root element: an assembly element that is
    // never closed passes, while one that breaks off right after its name does not. Before the
    // root it allows a byte order mark, a declaration, spaces and comments, but no DOCTYPE. The
    // encoding is checked through to the end, so a bad byte after a good root still refuses the
    // manifest.
    const struct {
        std::string manifest;
        std::string reason;  // after "is not an application manifest: "; empty when accepted
    } cases[] = {
        {"<assembly/>", ""},
        {"<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\"></assembly>", ""},
        {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<assembly>\n</assembly>", ""},
        {"  <?xml version='1.0'?> <!-- a comment --><!--another--> \n\t<asmv1:assembly/>", ""},
        {"<assembly\n  manifestVersion='1.0'>", ""},
        {read_file(support_directory() / manifest_file_name), ""},
        {"", "it holds no XML element"},
        {"\xEF\xBB\xBF", "it holds no XML element"},
        {"just text", "it holds no XML element"},
        {"<?xml version=\"1.0\"?>", "it holds no XML element"},
        {"<?xml version=\"1.0\"", "its XML declaration does not end"},
        {"<!-- unended <assembly/>", "a comment does not end"},
        {"<html><assembly/></html>", "its root element is not assembly"},
        {"<assemblyx/>", "its root element is not assembly"},
        {"<:assembly/>", "its root element is not assembly"},
        {"<assembly", "its root element is not assembly"},
        {"<!DOCTYPE assembly><assembly/>", "its root element is not assembly"},
        {"<assembly>\xC3</assembly>", "it is not UTF-8 text"},
        {"\xFF\xFE<\0a\0s\0s\0", "it is not UTF-8 text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manifest);
        std::string reason;
        EXPECT_EQ(check_manifest(as_bytes(c.manifest), reason), c.reason.empty());
        EXPECT_EQ(reason, c.reason.empty() ? "" : "is not an application manifest: " + c.reason);
    }
}

// The launcher's manifest as a pack with a program that asks for level
// writes it.
std::string launcher_manifest_asking(const std::string& level) {
    std::string manifest = read_file(support_directory() / manifest_file_name);
    const std::string as_invoker = "level=\"asInvoker\"";
    // The launcher's manifest must contain level="asInvoker" in exactly this form, otherwise find
    // gives npos and replace throws. For asInvoker itself the text stays as it was.
    manifest.replace(manifest.find(as_invoker), as_invoker.size(), "level=\"" + level + "\"");
    return manifest;
}

// The outcome of one pack. The bytes are empty when the packer failed, so a test checks the status
// before it looks for resources in them.
struct packed_program {
    command_result result;
    std::string bytes;
};

// Packs app, whose tool.exe is the main module, with the options.
packed_program pack_program(const fs::path& scratch, const std::vector<std::string>& options = {}) {
    // The output always has this name in the scratch folder, and the tests that read version
    // information or fields from the file itself rely on it.
    const fs::path exe = scratch / "packed.exe";
    std::vector<std::string> arguments = {"pack", (scratch / "app").string(), "-o", exe.string()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const command_result result = run_packer(arguments);
    return {result, result.status == 0 ? read_file(exe) : std::string()};
}

// The version information, the fields, the icon and the manifest of a
// program's executable: the program's own, and each option replacing what
// it names and nothing else.
TEST(onefile_pack, lends_the_programs_identity_to_its_executable) {
    const std::map<std::string, std::string> own = {
        {"CompanyName", "\"Acme \"\"Tools\"\"\""},
        {"FileDescription", "\"The tool of tools\""},
        {"FileVersion", "\"2.5.1.7\""},
        {"LegalCopyright", "\"(c) 2026 Acme\""},
        {"OriginalFilename", "\"tool.exe\""},
        {"ProductName", "\"Tool\""},
        {"ProductVersion", "\"2.5 beta\""},
        {"FILEVERSION", "2, 5, 1, 7"},
    };
    // Lays the changes over the program's own texts, so each case names only what its option
    // replaces and the loop still checks every other text for having stayed.
    const auto with = [&own](const std::map<std::string, std::string>& changes) {
        std::map<std::string, std::string> expected = own;
        for (const auto& [key, value] : changes) {
            expected[key] = value;
        }
        return expected;
    };
    // --version changes three things at once: both version texts become 3.1 and the numbers become
    // 3, 1, 0, 0, with the missing parts filled by zeros. The version among the fields is the
    // product version, "2.5 beta", and not the file version.
    const struct {
        const char* what;
        std::vector<std::string> options;
        std::map<std::string, std::string> expected;
        std::vector<std::u16string> fields;  // company, product, version
        bool own_icon;
    } cases[] = {
        {"the program's own", {}, own, {u"Acme \"Tools\"", u"Tool", u"2.5 beta"}, true},
        {"another company", {"--company", "Other"}, with({{"CompanyName", "\"Other\""}}),
         {u"Other", u"Tool", u"2.5 beta"}, true},
        {"another product", {"--product", "Renamed"}, with({{"ProductName", "\"Renamed\""}}),
         {u"Acme \"Tools\"", u"Renamed", u"2.5 beta"}, true},
        {"another version", {"--version", "3.1"},
         with({{"FileVersion", "\"3.1\""}, {"ProductVersion", "\"3.1\""}, {"FILEVERSION", "3, 1, 0, 0"}}),
         {u"Acme \"Tools\"", u"Tool", u"3.1"}, true},
        {"another icon", {"--icon", "{scratch}/other.ico"}, own, {u"Acme \"Tools\"", u"Tool", u"2.5 beta"}, false},
        {"other description, copyright and original file name",
         {"--description", "Described", "--copyright", "Nobody", "--original-filename", "setup.exe"},
         with({{"FileDescription", "\"Described\""},
               {"LegalCopyright", "\"Nobody\""},
               {"OriginalFilename", "\"setup.exe\""}}),
         {u"Acme \"Tools\"", u"Tool", u"2.5 beta"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_directory scratch;
        // The script, the icon and the manifest go into a folder beside app, so that they do not
        // become part of what is packed.
        const std::vector<test_resource> resources = program_resources(scratch.path() / "rc");
        write_file(scratch.path() / "app" / "tool.exe", program_with(resources));
        write_file(scratch.path() / "other.ico", two_image_icon("other one", "other two"));
        std::vector<std::string> options;
        for (const std::string& option : c.options) {
            // The table of cases is built before any scratch folder exists, so a path in it holds
            // a placeholder that is filled in here, anew for each case.
            options.push_back(in_scratch(option, scratch.path()));
        }
        const packed_program packed = pack_program(scratch.path(), options);
        ASSERT_EQ(packed.result.status, 0) << packed.result.standard_error;
        EXPECT_EQ(packed.result.standard_error.find("warning"), std::string::npos) << packed.result.standard_error;
        const std::map<std::string, std::string> information = version_information(scratch.path() / "packed.exe");
        for (const auto& [key, value] : c.expected) {
            const auto found = information.find(key);
            ASSERT_NE(found, information.end()) << key;
            EXPECT_EQ(found->second, value) << key;
        }
        EXPECT_EQ(information.count("InternalName"), 0u) << "only the strings the packer writes are copied";
        const std::vector<std::u16string> fields = field_strings(scratch.path() / "packed.exe");
        ASSERT_EQ(fields.size(), 4u);
        // Four fields are stored, but the case lists only the first three, so the last is left out
        // of the comparison.
        EXPECT_EQ(std::vector<std::u16string>(fields.begin(), fields.begin() + 3), c.fields);
        const std::string first = c.own_icon ? "first image" : "other one";
        const std::string second = c.own_icon ? "second, larger image" : "other two";
        EXPECT_EQ(resource_bytes(packed.bytes, 3, 1), first);
        EXPECT_EQ(resource_bytes(packed.bytes, 3, 2), second);
        const std::string ico = two_image_icon(first, second);
        // An icon group repeats the .ico header and the first 12 bytes of each entry, but in place
        // of the 4-byte file offset it has the icon's 2-byte id. The entries start at 6 and 22 in
        // the file, so the expected group is 6 + 14 + 14 = 34 bytes and names icons 1 and 2.
        EXPECT_EQ(resource_bytes(packed.bytes, 14, 1), ico.substr(0, 6) + ico.substr(6, 12) + std::string("\1\0", 2) +
                                                            ico.substr(22, 12) + std::string("\2\0", 2));
        // The program's own manifest is not copied, only the level it asks for. Here that is
        // asInvoker, so the launcher's manifest stays byte for byte as it is.
        EXPECT_EQ(resource_bytes(packed.bytes, 24, 1), read_file(support_directory() / manifest_file_name));
    }
}

// A program without resources gets what a DLL would: the default icon, an
// empty company, its name as the product and 1.0.0.0.
TEST(onefile_pack, gives_a_program_without_resources_the_defaults) {
    scratch_directory scratch;
    write_file(scratch.path() / "app" / "tool.exe", program_image());
    const packed_program program = pack_program(scratch.path());
    ASSERT_EQ(program.result.status, 0) << program.result.standard_error;
    // Under the program's output name, which the version information carries.
    scratch_directory other;
    write_file(other.path() / "dll" / "tool.dll", main_module_image());
    const fs::path dll_exe = other.path() / "packed.exe";
    const command_result dll = run_packer({"pack", (other.path() / "dll").string(), "-o", dll_exe.string()});
    ASSERT_EQ(dll.status, 0) << dll.standard_error;
    const std::string dll_bytes = read_file(dll_exe);
    // Icon, icon group, version information and manifest must equal those of the DLL's pack. Both
    // inputs are called tool and both outputs packed.exe, so no name can make the two differ.
    for (const std::uint32_t type : {3u, 14u, 16u, 24u}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(resource_bytes(program.bytes, type, 1), resource_bytes(dll_bytes, type, 1));
    }
    EXPECT_EQ(field_strings(scratch.path() / "packed.exe"), field_strings(dll_exe));
    EXPECT_EQ(field_strings(scratch.path() / "packed.exe")[1], u"tool");
}

// A program that asks for more than asInvoker gets a launcher that asks for
// as much, since a launcher without those rights cannot start it.
TEST(onefile_pack, asks_for_the_execution_level_the_program_asks_for) {
    // asInvoker is the base case, in which the launcher's manifest must come out unchanged; the
    // other two must change the level and nothing else.
    for (const std::string level : {"asInvoker", "highestAvailable", "requireAdministrator"}) {
        SCOPED_TRACE(level);
        scratch_directory scratch;
        write_file(scratch.path() / "app" / "tool.exe", program_with(program_resources(scratch.path() / "rc", level)));
        const packed_program packed = pack_program(scratch.path());
        ASSERT_EQ(packed.result.status, 0) << packed.result.standard_error;
        EXPECT_EQ(resource_bytes(packed.bytes, 24, 1), launcher_manifest_asking(level));
    }
}

// A manifest given with --manifest is written as given, whatever level the
// program asks for.
TEST(onefile_pack, writes_a_given_manifest_as_given_also_for_a_program) {
    // The byte order mark, the comment before the root and the missing execution level are
    // deliberate: had the packer rewritten the text or added a level, the comparison of bytes
    // would fail.
    const std::string given = "\xEF\xBB\xBF<!-- given -->\n"
                              "<asmv1:assembly xmlns:asmv1=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\"/>\n";
    // The program asks for requireAdministrator, which without the option would change the
    // manifest. The DLL shows that the option gives the same result where no program has a say.
    for (const bool program : {false, true}) {
        SCOPED_TRACE(program ? "program" : "DLL");
        scratch_directory scratch;
        write_file(scratch.path() / "given.manifest", given);
        if (program) {
            write_file(scratch.path() / "app" / "tool.exe",
                       program_with(program_resources(scratch.path() / "rc", "requireAdministrator")));
        } else {
            write_file(scratch.path() / "app" / "tool.dll", main_module_image());
        }
        const packed_program packed =
            pack_program(scratch.path(), {"--manifest", (scratch.path() / "given.manifest").string()});
        ASSERT_EQ(packed.result.status, 0) << packed.result.standard_error;
        EXPECT_EQ(resource_bytes(packed.bytes, 24, 1), given);
    }
}

// Damaged resources of a program cost it only what they damage, with one
// warning each; the pack goes on.
TEST(onefile_pack, warns_about_a_programs_damaged_resources_and_packs_it) {
    using change = std::function<void(std::vector<test_resource>&)>;
    // Makes a change that applies edit to the resources of one type. The type and the edit are
    // captured by value, because the returned function is called only after of_type has returned.
    const auto of_type = [](std::uint32_t type, const std::function<void(std::string&)>& edit) -> change {
        return [type, edit](std::vector<test_resource>& resources) {
            for (test_resource& r : resources) {
                if (r.type == type) {
                    edit(r.bytes);
                }
            }
        };
    };
    // A group entry has its icon's id after 12 bytes, so 6 + 12 is the first entry's id, and 9
    // names no icon of the program. Cut to 10 bytes, a group ends within its first entry. Version
    // information of 100 bytes still holds its fixed part, but its length field claims more. A bad
    // company costs only that text, so own_version stays true.
    const struct {
        const char* what;
        change damage;
        std::string warning;  // after "APP/tool.exe: "
        bool own_icon;
        bool own_version;
    } cases[] = {
        {"a group naming an icon it lacks", of_type(14, [](std::string& g) { put(g, 6 + 12, 9, 2); }),
         "its icon group names icon 9, which it lacks; its icon is not copied", false, true},
        {"a group cut short", of_type(14, [](std::string& g) { g.resize(10); }),
         "its icon group is cut short; its icon is not copied", false, true},
        {"version information cut short", of_type(16, [](std::string& v) { v.resize(100); }),
         "its version information is cut short; it is not copied", true, false},
        {"a company with a control character",
         of_type(16, [](std::string& v) { put(v, find_units(v, u"Acme"), 1, 2); }),
         "its version information's CompanyName holds a control character; that text is not copied", true, true},
        {"a manifest asking for an unknown level",
         of_type(24, [](std::string& m) { m.replace(m.find("asInvoker"), 9, "asInvoked"); }),
         "its manifest asks for the unknown execution level \"asInvoked\"; the execution level it asks for is not "
         "copied",
         true, true},
        {"an icon's data past the section's end", [](std::vector<test_resource>&) {},
         "a resource lies outside the file; its icon is not copied", false, true},
    };
    // In the directory of the program's five resources of four types, the
    // data entries follow the root (16 + 4 * 8 bytes), the types' tables
    // (4 * 16 + 5 * 8) and the languages' (5 * 24); the first is the first
    // icon's, and the directory lies at 0x1200 in the file.
    const std::size_t first_icon_size = 0x1200 + 48 + 104 + 120 + 4;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_directory scratch;
        std::vector<test_resource> resources = program_resources(scratch.path() / "rc");
        // The damage is done before the image is built, so the directory records the damaged
        // resource's new size and only its content is wrong.
        c.damage(resources);
        std::string image = program_with(resources);
        // This case needs a size that disagrees with the data, which a directory built from the
        // resources would not have, so its change is empty and the image is altered instead. It is
        // found by its description, so the text must be the same here and in the table.
        if (std::string(c.what) == "an icon's data past the section's end") {
            // The directory's tables take 48 + 104 + 120 = 272 bytes. The first data entry follows
            // and begins with a 4-byte address, after which comes the size that is overwritten
            // here.
            put(image, first_icon_size, 0x10000, 4);
        }
        write_file(scratch.path() / "app" / "tool.exe", image);
        // Quiet mode leaves warnings alone, so standard error must hold this one line and nothing
        // else.
        const packed_program packed = pack_program(scratch.path(), {"-q"});
        ASSERT_EQ(packed.result.status, 0) << packed.result.standard_error;
        EXPECT_EQ(packed.result.standard_error,
                  "onefile: warning: " + (scratch.path() / "app" / "tool.exe").string() + ": " + c.warning + "\n");
        // Where the icon is not copied, the comparison must come out false, so the case fails both
        // when a good icon is lost and when a damaged one is taken over.
        EXPECT_EQ(resource_bytes(packed.bytes, 3, 1) == "first image", c.own_icon);
        const std::map<std::string, std::string> information = version_information(scratch.path() / "packed.exe");
        EXPECT_EQ(information.count("LegalCopyright") == 1, c.own_version);
        EXPECT_EQ(information.at("ProductName"), c.own_version ? "\"Tool\"" : "\"tool\"");
    }
}

}  // namespace
