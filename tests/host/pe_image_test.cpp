// The main module check on generated PE images.
#include <gtest/gtest.h>

#include "packer/pe_image.h"
#include "packer/windows_dlls.h"
#include "packer_test_support.h"

namespace {

constexpr std::uint16_t machine_amd64 = 0x8664;
constexpr std::uint16_t machine_i386 = 0x14C;

struct module_case {
    const char* what;
    std::string image;
    const char* reason;  // empty when the module is accepted
};

TEST(CheckMainModule, AcceptsOnlyA64BitDllExportingRunCode) {
    const module_case cases[] = {
        {"run_code alone", main_module_image(), ""},
        {"run_code among others", make_pe_image({machine_amd64, true, true, {"alpha", "run_code", "zeta"}}), ""},
        {"two bytes MZ", "MZ", "main module is not a PE image"},
        {"text", "hello, world", "main module is not a PE image"},
        {"empty", "", "main module is not a PE image"},
        {"32-bit DLL", make_pe_image({machine_i386, false, true, {"run_code"}}),
         "main module is not a 64-bit DLL: its machine is not x86-64"},
        {"x86-64 machine with a PE32 header", make_pe_image({machine_amd64, false, true, {"run_code"}}),
         "main module is not a 64-bit DLL: it is not a PE32+ image"},
        {"64-bit executable", make_pe_image({machine_amd64, true, false, {"run_code"}}),
         "main module is not a 64-bit DLL: it is not a DLL"},
        {"no exports", make_pe_image({machine_amd64, true, true, {}}), "main module does not export run_code"},
        {"similar names only", make_pe_image({machine_amd64, true, true, {"run_cod", "run_codex", "Run_code"}}),
         "main module does not export run_code"},
        // Decorated names are a hint only when run_code itself is missing.
        {"C++ name beside run_code", make_pe_image({machine_amd64, true, true, {"_Z8run_codeiPPwPKw", "run_code"}}),
         ""},
        {"GCC's C++ name", make_pe_image({machine_amd64, true, true, {"_Z8run_codeiPPwPKw"}}),
         "main module exports run_code only under the C++ name _Z8run_codeiPPwPKw; declare run_code extern \"C\""},
        {"C++ name in a namespace", make_pe_image({machine_amd64, true, true, {"other", "_ZN3app8run_codeEiPPwPKw"}}),
         "main module exports run_code only under the C++ name _ZN3app8run_codeEiPPwPKw; declare run_code "
         "extern \"C\""},
        {"MSVC's C++ name", make_pe_image({machine_amd64, true, true, {"?run_code@@YAHHPEAPEA_WPEB_W@Z"}}),
         "main module exports run_code only under the C++ name ?run_code@@YAHHPEAPEA_WPEB_W@Z; declare run_code "
         "extern \"C\""},
        // Undecorated names that merely contain it, and another function's
        // decorated name, are no hint.
        {"plain name containing 8run_code", make_pe_image({machine_amd64, true, true, {"x8run_code"}}),
         "main module does not export run_code"},
        {"C++ name of another function", make_pe_image({machine_amd64, true, true, {"_Z9run_codesiPPw"}}),
         "main module does not export run_code"},
        {"section table cut short", make_pe_image({machine_amd64, true, true, {"run_code"}, 40}),
         "main module is damaged: its section table is cut short"},
        {"export directory in no section", make_pe_image({machine_amd64, true, true, {"run_code"}, 1, true}),
         "main module is damaged: its export directory lies outside the file"},
    };
    scratch_directory scratch;
    for (const module_case& c : cases) {
        const fs::path file = scratch.path() / "module.dll";
        write_file(file, c.image);
        std::string error;
        const bool expected_valid = std::string(c.reason).empty();
        EXPECT_EQ(check_main_module(file, error), expected_valid) << c.what;
        if (!expected_valid) {
            EXPECT_EQ(error, file.string() + ": " + c.reason) << c.what;
        }
    }
}

TEST(CheckMainModule, NamesAMissingFile) {
    scratch_directory scratch;
    const fs::path file = scratch.path() / "absent.dll";
    std::string error;
    EXPECT_FALSE(check_main_module(file, error));
    EXPECT_EQ(error, file.string() + ": cannot read: No such file or directory");
}

TEST(ImportedDlls, AreReadFromBothTablesAsWritten) {
    scratch_directory scratch;
    const fs::path file = scratch.path() / "image.exe";
    pe_shape shape;
    shape.imports = {"KERNEL32.dll", "msvcrt.dll"};
    shape.delay_imports = {"SHELL32.dll", "zlib1.dll"};
    write_file(file, make_pe_image(shape));
    imported_dlls imports;
    std::string error;
    ASSERT_TRUE(read_imported_dlls(file, imports, error)) << error;
    EXPECT_EQ(imports.at_load, (std::vector<std::string>{"KERNEL32.dll", "msvcrt.dll"}));
    EXPECT_EQ(imports.on_demand, (std::vector<std::string>{"SHELL32.dll", "zlib1.dll"}));

    write_file(file, make_pe_image({}));
    ASSERT_TRUE(read_imported_dlls(file, imports, error)) << error;
    EXPECT_TRUE(imports.at_load.empty());
    EXPECT_TRUE(imports.on_demand.empty());

    write_file(file, "MZ");
    EXPECT_FALSE(read_imported_dlls(file, imports, error));
    EXPECT_EQ(error, file.string() + ": is not a 64-bit PE image");
}

// The launcher stub's own check: a DLL that is not a known one, at load or
// on demand, is named.
TEST(ImportedDlls, OnlyKnownDllsPassTheStubCheck) {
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
        EXPECT_EQ(imports_only_known_dlls(file, error), passes) << error;
        if (!passes) {
            EXPECT_EQ(error, file.string() + ": imports " + c.refused +
                                 ", which is not one of Windows' known DLLs: a copy beside the executable could "
                                 "be loaded instead");
        }
    }
}

}  // namespace
