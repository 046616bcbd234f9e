// Launchers whose attached data lacks the header stop before they create
// anything.
#include <gtest/gtest.h>

#include "support/run_program.h"
#include "test_paths.h"

namespace {

// Runs four launcher fixtures in turn and checks the exit status, both output streams and the
// names in the temporary directory. The listing to compare with is taken anew before each run, so
// leftovers of earlier programs do not matter, but nothing else may add or remove names there
// during a run.
TEST(attached_header, a_wrong_header_stops_the_run_with_status_2_and_creates_nothing) {
    const wchar_t* const launchers[] = {L"header_KAZ.exe", L"header_kay.exe", L"header_AKY.exe", L"header_short.exe"};
    for (const wchar_t* launcher : launchers) {
        SCOPED_TRACE(testing::Message() << "launcher " << std::string(launcher, launcher + wcslen(launcher)));
        const std::vector<std::wstring> before = directory_names(temporary_directory());
        const program_result result =
            run_program(L"\"" + std::wstring(fixture_directory) + L"\\" + launcher + L"\" an argument");
        EXPECT_EQ(result.exit_code, 2u);
        EXPECT_EQ(result.out, "Error, couldn't find attached data header.\r\n");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(directory_names(temporary_directory()), before);
    }
}

}  // namespace
