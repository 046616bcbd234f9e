// The walk over an application directory: record order, names, links,
// empty directories and the choice of the main module.
#include <gtest/gtest.h>

#include "packer/app_tree.h"
#include "packer/names.h"
#include "packer_test_support.h"

namespace {

// Keeps the plan's own order, so that one comparison with a list checks which entries there are,
// how the walk ordered them and which module was put first.
std::vector<std::u16string> entry_names(const app_plan& plan) {
    std::vector<std::u16string> names;
    for (const payload_entry& entry : plan.entries) {
        names.push_back(entry.name);
    }
    return names;
}

// For trees that must be accepted; the refusal tests call plan_app themselves. It uses EXPECT_TRUE
// because gtest's ASSERT macros only work in functions returning void, so after an unexpected
// refusal the test goes on with whatever the plan holds. An empty main_name leaves the choice of
// the main module to plan_app.
app_plan planned(const fs::path& app, const std::string& main_name = "") {
    app_plan plan;
    std::string error;
    EXPECT_TRUE(plan_app(app, main_name, plan, error)) << error;
    return plan;
}

TEST(plan_app, orders_files_before_subdirectories_by_utf16_code_units) {
    scratch_directory scratch;
    const fs::path app = scratch.path();
    write_file(app / "m.dll", main_module_image());
    // Listed in another order than the expected one. U+1F600 begins with the unit D83D and so
    // sorts before FF5A, while its first UTF-8 byte F0 would put it after EF. The underscore, 5F,
    // lies between the capitals and the small letters, so a comparison that folds case would move
    // it or its neighbours.
    const char* const files[] = {
        "y.txt", "b.txt", "_x.txt", "Z.txt", "C.txt", "9.txt", "0.txt", ".env",
        "\xEF\xBD\x9A.txt",    // U+FF5A, above the surrogates in UTF-16, below them in UTF-8
        "\xF0\x9F\x98\x80.txt",  // U+1F600, a surrogate pair
        "ed/2/3/4.txt", "_d/a/k.txt", "_d/Y.txt", "Dd/x", "1d/0sub/deeper/c.txt", "1d/0sub/b.txt",
        "1d/z.txt", "1d/a.txt", ".d/f.txt",
    };
    for (const char* file : files) {
        // Each file holds its own path as text, which gives the files various sizes: 4 bytes for
        // Dd/x, 12 for ed/2/3/4.txt. The size check below can thus notice an entry that was given
        // another file's size.
        write_file(app / file, file);
    }
    // The main module leads, even before .env, which would sort ahead of it.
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
    // The folders ed and ed/2 hold no file directly, only a subdirectory, and that alone must not
    // earn them the warning for empty directories.
    EXPECT_TRUE(plan.warnings.empty());
}

// A relative link target is resolved from the folder that holds the link, so both links lead into
// app/real. Entries carry the name of the link's path, not of its target, and the one data file is
// therefore planned three times.
TEST(plan_app, follows_links_that_stay_inside) {
    scratch_directory scratch;
    const fs::path app = scratch.path() / "app";
    write_file(app / "m.dll", main_module_image());
    write_file(app / "real" / "data.txt", "data");
    fs::create_symlink("real/data.txt", app / "alias.txt");
    fs::create_directory_symlink("real", app / "view");
    const app_plan plan = planned(app);
    // The link to a file sorts among the top-level files, and the link to a directory among the
    // subdirectories, after real.
    EXPECT_EQ(entry_names(plan), (std::vector<std::u16string>{u"m.dll", u"alias.txt", u"real\\data.txt",
                                                              u"view\\data.txt"}));
    // Starts at 1 to pass over the main module, the one entry with other content. The size must be
    // the 4 bytes of the file reached: the target text of alias.txt would be 13 characters long.
    for (std::size_t index = 1; index < plan.entries.size(); ++index) {
        EXPECT_EQ(read_file(plan.entries[index].source), "data");
        EXPECT_EQ(plan.entries[index].size, 4u);
    }
}

// An empty directory costs a warning but does not fail the plan.
TEST(plan_app, warns_about_empty_directories) {
    scratch_directory scratch;
    const fs::path app = scratch.path();
    write_file(app / "m.dll", main_module_image());
    fs::create_directories(app / "empty");
    fs::create_directories(app / "holder" / "inner");
    const app_plan plan = planned(app);
    EXPECT_EQ(entry_names(plan), std::vector<std::u16string>{u"m.dll"});
    // The folder holder gets no warning of its own because it contains inner; only the innermost
    // empty folder is named. The comparison also fixes the order of the warnings.
    EXPECT_EQ(plan.warnings, (std::vector<std::string>{(app / "empty").string() + ": empty directory is not carried",
                                                       (app / "holder" / "inner").string() +
                                                           ": empty directory is not carried"}));
}

TEST(plan_app, counts_name_length_in_utf16_code_units) {
    // Eight directories of 120 two-byte characters and their separators take
    // 968 code units; the file name brings the entry name to 1023 or 1024.
    scratch_directory scratch;
    const fs::path app = scratch.path();
    write_file(app / "m.dll", main_module_image());
    fs::path directory = app;
    std::string e_acute;
    // One code unit but two bytes in UTF-8, so a folder name takes 240 bytes, still within the 255
    // that common Linux file systems allow for one name.
    for (int index = 0; index < 120; ++index) {
        e_acute += "\xC3\xA9";
    }
    for (int level = 0; level < 8; ++level) {
        directory /= e_acute;
    }
    const std::string smile = "\xF0\x9F\x98\x80";  // two code units
    // 2 + 49 + 4 units make 55, and 968 + 55 = 1023, the longest name accepted. The same name is
    // 1985 bytes long, so a limit counted in bytes would wrongly refuse it.
    write_file(directory / (smile + std::string(49, 'f') + ".txt"), "");
    const app_plan plan = planned(app);
    // Stops the test here on a wrong count, since entries[1] is read next.
    ASSERT_EQ(plan.entries.size(), 2u);
    EXPECT_EQ(plan.entries[1].name.size(), 1023u);

    const fs::path too_long = directory / (smile + std::string(50, 'f') + ".txt");
    // Renaming keeps the tree at two files and makes the name one unit longer, 1024. Counted in
    // code points it would still be 1023, because the smile is one code point, so this refusal
    // shows that surrogates count as two.
    fs::rename(plan.entries[1].source, too_long);
    app_plan refused;
    std::string error;
    EXPECT_FALSE(plan_app(app, "", refused, error));
    EXPECT_EQ(error, too_long.string() + ": entry name longer than 1023 UTF-16 code units");
}

TEST(plan_app, chooses_the_main_module) {
    const main_module_facts windowed = {module_kind::program, false};
    const main_module_facts console = {module_kind::program, true};
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        const char* main_name;
        std::vector<std::u16string> expected;  // the main module first, the rest in walk order
        // Left out in the rows whose main module is main_module_image(); the rows that choose a
        // program state windowed or console.
        main_module_facts main = {};
    } cases[] = {
        {"the only DLL exporting run_code",
         {{"helper.dll", make_pe_image({0x8664, true, true, {"other"}})},
          {"app.dll", main_module_image()},
          {"old.dll", make_pe_image({0x14C, false, true, {"run_code"}})},
          {"readme.txt", "text"}},
         "", {u"app.dll", u"helper.dll", u"old.dll", u"readme.txt"}},
        {"upper-case extension", {{"APP.DLL", main_module_image()}}, "", {u"APP.DLL"}},
        {"named, without .dll", {{"main.bin", main_module_image()}, {"a.dll", main_module_image()}}, "main.bin",
         {u"main.bin", u"a.dll"}},
        {"named among several candidates", {{"a.dll", main_module_image()}, {"b.dll", main_module_image()}}, "b.dll",
         {u"b.dll", u"a.dll"}},
        {"named in a subfolder", {{"a.txt", "text"}, {"bin/app.dll", main_module_image()}, {"bin/z.txt", "z"}},
         "bin/app.dll", {u"bin\\app.dll", u"a.txt", u"bin\\z.txt"}},
        {"named with backslashes", {{"bin/x/app.dll", main_module_image()}, {"bin/a.txt", "a"}}, "bin\\x\\app.dll",
         {u"bin\\x\\app.dll", u"bin\\a.txt"}},
        {"named with . and .. inside", {{"bin/app.dll", main_module_image()}, {"top.dll", main_module_image()}},
         "./lib/../bin//app.dll", {u"bin\\app.dll", u"top.dll"}},
        {"named in another letter case", {{"probe.dll", main_module_image()}, {"a.txt", "a"}}, "PROBE.DLL",
         {u"probe.dll", u"a.txt"}},
        {"named in another letter case in a subfolder", {{"Bin/\xC3\x84pp.dll", main_module_image()}},
         "bIN/\xC3\xA4PP.Dll", {u"Bin\\\u00C4pp.dll"}},
        // The search without --main looks at the top level only.
        {"top-level DLL beside one in a subfolder",
         {{"bin/other.dll", main_module_image()}, {"app.dll", main_module_image()}}, "",
         {u"app.dll", u"bin\\other.dll"}},
        // A program is taken only where no DLL exports run_code.
        {"the only program",
         {{"helper.dll", make_pe_image({0x8664, true, true, {"other"}})}, {"tool.exe", program_image()}}, "",
         {u"tool.exe", u"helper.dll"}, windowed},
        {"upper-case .EXE", {{"TOOL.EXE", program_image(3)}}, "", {u"TOOL.EXE"}, console},
        {"a DLL exporting run_code before a program", {{"tool.exe", program_image()}, {"app.dll", main_module_image()}},
         "", {u"app.dll", u"tool.exe"}},
        {"a 64-bit program beside a 32-bit one",
         {{"new.exe", program_image(3)}, {"old.exe", make_pe_image({0x14C, false, false, {}})}}, "",
         {u"new.exe", u"old.exe"}, console},
        // Each name is taken for its kind only.
        {"a program named .dll beside one named .exe", {{"odd.dll", program_image()}, {"tool.exe", program_image()}},
         "", {u"tool.exe", u"odd.dll"}, windowed},
        {"a DLL named .exe beside a program", {{"odd.exe", main_module_image()}, {"tool.exe", program_image()}}, "",
         {u"tool.exe", u"odd.exe"}, windowed},
        {"a program in a subfolder is not looked for",
         {{"bin/tool.exe", program_image()}, {"app.dll", main_module_image()}}, "", {u"app.dll", u"bin\\tool.exe"}},
        // A named file is what its headers say, whatever its name.
        {"a named program in a subfolder", {{"bin/tool.exe", program_image(3)}, {"app.dll", main_module_image()}},
         "bin/tool.exe", {u"bin\\tool.exe", u"app.dll"}, console},
        {"a named program with the name of a DLL", {{"tool.dll", program_image()}}, "tool.dll", {u"tool.dll"},
         windowed},
        {"a named DLL with the name of a program", {{"app.exe", main_module_image()}, {"tool.exe", program_image()}},
         "app.exe", {u"app.exe", u"tool.exe"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory for each row, or the modules of earlier rows would still be there as
        // candidates.
        scratch_directory scratch;
        for (const auto& [name, bytes] : c.files) {
            write_file(scratch.path() / name, bytes);
        }
        const app_plan plan = planned(scratch.path(), c.main_name);
        // The choice shows in the first position: with b.dll named, the names must be b.dll,
        // a.dll, although the walk alone would give a.dll first.
        EXPECT_EQ(entry_names(plan), c.expected);
        EXPECT_EQ(plan.main.kind, c.main.kind);
        EXPECT_EQ(plan.main.console, c.main.console);
    }
}

// Two names that Windows would hold as one file collide whatever block of
// the BMP their letters come from; names that only look alike do not.
TEST(plan_app, refuses_names_that_differ_only_in_letter_case) {
    // Each pair is written into one folder, which needs a host file system that tells letter case
    // apart; otherwise the second write would replace the first file.
    const struct {
        const char* first;
        const char* second;
        bool collide;
    } cases[] = {
        {"Readme.txt", "README.TXT", true},
        {"\xC3\xBF.txt", "\xC5\xB8.txt", true},              // ÿ Ÿ
        {"\xEF\xBC\xA1.txt", "\xEF\xBD\x81.txt", true},      // fullwidth Ａ ａ
        {"\xCE\x86", "\xCE\xAC", true},                      // Ά ά
        {"\xC9\x83", "\xC6\x80", true},                      // Ƀ ƀ
        {"\xD4\xB1", "\xD5\xA1", true},                      // Ա ա
        {"\xD1\xA0", "\xD1\xA1", true},                      // Ѡ ѡ
        {"\xE1\xB8\x80", "\xE1\xB8\x81", true},              // Ḁ ḁ
        {"\xC7\x84", "\xC7\x86", true},                      // Ǆ ǆ
        {"\xC7\x85", "\xC7\x86", true},                      // ǅ ǆ
        {"\xE2\x92\xB6", "\xE2\x93\x90", true},              // Ⓐ ⓐ
        {"\xE2\x85\xA0", "\xE2\x85\xB0", true},              // Ⅰ ⅰ
        {"I.txt", "\xC4\xB1.txt", true},                       // the dotless ı's capital is I
        {"stra\xC3\x9F" "e", "STRASSE", false},                // ß has no one-letter capital
        {"i.txt", "\xC4\xB0.txt", false},                      // nor is İ the capital of i
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", false},    // 𐐀 𐐨, outside the BMP
    };
    for (const auto& c : cases) {
        scratch_directory scratch;
        // Gives the tree a main module, so that only the pair of names decides between acceptance
        // and refusal.
        write_file(scratch.path() / "m.dll", main_module_image());
        write_file(scratch.path() / c.first, "1");
        write_file(scratch.path() / c.second, "2");
        app_plan plan;
        std::string error;
        EXPECT_EQ(plan_app(scratch.path(), "", plan, error), !c.collide) << c.first;
        if (c.collide) {
            // The message names them in UTF-16 order, which for these is their byte order.
            const std::string first = c.first;
            const std::string second = c.second;
            // The order in the message does not depend on which name the row lists first: for
            // Readme.txt and README.TXT it is README.TXT first, as E is 45 and e is 65.
            // std::string compares bytes as unsigned, so I, 49, also precedes the dotless ı, which
            // begins with C4.
            EXPECT_EQ(error, scratch.path().string() + ": names differ only in letter case: " +
                                 std::min(first, second) + " and " + std::max(first, second))
                << c.first;
        } else {
            // The main module and both names, each kept as an entry of its own.
            EXPECT_EQ(plan.entries.size(), 3u) << c.first;
        }
    }
}

// A name in the shape of a short alias is refused only beside a name that
// Windows would give such an alias.
TEST(plan_app, refuses_a_short_name_shape_beside_a_long_name) {
    // A name is long here when it does not fit 8.3: ABCDEFGHIJ has 10 characters before the dot,
    // and json has 4 after it. ABCDEFGH.TXT fits exactly, so the tilde name beside it is accepted.
    const struct {
        const char* what;
        std::vector<std::string> files;  // in folder d/
        std::string refused;             // below d/, empty when accepted
        std::string long_name;
    } cases[] = {
        {"beside a long base", {"ABCD~AUF.TXT", "ABCDEFGHIJ.TXT"}, "ABCD~AUF.TXT", "ABCDEFGHIJ.TXT"},
        {"beside a long extension", {"DATA~1.JSO", "data.json"}, "DATA~1.JSO", "data.json"},
        {"beside a blank", {"MYFILE~1.TXT", "my file.txt"}, "MYFILE~1.TXT", "my file.txt"},
        {"beside a character a short name cannot hold", {"CAF~1.TXT", "caf\xC3\xA9.txt"}, "CAF~1.TXT",
         "caf\xC3\xA9.txt"},
        {"a folder beside a long folder", {"PROGRA~1/a.txt", "Program Files/b.txt"}, "PROGRA~1", "Program Files"},
        {"a short-shaped name that is itself long", {"\xC3\x84~1.TXT", "other name.txt"}, "\xC3\x84~1.TXT",
         "other name.txt"},
        {"short names only", {"ABCD~1.TXT", "ABCDEFGH.TXT", "readme.txt"}, "", ""},
        {"a tilde name alone", {"ABCD~1.TXT"}, "", ""},
        {"the long name alone", {"ABCDEFGHIJ.TXT", "notes~.txt"}, "", ""},
        {"long name in another folder", {"ABCD~1.TXT", "sub/ABCDEFGHIJ.TXT"}, "", ""},
    };
    for (const auto& c : cases) {
        scratch_directory scratch;
        write_file(scratch.path() / "m.dll", main_module_image());
        for (const std::string& file : c.files) {
            // Everything goes into d, away from m.dll. The row with sub/ puts its long name into
            // d/sub, a different folder from the tilde name, and so expects no refusal.
            write_file(scratch.path() / "d" / file, file);
        }
        app_plan plan;
        std::string error;
        // An empty refused field doubles as the expectation that the plan succeeds.
        EXPECT_EQ(plan_app(scratch.path(), "", plan, error), c.refused.empty()) << c.what;
        if (!c.refused.empty()) {
            // The refused name appears with its full host path, the long one only by its bare
            // name. For the PROGRA~1 row the path is that of the folder, not of the file in it.
            EXPECT_EQ(error, (scratch.path() / "d" / c.refused).string() +
                                 ": name has the shape of a short (8.3) name, which Windows may give to " +
                                 c.long_name + " beside it")
                << c.what;
        }
    }
}

// A main module named by a path that does not lead into the application
// directory, even one that names a main module inside it, is refused with
// the path as given.
TEST(plan_app, refuses_a_main_module_named_by_a_path_outside) {
    scratch_directory scratch;
    const fs::path app = scratch.path() / "app";
    write_file(app / "m.dll", main_module_image());
    // The first two lead to the m.dll that exists, so they cannot be refused for a missing file;
    // the last two lead to a directory, the parent and the application directory itself.
    const std::string names[] = {(app / "m.dll").string(), "../app/m.dll", "..", "."};
    for (const std::string& name : names) {
        app_plan plan;
        std::string error;
        EXPECT_FALSE(plan_app(app, name, plan, error)) << name;
        // Joining an absolute path with / yields that path alone, so the first name is expected
        // unchanged. The others are expected behind app without being normalized, such as
        // app/../app/m.dll.
        EXPECT_EQ(error, (app / name).string() + ": main module must be named by its path inside the application "
                                                 "directory") << name;
    }
}

}  // namespace
