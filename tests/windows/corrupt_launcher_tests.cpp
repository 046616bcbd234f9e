// The launcher itself run on damaged attached data: each stops with its one
// line and status 2 and removes whatever it had unpacked before the damage
// showed.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "support/run_program.h"
#include "target_directory_support.h"
#include "test_paths.h"

namespace {

struct listed_case {
    std::wstring launcher;
    std::string message;
    std::string name;
};

std::vector<listed_case> listed_cases() {
    std::vector<listed_case> cases;
    const byte_string bytes = read_whole_file(std::wstring(fixture_directory) + L"\\corrupt\\cases.txt");
    std::istringstream list(std::string(bytes.begin(), bytes.end()));
    std::string line;
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        std::string launcher, message, name;
        std::getline(fields, launcher, '\t');
        std::getline(fields, message, '\t');
        std::getline(fields, name);
        cases.push_back({std::wstring(launcher.begin(), launcher.end()), message, name});
    }
    return cases;
}

TEST(corrupt_attached_data, every_damaged_launcher_stops_with_its_line_and_status_2) {
    const std::vector<listed_case> cases = listed_cases();
    ASSERT_FALSE(cases.empty()) << "the case list is missing";
    const std::wstring temp = temporary_directory();
    for (const listed_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::wstring> before = directory_names(temp);
        const program_result result =
            run_program(L"\"" + std::wstring(fixture_directory) + L"\\corrupt\\" + c.launcher + L"\"");
        EXPECT_EQ(result.exit_code, 2u);
        EXPECT_EQ(result.out, c.message + "\r\n");
        EXPECT_EQ(result.err, "");
        for (const std::wstring& name : directory_names(temp)) {
            if (!std::binary_search(before.begin(), before.end(), name)) {
                ADD_FAILURE() << "left behind: " << narrow(name);
                remove_tree(temp + L"\\" + name);
            }
        }
    }
}

}  // namespace
