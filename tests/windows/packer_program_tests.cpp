// onefile.exe as a Windows program starts it: its arguments arrive as UTF-16
// and reach the shared code as UTF-8, and one that has no UTF-8 form is a
// usage error. (check_windows_packer.sh compares the rest with the Linux
// packer.)
#include <gtest/gtest.h>

#include <string>

#include "support/run_program.h"
#include "test_paths.h"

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

}  // namespace
