// What the tests of the unpacking and the clean-up share: a directory of
// their own for each test, attached data made of entry records, and
// scenarios that must run in a process of their own.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "fixtures/corrupt/corrupt_cases.h"

// A path below the temporary directory named after the running test, the
// same in every process that runs the test, with nothing at it yet.
std::wstring fresh_test_directory();

// Removes the tree at path, if there is one.
void remove_tree(const std::wstring& path);

bool directory_exists(const std::wstring& path);

// The files below folder, at any depth; 0 when it cannot be listed.
int count_files(const std::wstring& folder);
bool file_exists(const std::wstring& path);

// Creates or replaces the file with exactly these bytes; fails the test when
// it cannot.
void write_whole_file(const std::wstring& path, const byte_string& bytes);
byte_string read_whole_file(const std::wstring& path);

// Text of the ASCII characters of a path, as the launcher's messages show it.
std::string narrow(const std::wstring& text);

// The final path of an open file, as the system names it; "?" when it
// cannot tell.
std::wstring final_path_of(HANDLE file);

// Attached data whose payload stream holds the records and the terminator,
// in a frame made as the packer makes it unless options say otherwise.
byte_string attached_data_of(const std::vector<entry_record>& records, const frame_options& options = {});

// Attached data whose payload stream is in two parts, each in a frame of its
// own declaring the part window, the first its records, the second its
// records and the terminator, as the packer writes a large stream;
// first_block_size as frame_options has it, for both frames.
byte_string attached_data_in_parts(const std::vector<entry_record>& first, const std::vector<entry_record>& second,
                                   std::size_t first_block_size = 0);

// Runs scenario in a fresh process (the child of a death test), for what
// leaves process-wide state behind that never goes back: the armed clean-up,
// a begun clean-up that stops the unpacking, a full created-directory list.
// Expects that process to end with status 0 after writing nothing but the
// report that scenario returns, which must equal expected. Standard output
// counts: it is joined to standard error, the one stream a death test sees.
void expect_report_in_fresh_process(const std::function<std::string()>& scenario, const std::string& expected);
