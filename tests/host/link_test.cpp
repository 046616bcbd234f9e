// Linking an executable when a step before the cross tools fails: one line
// that names the file, and nothing left behind, neither the output nor the
// work folder. The forge tools of the Windows tests call link_executable
// directly, so it must report a missing temporary folder itself.
#include <gtest/gtest.h>

#include "packer/link.h"
#include "packer_test_support.h"

namespace {

// A case spoils one input of a link and leaves the others usable, so the error can only come from
// the step under test. Each case gets a scratch directory of its own, so its path is unknown until
// in_scratch fills it into the expected text.
struct link_failure_case {
    const char* what;
    std::string temporary_folder;  // TMPDIR, below the scratch directory
    std::string attached_data;     // below the scratch directory
    build_strings strings;
    std::string error;  // "{scratch}" stands for the scratch directory
};

TEST(LinkExecutable, ReportsAFailedStepWithTheFileAndLeavesNothing) {
    const build_strings good = {"Company", "Product", "1.2.3.4"};
    const link_failure_case cases[] = {
        {"temporary folder missing", "missing", "attached.bin", good,
         "{scratch}/missing: cannot create a temporary folder: No such file or directory"},
        {"temporary folder is a file", "attached.bin", "attached.bin", good,
         "{scratch}/attached.bin: cannot create a temporary folder: Not a directory"},
        {"attached data missing", "tmp", "gone.bin", good,
         "{scratch}/gone.bin: cannot read: No such file or directory"},
        {"attached data is a folder", "tmp", "tmp", good, "{scratch}/tmp: cannot read: Is a directory"},
        {"company not UTF-8", "tmp", "attached.bin", {"\xFF", "Product", "1"},
         "{scratch}/out.exe: the company name is not UTF-8 text"},
        {"product not UTF-8", "tmp", "attached.bin", {"Company", "\xC3", "1"},
         "{scratch}/out.exe: the product name is not UTF-8 text"},
        {"version not UTF-8", "tmp", "attached.bin", {"Company", "Product", "1.\xED\xA0\x80"},
         "{scratch}/out.exe: the version is not UTF-8 text"},
        {"company with a line break", "tmp", "attached.bin", {"Com\npany", "Product", "1"},
         "{scratch}/out.exe: the company name holds a control character"},
        {"product too long", "tmp", "attached.bin", {"Company", std::string(1025, 'p'), "1"},
         "{scratch}/out.exe: the product name is longer than 1024 UTF-16 code units"},
        {"version without numbers", "tmp", "attached.bin", {"Company", "Product", "v5.4"},
         std::string("{scratch}/out.exe: the version ") + version_form},
    };
    for (const link_failure_case& c : cases) {
        SCOPED_TRACE(c.what);
        // This has to come before TMPDIR is changed: scratch_directory creates its folder below
        // the temporary folder that the environment names, which in some cases is missing or a
        // file.
        scratch_directory scratch;
        fs::create_directory(scratch.path() / "tmp");
        // Both tmp and attached.bin exist in every case. A case fails by naming something else,
        // such as gone.bin, or by using one of them in the wrong role, such as the folder tmp as
        // attached data.
        write_file(scratch.path() / "attached.bin", attached_data_for(std::string(2, '\0')));
        const auto before = tree_snapshot(scratch.path());
        // Declared after scratch and so destroyed first: TMPDIR has its old value again before the
        // folder is removed and before the next case creates its own.
        const scoped_environment temporary("TMPDIR", (scratch.path() / c.temporary_folder).string());
        link_request request{scratch.path() / c.attached_data, c.strings, {}, scratch.path() / "out.exe"};
        std::string error;
        EXPECT_FALSE(link_executable(request, error));
        EXPECT_EQ(error, in_scratch(c.error, scratch.path()));
        // The snapshot holds names and contents, so a leftover out.exe, a work folder below tmp or
        // a changed attached.bin would all show as a difference.
        EXPECT_EQ(tree_snapshot(scratch.path()), before);
    }
}

// For an unreadable text the parts stay empty in the table and are not compared.
struct version_case {
    std::string text;
    bool readable;
    version_number_parts parts;  // when readable
};

TEST(ReadVersionNumbers, ReadsOneToFourNumbersAndRefusesTheRest) {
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
        // The nines show whether numbers missing from the text are set to zero. For "7" the result
        // must be 7, 0, 0, 0; a reader that stored only what it found would leave 7, 9, 9, 9.
        version_number_parts parts = {9, 9, 9, 9};
        EXPECT_EQ(read_version_numbers(c.text, parts), c.readable) << c.text;
        // After a refusal the contents of parts are left open: the test demands neither the nines
        // nor zeros.
        if (c.readable) {
            EXPECT_EQ(parts, c.parts) << c.text;
        }
    }
}

}  // namespace
