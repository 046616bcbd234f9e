/*
 * Gives the tests their scratch folders, looks at what is on disk afterwards, and builds attached
 * data in memory. Folder helpers take full paths and keep no state between calls. Attached data
 * goes one way: records are appended to a stream, the stream is compressed into a frame, and the
 * finished frames are handed to attach.
 */
#include "target_directory_support.h"

#include <io.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "pathspec/pathspec.h"
#include "payload/payload.h"
#include "support/run_program.h"

std::wstring fresh_test_directory() {
    // Null outside a running test, so call this from SetUp or a test body.
    const testing::TestInfo* const test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
    const std::wstring path = temporary_directory() + L"\\onefile_" + std::wstring(name.begin(), name.end());
    // Clears what an interrupted earlier run left under the same name. The folder is not made
    // again: the caller creates it.
    remove_tree(path);
    return path;
}

void remove_tree(const std::wstring& path) {
    std::error_code ignored;  // what cannot be removed shows in the test that needs it gone
    std::filesystem::remove_all(path, ignored);
}

int count_files(const std::wstring& folder) {
    int count = 0;
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        // A folder that is missing or cannot be listed counts as 0, just like an empty one.
        return 0;
    }
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") {
            continue;
        }
        // Folders themselves add nothing: two files beside a "sub" holding two more give 4.
        count += (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? count_files(folder + L"\\" + name) : 1;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return count;
}

bool directory_exists(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // The failure value has all bits set, so the directory bit alone would report a missing path
    // as a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool file_exists(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

void write_whole_file(const std::wstring& path, const byte_string& bytes) {
    std::ofstream file(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed assertion leaves only this function; the calling test runs on.
    ASSERT_TRUE(file.good()) << "cannot write " << narrow(path);
}

byte_string read_whole_file(const std::wstring& path) {
    std::ifstream file(std::filesystem::path(path), std::ios::binary);
    return byte_string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string narrow(const std::wstring& text) {
    std::string result;
    for (const wchar_t c : text) {
        // Keeps the low byte only, so U+0664 becomes "d"; text beyond Latin-1 is not preserved.
        result.push_back(static_cast<char>(c));
    }
    return result;
}

std::wstring final_path_of(HANDLE file) {
    wchar_t path[MAX_PATH * 4];
    const DWORD length = GetFinalPathNameByHandleW(file, path, MAX_PATH * 4, FILE_NAME_NORMALIZED);
    // When the buffer is too small the call returns the size it needs, so a length at or above the
    // capacity means path was not filled.
    return length == 0 || length >= MAX_PATH * 4 ? L"?" : path;
}

namespace {

// A frame of the records, and of the terminator after them where terminated.
byte_string frame_of(const std::vector<entry_record>& records, const frame_options& options, bool terminated = true) {
    byte_string stream;
    for (const entry_record& record : records) {
        append_record(stream, record.name, record.content);
    }
    if (terminated) {
        append_terminator(stream);
    }
    return compress_frame(stream, options);
}

}  // namespace

byte_string attached_data_of(const std::vector<entry_record>& records, const frame_options& options) {
    return attach(frame_of(records, options));
}

byte_string attached_data_in_parts(const std::vector<entry_record>& first, const std::vector<entry_record>& second,
                                   std::size_t first_block_size) {
    const frame_options part = {payload_format::part_window_log, true, first_block_size};
    // No terminator here: the records continue in the second frame, which ends them both.
    byte_string frames = frame_of(first, part, false);
    const byte_string second_frame = frame_of(second, part);
    frames.insert(frames.end(), second_frame.begin(), second_frame.end());
    return attach(frames);
}

void expect_report_in_fresh_process(const std::function<std::string()>& scenario, const std::string& expected) {
    // The child process runs the test again up to this statement, so earlier steps happen there
    // too. Its whole standard error must equal expected.
    EXPECT_EXIT(
        {
            _dup2(_fileno(stderr), _fileno(stdout));
            const std::string report = scenario();
            std::fflush(stdout);
            std::fputs(report.c_str(), stderr);
            std::exit(0);
        },
        testing::ExitedWithCode(0), testing::Eq(expected));
}
