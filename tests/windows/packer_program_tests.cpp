// onefile.exe as a Windows program starts it: its arguments arrive as UTF-16
// and reach the shared code as UTF-8, and one that has no UTF-8 form is a
// usage error; an output is compared with the application directory as
// Windows names places. (check_windows_packer.sh compares the rest with the
// Linux packer.)
#include <gtest/gtest.h>

#include <cwctype>
#include <filesystem>
#include <string>

#include "run_paths.h"
#include "support/run_program.h"
#include "test_paths.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t status_failure = 1;
constexpr std::uint32_t status_usage = 2;

std::wstring packer_command(const std::wstring& arguments) {
    return L"\"" + std::wstring(windows_packer) + L"\" " + arguments;
}

TEST(packer_program, refuses_an_argument_without_a_utf8_form) {
    struct refused_case {
        std::wstring arguments;
        std::string message;
    } const cases[] = {
        {L"list a\xD800.exe", "onefile: argument 2 is not valid UTF-16\n"},
        {L"extract a.exe out\xD83D", "onefile: argument 3 is not valid UTF-16\n"},
        {L"pack app -o \xDC00.exe", "onefile: argument 4 is not valid UTF-16\n"},
        {L"list \xDE00\xD83D.exe", "onefile: argument 2 is not valid UTF-16\n"},
    };
    for (const refused_case& refused : cases) {
        const program_result result = run_program(packer_command(refused.arguments));
        EXPECT_EQ(result.exit_code, status_usage) << refused.message;
        EXPECT_EQ(result.err.substr(0, refused.message.size()), refused.message);
        EXPECT_NE(result.err.find("\nusage: onefile pack APP_DIR"), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
}

// A pair of surrogates is one character, which the message names in UTF-8.
TEST(packer_program, takes_surrogate_pairs_as_one_character) {
    const program_result result = run_program(packer_command(L"list \xD83D\xDE00-missing.exe"));
    EXPECT_EQ(result.exit_code, status_failure);
    const std::string start = "onefile: error: \xF0\x9F\x98\x80-missing.exe: cannot read: ";
    EXPECT_EQ(result.err.substr(0, start.size()), start) << result.err;
}

// Windows names one place in many spellings: by its short (8.3) name, in
// any letter case, in the \\?\ form, through "..". Every spelling of a place inside the
// application directory is refused as such, the main module's own name
// included, and nothing there is written.
TEST(packer_program, refuses_every_spelling_of_an_output_inside_the_application) {
    const fs::path app = fs::path(temporary_directory()) / L"onefile_packer_program_app";
    std::error_code ignored;  // a leftover of an earlier run, if any
    fs::remove_all(app, ignored);
    fs::copy(probe_app_directory, app, fs::copy_options::recursive);
    const std::uintmax_t main_module_size = fs::file_size(app / L"probe.dll");
    const std::vector<std::wstring> before = directory_names(app.wstring());
    std::wstring upper = app.wstring();
    for (wchar_t& c : upper) {
        c = static_cast<wchar_t>(std::towupper(c));
    }
    wchar_t short_name[MAX_PATH];
    const DWORD short_length = GetShortPathNameW(app.c_str(), short_name, MAX_PATH);
    ASSERT_TRUE(short_length > 0 && short_length < MAX_PATH);
    ASSERT_NE(std::wstring(short_name), app.wstring());
    const std::wstring spellings[] = {
        std::wstring(short_name) + L"\\out.exe",
        upper + L"\\out.exe",
        upper,
        L"\\\\?\\" + app.wstring() + L"\\out.exe",
        app.wstring() + L"\\PROBE.DLL",
        app.wstring() + L"\\data\\..\\out.exe",
    };
    for (const std::wstring& output : spellings) {
        const program_result result =
            run_program(packer_command(L"pack \"" + app.wstring() + L"\" --main probe.dll -o \"" + output + L"\""));
        EXPECT_EQ(result.exit_code, status_failure) << fs::path(output).u8string();
        EXPECT_EQ(result.err,
                  "onefile: error: " + fs::path(output).u8string() + ": output lies inside the application directory\n");
        EXPECT_EQ(directory_names(app.wstring()), before);
    }
    EXPECT_EQ(fs::file_size(app / L"probe.dll"), main_module_size);
    fs::remove_all(app, ignored);
}

}  // namespace
