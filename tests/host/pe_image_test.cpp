// Reading PE images: the main module check and the imported DLLs on
// generated images, and the launcher stub's reading on the stub that the
// build made, whole and damaged.
#include <gtest/gtest.h>

#include <functional>

#include "packer/executable.h"
#include "packer/host.h"
#include "packer/pe_image.h"
#include "packer/windows_dlls.h"
#include "packer_test_support.h"
#include "format/format.h"

namespace {

// Compares what the packer's readers report about PE files with expectations worked out apart from
// them. For modules and imported DLLs, a pe_shape becomes an image, the image is written into a
// scratch directory, and one reader runs on the file; its result, error text and details are then
// compared. The stub tests read the built stub a second time with read_headers, which shares no
// code with the packer, and use the offsets found there both as expected values and as places to
// damage a copy. Error texts are compared whole, path included, so rewording a message in the
// packer means changing the tables here. Tests share no state except the stub's path, and each one
// that writes makes its own scratch directory.
constexpr std::uint16_t machine_amd64 = 0x8664;
constexpr std::uint16_t machine_i386 = 0x14C;

// One row of the main module table. The reason is the error text after the file's path and ": ",
// and its being empty is what marks the row as accepted.
struct module_case {
    const char* what;
    std::string image;
    const char* reason;  // empty when the module is accepted
    // The default suits a refusal with no fault of its own. An accepted row must spell out
    // module_fault::none, because the fault is compared for accepted and refused rows alike.
    module_fault fault = module_fault::other;
    main_module_facts facts = {};  // when accepted
};

// A 64-bit executable changed by change, for the cases of programs.
std::string changed_program(const std::function<void(pe_shape&)>& change) {
    // The default shape is already x86-64 and PE32+, has the windows subsystem and exports
    // nothing, so clearing dll is enough to make a program. The change is applied last and can
    // therefore override any of this; a case then shows only what sets it apart from a good
    // program.
    pe_shape shape;
    shape.dll = false;
    change(shape);
    return make_pe_image(shape);
}

TEST(check_main_module, accepts_a_64_bit_dll_exporting_run_code_or_a_64_bit_program) {
    // The second member tells whether the program is for the console: subsystem 2 must give false
    // and subsystem 3 true.
    const main_module_facts windowed = {module_kind::program, false};
    const main_module_facts console = {module_kind::program, true};
    // Shapes in braces are filled by position: machine, pe32_plus, dll, exports, claimed_sections,
    // export_directory_outside. A trailing 40 thus claims 40 sections where one is written, and
    // "1, true" keeps the honest count but moves the export directory out of every section.
    // Reordering the members of pe_shape would change what these rows test.
    const module_case cases[] = {
        {"run_code alone", main_module_image(), "", module_fault::none},
        {"run_code among others", make_pe_image({machine_amd64, true, true, {"alpha", "run_code", "zeta"}}), "",
         module_fault::none},
        {"two bytes MZ", "MZ", "main module is not a PE image"},
        {"text", "hello, world", "main module is not a PE image"},
        {"empty", "", "main module is not a PE image"},
        {"32-bit DLL", make_pe_image({machine_i386, false, true, {"run_code"}}),
         "main module is not a 64-bit DLL: its machine is not x86-64"},
        {"x86-64 machine with a PE32 header", make_pe_image({machine_amd64, false, true, {"run_code"}}),
         "main module is not a 64-bit DLL: it is not a PE32+ image"},
        // A program is told from a DLL by its header, and its exports do
        // not matter.
        {"64-bit program for windows", program_image(2), "", module_fault::none, windowed},
        {"64-bit program for the console", program_image(3), "", module_fault::none, console},
        {"64-bit program exporting run_code", make_pe_image({machine_amd64, true, false, {"run_code"}}), "",
         module_fault::none, windowed},
        {"32-bit program", changed_program([](pe_shape& s) { s.machine = machine_i386; s.pe32_plus = false; }),
         "main module is not a 64-bit program: its machine is not x86-64"},
        {"x86-64 machine with a PE32 program header", changed_program([](pe_shape& s) { s.pe32_plus = false; }),
         "main module is not a 64-bit program: it is not a PE32+ image"},
        {"program not marked executable", changed_program([](pe_shape& s) { s.executable_image = false; }),
         "main module is not a 64-bit program: it is not marked as an executable image"},
        {"native program", changed_program([](pe_shape& s) { s.subsystem = 1; }),
         "main module is not a program that Windows starts for a user: its subsystem is 1, neither windows (2) nor "
         "console (3)"},
        {"EFI application", changed_program([](pe_shape& s) { s.subsystem = 10; }),
         "main module is not a program that Windows starts for a user: its subsystem is 10, neither windows (2) nor "
         "console (3)"},
        {"program's section table cut short", changed_program([](pe_shape& s) { s.claimed_sections = 40; }),
         "main module is damaged: its section table is cut short"},
        {"program's optional header cut short",
         [] {
             // The COFF header of a generated image starts at 0x44, and its field at offset 16
             // gives the size of the optional header. With 60 there, the header ends before the
             // subsystem at offset 68 and before the data directories at 112, though the bytes
             // themselves are still in the file.
             std::string image = program_image();
             put(image, 0x44 + 16, 60, 2);  // the COFF header's optional header size
             return image;
         }(),
         "main module is damaged: its optional header is cut short"},
        {"no exports", make_pe_image({machine_amd64, true, true, {}}), "main module does not export run_code",
         module_fault::missing_entry},
        {"similar names only", make_pe_image({machine_amd64, true, true, {"run_cod", "run_codex", "Run_code"}}),
         "main module does not export run_code", module_fault::missing_entry},
        // Decorated names are a hint only when run_code itself is missing.
        {"C++ name beside run_code", make_pe_image({machine_amd64, true, true, {"_Z8run_codeiPPwPKw", "run_code"}}),
         "", module_fault::none},
        {"GCC's C++ name", make_pe_image({machine_amd64, true, true, {"_Z8run_codeiPPwPKw"}}),
         "main module exports run_code only under the C++ name _Z8run_codeiPPwPKw; declare run_code extern \"C\"",
         module_fault::mangled_entry},
        {"C++ name in a namespace", make_pe_image({machine_amd64, true, true, {"other", "_ZN3app8run_codeEiPPwPKw"}}),
         "main module exports run_code only under the C++ name _ZN3app8run_codeEiPPwPKw; declare run_code "
         "extern \"C\"",
         module_fault::mangled_entry},
        {"MSVC's C++ name", make_pe_image({machine_amd64, true, true, {"?run_code@@YAHHPEAPEA_WPEB_W@Z"}}),
         "main module exports run_code only under the C++ name ?run_code@@YAHHPEAPEA_WPEB_W@Z; declare run_code "
         "extern \"C\"",
         module_fault::mangled_entry},
        // Undecorated names that merely contain it, and another function's
        // decorated name, are no hint.
        {"plain name containing 8run_code", make_pe_image({machine_amd64, true, true, {"x8run_code"}}),
         "main module does not export run_code", module_fault::missing_entry},
        {"C++ name of another function", make_pe_image({machine_amd64, true, true, {"_Z9run_codesiPPw"}}),
         "main module does not export run_code", module_fault::missing_entry},
        {"section table cut short", make_pe_image({machine_amd64, true, true, {"run_code"}, 40}),
         "main module is damaged: its section table is cut short"},
        {"export directory in no section", make_pe_image({machine_amd64, true, true, {"run_code"}, 1, true}),
         "main module is damaged: its export directory lies outside the file"},
    };
    scratch_directory scratch;
    for (const module_case& c : cases) {
        // Every case reuses one path, so each image replaces the one before it and the path
        // expected in the error stays the same.
        const fs::path file = scratch.path() / "module.dll";
        write_file(file, c.image);
        std::string error;
        // These starting values make a missing assignment visible. A refusal must turn fault from
        // none into something else, and a program for windows must turn console from true to
        // false.
        module_fault fault = module_fault::none;
        main_module_facts facts = {module_kind::program, true};
        const bool expected_valid = std::string(c.reason).empty();
        EXPECT_EQ(check_main_module(file, facts, error, fault), expected_valid) << c.what;
        EXPECT_EQ(fault, c.fault) << c.what;
        // Facts are compared only for an accepted module and the error only for a refused one; the
        // fault above is compared in both cases.
        if (expected_valid) {
            EXPECT_EQ(facts.kind, c.facts.kind) << c.what;
            EXPECT_EQ(facts.console, c.facts.console) << c.what;
        } else {
            EXPECT_EQ(error, file.string() + ": " + c.reason) << c.what;
        }
    }
}

// Nothing is ever written to the path, so opening the file fails. The fault must become other, not
// missing_entry, as nothing is known about the exports of a file that cannot be read. The end of
// the message is the system's text for ENOENT.
TEST(check_main_module, names_a_missing_file) {
    scratch_directory scratch;
    const fs::path file = scratch.path() / "absent.dll";
    std::string error;
    module_fault fault = module_fault::none;
    main_module_facts facts;
    EXPECT_FALSE(check_main_module(file, facts, error, fault));
    EXPECT_EQ(fault, module_fault::other);
    EXPECT_EQ(error, file.string() + ": cannot read: No such file or directory");
}

TEST(imported_dlls, are_read_from_both_tables_as_written) {
    scratch_directory scratch;
    const fs::path file = scratch.path() / "image.exe";
    pe_shape shape;
    // Upper and lower case are mixed on purpose: the lists must return the names with their
    // spelling and order unchanged, and each table must fill its own list.
    shape.imports = {"KERNEL32.dll", "msvcrt.dll"};
    shape.delay_imports = {"SHELL32.dll", "zlib1.dll"};
    write_file(file, make_pe_image(shape));
    imported_dlls imports;
    std::string error;
    ASSERT_TRUE(read_imported_dlls(file, imports, error)) << error;
    EXPECT_EQ(imports.at_load, (std::vector<std::string>{"KERNEL32.dll", "msvcrt.dll"}));
    EXPECT_EQ(imports.on_demand, (std::vector<std::string>{"SHELL32.dll", "zlib1.dll"}));

    // The default shape has neither import table, which is no error. As imports still holds the
    // four names of the first read, the two lists come out empty only if the reader clears them.
    write_file(file, make_pe_image({}));
    ASSERT_TRUE(read_imported_dlls(file, imports, error)) << error;
    EXPECT_TRUE(imports.at_load.empty());
    EXPECT_TRUE(imports.on_demand.empty());

    // Two bytes are enough for the DOS signature but not for the headers behind it, so the read
    // must fail with a reason and not return empty lists.
    write_file(file, "MZ");
    EXPECT_FALSE(read_imported_dlls(file, imports, error));
    EXPECT_EQ(error, file.string() + ": is not a 64-bit PE image");
}

// The launcher stub's own check: a DLL that is not a known one, at load or
// on demand, is named.
TEST(imported_dlls, only_known_dlls_pass_the_stub_check) {
    // The accepted rows show that case does not matter, as in kernel32.dll and USER32.DLL. The
    // refused rows show that a name must match as a whole, since kernel32.dll.evil only begins
    // like a known one, and that the delay-load table is checked too, as with USERENV.dll. Each
    // refused row holds a single unknown name, so the expected message does not depend on the
    // order of the search.
    const struct {
        std::vector<std::string> imports;
        std::vector<std::string> delay_imports;
        const char* refused;  // empty when the image passes
    } cases[] = {
        {{"KERNEL32.dll", "msvcrt.dll"}, {"SHELL32.dll", "ADVAPI32.dll"}, ""},
        {{"kernel32.dll", "ntdll.dll", "USER32.DLL"}, {}, ""},
        {{"KERNEL32.dll"}, {"USERENV.dll"}, "USERENV.dll"},
        {{"KERNEL32.dll", "libstdc++-6.dll"}, {}, "libstdc++-6.dll"},
        {{"version.dll"}, {}, "version.dll"},
        {{"kernel32.dll.evil"}, {}, "kernel32.dll.evil"},
    };
    scratch_directory scratch;
    const fs::path file = scratch.path() / "stub.exe";
    for (const auto& c : cases) {
        pe_shape shape;
        shape.imports = c.imports;
        shape.delay_imports = c.delay_imports;
        write_file(file, make_pe_image(shape));
        std::string error;
        const bool passes = std::string(c.refused).empty();
        // The streamed error tells which DLL was refused when a row that should pass does not.
        EXPECT_EQ(imports_only_known_dlls(file, error), passes) << error;
        if (!passes) {
            EXPECT_EQ(error, file.string() + ": imports " + c.refused +
                                 ", which is not one of Windows' known DLLs: a copy beside the executable could "
                                 "be loaded instead");
        }
    }
}

// The launcher stub that the build made, which every executable is
// written from.
const fs::path stub_path = support_directory() / stub_file_name;

// Where a field of the stub's headers lies, by the tests' own reading.
std::size_t section_field(const read_image& image, std::size_t index, std::size_t field) {
    // A section header takes 40 bytes. The fields used here are the name at 0, the virtual size at
    // 8, the virtual address at 12 and the raw pointer at 20; the virtual address of section 1,
    // for example, lies at table + 52.
    return image.table + index * 40 + field;
}

std::size_t directory_field(const read_image& image, std::size_t directory, std::size_t field) {
    // In a PE32+ optional header the data directories begin at 112 and take 8 bytes each, the
    // address at 0 and the size at 4. The size of directory 5, the base relocations, is thus at
    // optional + 156. The other entries used below are 2 for resources, 4 for the certificate and
    // 6 for debug information.
    return image.optional + 112 + directory * 8 + field;
}

std::size_t section_index(const read_image& image, const std::string& name) {
    // The distance from the start of the vector gives the index. The section must exist, because
    // find_section returns nullptr for an unknown name and the subtraction then has no meaning.
    return static_cast<std::size_t>(find_section(image, name) - image.sections.data());
}

TEST(read_stub, reads_the_built_stubs_headers_and_sections) {
    const std::string bytes = read_file(stub_path);
    const read_image image = read_headers(bytes);
    stub_image stub;
    std::string error;
    // Nothing below makes sense for a stub that was not read, so a failure ends the test here and
    // shows the reader's reason.
    ASSERT_TRUE(read_stub(stub_path, stub, error)) << error;
    EXPECT_EQ(std::string(stub.bytes.begin(), stub.bytes.end()), bytes);
    EXPECT_EQ(stub.coff, image.coff);
    EXPECT_EQ(stub.optional, image.optional);
    EXPECT_EQ(stub.table, image.table);
    // The alignment is compared with a fixed page of 4096 bytes and not with the header's own
    // field, because read_stub refuses any other value. The file alignment may vary, so it is
    // compared with the field.
    EXPECT_EQ(stub.section_alignment, 4096u);
    EXPECT_EQ(stub.file_alignment, u32_at(bytes, image.optional + 36));
    // The loop indexes both lists with one index, so differing lengths must stop the test before
    // it.
    ASSERT_EQ(stub.sections.size(), image.sections.size());
    for (std::size_t index = 0; index < image.sections.size(); ++index) {
        const read_section& expected = image.sections[index];
        const section_header& section = stub.sections[index];
        SCOPED_TRACE(expected.name);
        EXPECT_EQ(section.name, expected.name);
        EXPECT_EQ(section.virtual_size, expected.virtual_size);
        EXPECT_EQ(section.virtual_address, expected.virtual_address);
        EXPECT_EQ(section.raw_size, expected.raw_size);
        EXPECT_EQ(section.raw_pointer, expected.raw_pointer);
    }
    // stub.fields is an index into stub.sections, and it must lead to the section with the fields'
    // name.
    EXPECT_EQ(stub.sections[stub.fields].name, payload_format::fields_section_name);
}

// A change to the built stub, made where the tests' own reading of its
// headers finds the field.
using stub_change = std::function<void(std::string& bytes, const read_image& image)>;

// One way to damage the stub. The change gets a copy of the bytes to alter, along with the headers
// as read from the undamaged stub.
struct stub_case {
    const char* what;
    stub_change change;
    const char* reason;  // after "not a launcher stub: "
};

// Each row breaks one rule of an otherwise good stub and expects exactly the reason for that rule.
// Some changes break several rules at once, so the rows also fix which check speaks first: a file
// that ends inside its section table, for instance, is reported for its end and not for its
// sections.
TEST(read_stub, refuses_a_stub_the_writer_cannot_use_with_the_reason) {
    const char* const no_x64 = "no 64-bit x86-64 executable";
    const char* const no_room = "its headers have no room for two more sections";
    const char* const no_end = "its file does not end with its last section";
    const char* const no_relocations = "its last section does not hold exactly its base relocations";
    const char* const no_fields = "it has no fields section";
    const char* const resources = "it has resources, a certificate or debug information";
    // Needs at least one section, as the unsigned subtraction would wrap around for none. It
    // always gets the undamaged stub's headers, even in the row that sets the section count to 0.
    const auto last = [](const read_image& image) { return image.sections.size() - 1; };
    const auto fields = [](const read_image& image) {
        return section_index(image, payload_format::fields_section_name);
    };
    // The rows that use last or fields capture them by reference, which holds because the table is
    // used only within this test.
    const stub_case cases[] = {
        {"no MZ", [](std::string& b, const read_image&) { b[0] = 'X'; }, "no executable"},
        {"shorter than a DOS header", [](std::string& b, const read_image&) { b.resize(0x3F); }, "no executable"},
        {"PE header past the end", [](std::string& b, const read_image&) { put(b, 0x3C, b.size(), 4); },
         "no PE executable"},
        {"no PE signature", [](std::string& b, const read_image& i) { b[i.coff - 4] = 'X'; }, "no PE executable"},
        {"COFF header cut short", [](std::string& b, const read_image& i) { b.resize(i.coff + 10); },
         "no PE executable"},
        {"an i386 machine", [](std::string& b, const read_image& i) { put(b, i.coff, 0x14C, 2); }, no_x64},
        {"a DLL", [](std::string& b, const read_image& i) { put(b, i.coff + 18, u16_at(b, i.coff + 18) | 0x2000, 2); },
         no_x64},
        {"not executable",
         [](std::string& b, const read_image& i) { put(b, i.coff + 18, u16_at(b, i.coff + 18) & ~0x0002u, 2); },
         no_x64},
        {"a PE32 header", [](std::string& b, const read_image& i) { put(b, i.optional, 0x10B, 2); }, no_x64},
        {"optional header cut short", [](std::string& b, const read_image& i) { b.resize(i.optional + 100); },
         no_x64},
        {"optional header without directories",
         [](std::string& b, const read_image& i) { put(b, i.coff + 16, 100, 2); }, no_x64},
        {"a symbol table", [](std::string& b, const read_image& i) { put(b, i.coff + 8, 0x1000, 4); },
         "it has a symbol table"},
        {"symbols", [](std::string& b, const read_image& i) { put(b, i.coff + 12, 1, 4); }, "it has a symbol table"},
        {"six data directories", [](std::string& b, const read_image& i) { put(b, i.optional + 108, 6, 4); },
         "its data directories are missing"},
        {"more data directories than the header holds",
         [](std::string& b, const read_image& i) { put(b, i.optional + 108, 0x1000, 4); },
         "its data directories are missing"},
        {"sections aligned to 8 KiB", [](std::string& b, const read_image& i) { put(b, i.optional + 32, 0x2000, 4); },
         "its alignments are not a page for sections and a divisor of a page for the file"},
        {"no file alignment", [](std::string& b, const read_image& i) { put(b, i.optional + 36, 0, 4); },
         "its alignments are not a page for sections and a divisor of a page for the file"},
        {"a file alignment that does not divide a page",
         [](std::string& b, const read_image& i) { put(b, i.optional + 36, 0x300, 4); },
         "its alignments are not a page for sections and a divisor of a page for the file"},
        {"no sections", [](std::string& b, const read_image& i) { put(b, i.coff + 2, 0, 2); }, no_room},
        {"room for one more section",
         [](std::string& b, const read_image& i) {
             // Offset 60 holds the size of all headers. With ten sections, say, it becomes table +
             // 440, which fits an eleventh header, while the two that must fit would need table +
             // 480.
             put(b, i.optional + 60, i.table + (i.sections.size() + 1) * 40, 4);
         },
         no_room},
        {"cut short", [](std::string& b, const read_image&) { b.pop_back(); }, no_end},
        // The table lies within the headers, which the file then ends in.
        {"cut short in its section table", [](std::string& b, const read_image& i) { b.resize(i.table + 60); },
         no_end},
        {"a byte after the last section", [](std::string& b, const read_image&) { b += '\0'; }, no_end},
        {"a gap before the first section",
         [](std::string& b, const read_image& i) { put(b, section_field(i, 0, 20), i.sections[0].raw_pointer + 1, 4); },
         "its sections do not follow each other in the file"},
        {"two sections at one address",
         [](std::string& b, const read_image& i) {
             // Equal addresses are the smallest breach of the order: they must be refused just
             // like descending ones, so each section has to start above the one before it.
             put(b, section_field(i, 1, 12), i.sections[0].virtual_address, 4);
         },
         "its sections are not in address order"},
        {"relocations not last", [&](std::string& b, const read_image& i) { b[section_field(i, last(i), 1)] = 'X'; },
         no_relocations},
        {"relocation directory elsewhere",
         [&](std::string& b, const read_image& i) {
             // The address moves by one byte and the size stays right, so the row is refused only
             // if the directory's start is compared with the section's start.
             put(b, directory_field(i, 5, 0), i.sections[last(i)].virtual_address + 1, 4);
         },
         no_relocations},
        {"relocation directory larger than its section",
         [&](std::string& b, const read_image& i) {
             // The counterpart of the row above: the address stays right and the size is one byte
             // more than the section's virtual size.
             put(b, directory_field(i, 5, 4), i.sections[last(i)].virtual_size + 1, 4);
         },
         no_relocations},
        {"fields section renamed",
         [&](std::string& b, const read_image& i) { b[section_field(i, fields(i), 1)] = 'X'; }, no_fields},
        {"fields section too small",
         [&](std::string& b, const read_image& i) {
             // One byte less than the fields need is the largest size that must still be refused.
             put(b, section_field(i, fields(i), 8), payload_format::fields_size - 1, 4);
         },
         no_fields},
        {"fields filled in",
         [&](std::string& b, const read_image& i) {
             // Only the last byte of the fields is set, so the check has to look at all
             // fields_size bytes, not just the first ones, to find it.
             b[i.sections[fields(i)].raw_pointer + payload_format::fields_size - 1] = 1;
         },
         "its fields are already filled in"},
        {"a resource section",
         [](std::string& b, const read_image& i) {
             // The name field is 8 bytes padded with zeros. The explicit length keeps the three
             // zeros, at the first of which a plain literal would end; with 8 bytes replacing 8,
             // nothing behind the name moves.
             b.replace(section_field(i, 0, 0), 8, std::string(".rsrc\0\0\0", 8));
         },
         resources},
        {"a resource directory",
         [](std::string& b, const read_image& i) { put(b, directory_field(i, 2, 0), 0x1000, 4); }, resources},
        {"a certificate", [](std::string& b, const read_image& i) { put(b, directory_field(i, 4, 4), 8, 4); },
         resources},
        {"debug information", [](std::string& b, const read_image& i) { put(b, directory_field(i, 6, 0), 0x1000, 4); },
         resources},
    };
    // The stub is read and its headers are located once, before any damage. The offsets therefore
    // stay right even for rows that change the very fields from which they were derived.
    const std::string built = read_file(stub_path);
    const read_image image = read_headers(built);
    scratch_directory scratch;
    const fs::path file = scratch.path() / stub_file_name;
    for (const stub_case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each row keeps the damage of one from reaching the next, so the reason
        // can come only from the row's own change.
        std::string bytes = built;
        c.change(bytes, image);
        write_file(file, bytes);
        stub_image stub;
        std::string error;
        EXPECT_FALSE(read_stub(file, stub, error));
        EXPECT_EQ(error, file.string() + ": not a launcher stub: " + c.reason);
    }
}

// A stub that cannot be read gets another message than a damaged one: the system's reason followed
// by a question about the build, without "not a launcher stub". The path in the empty scratch
// directory has the stub's usual file name, so only its absence is tested.
TEST(read_stub, asks_whether_the_launcher_is_built_when_the_stub_is_missing) {
    scratch_directory scratch;
    const fs::path file = scratch.path() / stub_file_name;
    stub_image stub;
    std::string error;
    EXPECT_FALSE(read_stub(file, stub, error));
    EXPECT_EQ(error, file.string() + ": cannot read: No such file or directory (is the launcher built?)");
}

}  // namespace
