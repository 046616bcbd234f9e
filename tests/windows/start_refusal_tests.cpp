// A start or a load that the system refuses: the launcher's line with the
// system's code and text, and where a policy forbids running code from the
// folder, a second line that says so and what the vendor can do; nothing
// more for any other refusal. The probe makes the refusal through the
// launcher's hooks, as no policy can be set under Wine.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "support/run_program.h"
#include "test_paths.h"

namespace {

const std::string policy_line_end =
    "; the program's vendor can build it with --target-dir or --cache for a folder the policy allows.\r\n";

TEST(start_refusal, a_policys_refusal_gets_a_second_line_naming_the_folder) {
    struct refusal_case {
        const wchar_t* arguments;
        const char* first_line_start;
        const char* folder;  // null: no second line
    };
    const refusal_case cases[] = {
        {L"start 1260", "Error, couldn't launch child ([Error 1260] ", "C:\\apps\\tool"},
        {L"start 786", "Error, couldn't launch child ([Error 786] ", "C:\\apps\\tool"},
        {L"start 4551", "Error, couldn't launch child ([Error 4551] ", "C:\\apps\\tool"},
        {L"start 5", "Error, couldn't launch child ([Error 5] ", nullptr},
        {L"start 740", "Error, couldn't launch child ([Error 740] ", nullptr},
        {L"load 1260", "Error, load DLL. ([Error 1260] ", "C:\\apps\\main"},
        {L"load 786", "Error, load DLL. ([Error 786] ", "C:\\apps\\main"},
        {L"load 4551", "Error, load DLL. ([Error 4551] ", "C:\\apps\\main"},
        {L"load 5", "Error, load DLL. ([Error 5] ", nullptr},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(std::string(c.first_line_start));
        const program_result result = run_program(L"\"" + std::wstring(test_binary_directory) +
                                                  L"\\start_refusal_probe.exe\" " + c.arguments);
        EXPECT_EQ(result.exit_code, 2u);
        EXPECT_EQ(result.out, "");
        ASSERT_EQ(result.err.rfind(c.first_line_start, 0), 0u) << result.err;
        const std::size_t first_end = result.err.find(")\r\n");
        ASSERT_NE(first_end, std::string::npos) << result.err;
        const std::string rest = result.err.substr(first_end + 3);
        if (c.folder == nullptr) {
            EXPECT_EQ(rest, "");
        } else {
            EXPECT_EQ(rest, std::string("Error, a system policy blocked running code from '") + c.folder + "'" +
                                policy_line_end);
        }
    }
}

}  // namespace
