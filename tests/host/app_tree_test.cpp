// The walk over an application directory: record order, names, links,
// empty directories and the choice of the main module.
#include <gtest/gtest.h>

#include "packer/app_tree.h"
#include "packer/names.h"
#include "packer_test_support.h"

namespace {

std::vector<std::u16string> entry_names(const app_plan& plan) {
    std::vector<std::u16string> names;
    for (const payload_entry& entry : plan.entries) {
        names.push_back(entry.name);
    }
    return names;
}

app_plan planned(const fs::path& app, const std::string& main_name = "") {
    app_plan plan;
    std::string error;
    EXPECT_TRUE(plan_app(app, main_name, plan, error)) << error;
    return plan;
}

TEST(PlanApp, OrdersFilesBeforeSubdirectoriesByUtf16CodeUnits) {
    scratch_directory scratch;
    const fs::path app = scratch.path();
    write_file(app / "m.dll", main_module_image());
    const char* const files[] = {
        "y.txt", "b.txt", "_x.txt", "Z.txt", "C.txt", "9.txt", "0.txt", ".env",
        "\xEF\xBD\x9A.txt",    // U+FF5A, above the surrogates in UTF-16, below them in UTF-8
        "\xF0\x9F\x98\x80.txt",  // U+1F600, a surrogate pair
        "ed/2/3/4.txt", "_d/a/k.txt", "_d/Y.txt", "Dd/x", "1d/0sub/deeper/c.txt", "1d/0sub/b.txt",
        "1d/z.txt", "1d/a.txt", ".d/f.txt",
    };
    for (const char* file : files) {
        write_file(app / file, file);
    }
    const std::vector<std::u16string> expected = {
        u"m.dll",
        u".env", u"0.txt", u"9.txt", u"C.txt", u"Z.txt", u"_x.txt", u"b.txt", u"y.txt",
        u"\U0001F600.txt", u"\uFF5A.txt",
        u".d\\f.txt",
        u"1d\\a.txt", u"1d\\z.txt", u"1d\\0sub\\b.txt", u"1d\\0sub\\deeper\\c.txt",
        u"Dd\\x",
        u"_d\\Y.txt", u"_d\\a\\k.txt",
        u"ed\\2\\3\\4.txt",
    };
    const app_plan plan = planned(app);
    EXPECT_EQ(entry_names(plan), expected);
    for (const payload_entry& entry : plan.entries) {
        EXPECT_EQ(entry.size, fs::file_size(entry.source)) << entry.source;
    }
    EXPECT_TRUE(plan.warnings.empty());
}

TEST(PlanApp, FollowsLinksThatStayInside) {
    scratch_directory scratch;
    const fs::path app = scratch.path() / "app";
    write_file(app / "m.dll", main_module_image());
    write_file(app / "real" / "data.txt", "data");
    fs::create_symlink("real/data.txt", app / "alias.txt");
    fs::create_directory_symlink("real", app / "view");
    const app_plan plan = planned(app);
    EXPECT_EQ(entry_names(plan), (std::vector<std::u16string>{u"m.dll", u"alias.txt", u"real\\data.txt",
                                                              u"view\\data.txt"}));
    for (std::size_t index = 1; index < plan.entries.size(); ++index) {
        EXPECT_EQ(read_file(plan.entries[index].source), "data");
        EXPECT_EQ(plan.entries[index].size, 4u);
    }
}

TEST(PlanApp, WarnsAboutEmptyDirectories) {
    scratch_directory scratch;
    const fs::path app = scratch.path();
    write_file(app / "m.dll", main_module_image());
    fs::create_directories(app / "empty");
    fs::create_directories(app / "holder" / "inner");
    const app_plan plan = planned(app);
    EXPECT_EQ(entry_names(plan), std::vector<std::u16string>{u"m.dll"});
    EXPECT_EQ(plan.warnings, (std::vector<std::string>{(app / "empty").string() + ": empty directory is not carried",
                                                       (app / "holder" / "inner").string() +
                                                           ": empty directory is not carried"}));
}

TEST(PlanApp, CountsNameLengthInUtf16CodeUnits) {
    // Eight directories of 120 two-byte characters and their separators take
    // 968 code units; the file name brings the entry name to 1023 or 1024.
    scratch_directory scratch;
    const fs::path app = scratch.path();
    write_file(app / "m.dll", main_module_image());
    fs::path directory = app;
    std::string e_acute;
    for (int index = 0; index < 120; ++index) {
        e_acute += "\xC3\xA9";
    }
    for (int level = 0; level < 8; ++level) {
        directory /= e_acute;
    }
    const std::string smile = "\xF0\x9F\x98\x80";  // two code units
    write_file(directory / (smile + std::string(49, 'f') + ".txt"), "");
    const app_plan plan = planned(app);
    ASSERT_EQ(plan.entries.size(), 2u);
    EXPECT_EQ(plan.entries[1].name.size(), 1023u);

    const fs::path too_long = directory / (smile + std::string(50, 'f') + ".txt");
    fs::rename(plan.entries[1].source, too_long);
    app_plan refused;
    std::string error;
    EXPECT_FALSE(plan_app(app, "", refused, error));
    EXPECT_EQ(error, too_long.string() + ": entry name longer than 1023 UTF-16 code units");
}

TEST(PlanApp, ChoosesTheMainModule) {
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        const char* main_name;
        const char* expected;
    } cases[] = {
        {"the only DLL exporting run_code",
         {{"helper.dll", make_pe_image({0x8664, true, true, {"other"}})},
          {"app.dll", main_module_image()},
          {"old.dll", make_pe_image({0x14C, false, true, {"run_code"}})},
          {"readme.txt", "text"}},
         "", "app.dll"},
        {"upper-case extension", {{"APP.DLL", main_module_image()}}, "", "APP.DLL"},
        {"named, without .dll", {{"main.bin", main_module_image()}, {"a.dll", main_module_image()}}, "main.bin",
         "main.bin"},
        {"named among several candidates", {{"a.dll", main_module_image()}, {"b.dll", main_module_image()}}, "b.dll",
         "b.dll"},
    };
    for (const auto& c : cases) {
        scratch_directory scratch;
        for (const auto& [name, bytes] : c.files) {
            write_file(scratch.path() / name, bytes);
        }
        const app_plan plan = planned(scratch.path(), c.main_name);
        ASSERT_EQ(plan.entries.size(), c.files.size()) << c.what;
        std::string first;
        EXPECT_TRUE(utf16_to_utf8(plan.entries[0].name, first));
        EXPECT_EQ(first, c.expected) << c.what;
    }
}

}  // namespace
