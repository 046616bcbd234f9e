// The main module check on generated PE images.
#include <gtest/gtest.h>

#include "packer/pe_image.h"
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

}  // namespace
