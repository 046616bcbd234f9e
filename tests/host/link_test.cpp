// Linking an executable when a step before the cross tools fails: one line
// that names the file, and nothing left behind, neither the output nor the
// work folder. The forge tools of the Windows tests call link_executable
// directly, so it must report a missing temporary folder itself.
#include <gtest/gtest.h>

#include "packer/link.h"
#include "packer_test_support.h"

namespace {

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
    };
    for (const link_failure_case& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_directory scratch;
        fs::create_directory(scratch.path() / "tmp");
        write_file(scratch.path() / "attached.bin", attached_data_for(std::string(2, '\0')));
        const auto before = tree_snapshot(scratch.path());
        const scoped_environment temporary("TMPDIR", (scratch.path() / c.temporary_folder).string());
        link_request request{scratch.path() / c.attached_data, c.strings, {}, scratch.path() / "out.exe"};
        std::string error;
        EXPECT_FALSE(link_executable(request, error));
        EXPECT_EQ(error, in_scratch(c.error, scratch.path()));
        EXPECT_EQ(tree_snapshot(scratch.path()), before);
    }
}

}  // namespace
