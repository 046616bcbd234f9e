// The launcher itself run on damaged attached data and on every layout of
// the layout table: a damaged one stops with its one line and status 2 and
// removes whatever it had unpacked before the damage showed; a good one runs
// the application with all of its files.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "support/run_program.h"
#include "target_directory_support.h"
#include "test_paths.h"

namespace {

struct listed_case {
    std::wstring launcher;
    std::string message;  // empty where the application runs
    std::string name;
    std::vector<std::string> files;  // what the application finds, sorted
};

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::istringstream stream(text);
    for (std::string piece; std::getline(stream, piece, separator);) {
        pieces.push_back(piece);
    }
    return pieces;
}

std::vector<listed_case> listed_cases() {
    std::vector<listed_case> cases;
    const byte_string bytes = read_whole_file(std::wstring(fixture_directory) + L"\\corrupt\\cases.txt");
    for (const std::string& line : split(std::string(bytes.begin(), bytes.end()), '\n')) {
        std::vector<std::string> fields = split(line, '\t');
        fields.resize(4);
        cases.push_back({std::wstring(fields[0].begin(), fields[0].end()), fields[1], fields[2], split(fields[3], '|')});
    }
    return cases;
}

// The files the probe reports, one "file=NAME" line each, sorted.
std::vector<std::string> reported_files(const std::string& output) {
    constexpr char file_key[] = "file=";
    std::vector<std::string> files;
    for (std::string line : split(output, '\n')) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.rfind(file_key, 0) == 0) {
            files.push_back(line.substr(sizeof file_key - 1));
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(corrupt_attached_data, every_damaged_launcher_stops_with_its_line_and_status_2_and_every_good_one_runs) {
    const std::vector<listed_case> cases = listed_cases();
    ASSERT_FALSE(cases.empty()) << "the case list is missing";
    const std::wstring temp = temporary_directory();
    for (const listed_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::wstring> before = directory_names(temp);
        const program_result result =
            run_program(L"\"" + std::wstring(fixture_directory) + L"\\corrupt\\" + c.launcher + L"\"");
        if (c.message.empty()) {
            EXPECT_EQ(result.exit_code, 0u) << result.out;
            EXPECT_EQ(reported_files(result.out), c.files);
        } else {
            EXPECT_EQ(result.exit_code, 2u);
            EXPECT_EQ(result.out, c.message + "\r\n");
            EXPECT_EQ(result.err, "");
        }
        for (const std::wstring& name : directory_names(temp)) {
            if (!std::binary_search(before.begin(), before.end(), name)) {
                ADD_FAILURE() << "left behind: " << narrow(name);
                remove_tree(temp + L"\\" + name);
            }
        }
    }
}

}  // namespace
