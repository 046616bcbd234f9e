// The deletion of a directory tree: paths beyond MAX_PATH, read-only entries,
// symbolic links that point outside the tree, and a current directory full
// of files that must survive it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "child/child.h"
#include "target_directory_support.h"

namespace {

const std::wstring long_prefix = L"\\\\?\\";

// Paths beyond MAX_PATH only work for the test's own calls in this form.
std::wstring long_form(const std::wstring& path) {
    return long_prefix + path;
}

void make_directory(const std::wstring& path) {
    ASSERT_TRUE(CreateDirectoryW(long_form(path).c_str(), nullptr)) << narrow(path) << ": " << GetLastError();
}

void make_file(const std::wstring& path, const char* text, DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
    const HANDLE file =
        CreateFileW(long_form(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << narrow(path) << ": " << GetLastError();
    DWORD written = 0;
    const DWORD length = static_cast<DWORD>(std::char_traits<char>::length(text));
    EXPECT_TRUE(WriteFile(file, text, length, &written, nullptr));
    CloseHandle(file);
}

bool exists(const std::wstring& path) {
    return GetFileAttributesW(long_form(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Wine's own view of a path, where the test runs under Wine; empty on Windows.
std::string unix_path(const std::wstring& path) {
    using unix_name_function = char*(CDECL*)(const wchar_t*);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const auto function = reinterpret_cast<unix_name_function>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel, "wine_get_unix_file_name")));
    if (function == nullptr) {
        return {};
    }
    char* const name = function(path.c_str());
    if (name == nullptr) {
        return {};
    }
    std::string result = name;
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

// Starts a program of the system below Wine, which starts it like any other
// but does not let anyone wait for it: the caller watches for its effect.
void start_unix(const std::string& command_line) {
    std::wstring command(command_line.begin(), command_line.end());
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &process))
        << command_line;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

// Whether condition holds within ten seconds.
bool becomes_true(const std::function<bool()>& condition) {
    constexpr int checks = 1000;
    for (int check = 0; check < checks; ++check) {
        if (condition()) {
            return true;
        }
        Sleep(10);
    }
    return condition();
}

// A symbolic link at link to target. Wine 8 answers CreateSymbolicLinkW with
// success and makes nothing; there the link is made by the system below it.
void make_link(const std::wstring& link, const std::wstring& target, bool directory) {
    const DWORD flags =
        SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
    if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) || !exists(link)) {
        const std::string unix_link = unix_path(link);
        const std::string unix_target = unix_path(target);
        ASSERT_FALSE(unix_link.empty() || unix_target.empty()) << "no way to make a link here";
        start_unix("Z:\\bin\\ln -s " + unix_target + " " + unix_link);
    }
    ASSERT_TRUE(becomes_true([&] { return exists(link); })) << "link not made: " << narrow(link);
}

// Removes what a test leaves, links included, without following any.
void remove_leftovers(const std::wstring& path) {
    // Only what is there: a removal that nobody waits for must not meet
    // what the test makes next.
    if (!exists(path)) {
        return;
    }
    const std::string unix_name = unix_path(path);
    if (!unix_name.empty()) {
        start_unix("Z:\\bin\\rm -rf " + unix_name);
        ASSERT_TRUE(becomes_true([&] { return !exists(path); })) << "not removed: " << narrow(path);
    } else {
        delete_directory_tree(path.c_str());
    }
}

// What stays of a tree: every path below root, depth first.
void list_tree(const std::wstring& root, std::vector<std::wstring>& paths) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(long_form(root + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") {
            continue;
        }
        paths.push_back(root + L"\\" + name);
        const DWORD attributes = found.dwFileAttributes;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
            list_tree(root + L"\\" + name, paths);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// Each test has a tree T, and beside it a folder V of the user's that holds
// a file and must come through untouched.
class tree_deletion_test : public testing::Test {
protected:
    void SetUp() override {
        tree = fresh_test_directory();
        victim = tree + L"_victim";
        remove_leftovers(victim);
        make_directory(tree);
        make_directory(victim);
        make_file(victim + L"\\keep.txt", "kept");
    }

    void TearDown() override {
        remove_leftovers(tree);
        remove_leftovers(victim);
    }

    void expect_victim_untouched() {
        EXPECT_EQ(read_whole_file(victim + L"\\keep.txt"), byte_string({'k', 'e', 'p', 't'}));
    }

    std::wstring tree;
    std::wstring victim;
};

TEST_F(tree_deletion_test, removes_paths_beyond_max_path_read_only_entries_and_leaves_the_current_directory) {
    // A folder whose own path is past 259 characters, a file below it, and a
    // file name of 210 characters at the top.
    const std::wstring deep = tree + L"\\" + std::wstring(215, L'd');
    make_directory(deep);
    make_directory(deep + L"\\" + std::wstring(200, L'e'));
    make_file(deep + L"\\" + std::wstring(200, L'e') + L"\\f.txt", "deep");
    make_file(tree + L"\\" + std::wstring(210, L'n') + L".txt", "long name");
    make_directory(tree + L"\\locked");
    make_file(tree + L"\\locked\\read-only.txt", "r", FILE_ATTRIBUTE_READONLY);
    ASSERT_TRUE(SetFileAttributesW(long_form(tree + L"\\locked").c_str(), FILE_ATTRIBUTE_READONLY));
    make_file(tree + L"\\hidden.txt", "h", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY);

    wchar_t previous[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, previous), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(victim.c_str()));
    delete_directory_tree(tree.c_str());
    SetCurrentDirectoryW(previous);

    std::vector<std::wstring> left;
    list_tree(tree, left);
    EXPECT_TRUE(left.empty()) << narrow(left.front());
    EXPECT_FALSE(exists(tree));
    expect_victim_untouched();
}

TEST_F(tree_deletion_test, never_deletes_through_a_symbolic_link) {
    make_file(tree + L"\\plain.txt", "p");
    make_directory(tree + L"\\sub");
    make_file(tree + L"\\sub\\plain.txt", "p");
    make_link(tree + L"\\sub\\to_victim", victim, true);
    make_link(tree + L"\\to_keep.txt", victim + L"\\keep.txt", false);

    delete_directory_tree(tree.c_str());

    expect_victim_untouched();
    // Windows removes the links themselves and the tree with them; Wine 8
    // cannot remove a link without following it, and keeps the links and
    // the folders that hold them.
    std::vector<std::wstring> left;
    list_tree(tree, left);
    std::sort(left.begin(), left.end());
    const std::vector<std::wstring> links_only = {tree + L"\\sub", tree + L"\\sub\\to_victim", tree + L"\\to_keep.txt"};
    if (exists(tree)) {
        EXPECT_EQ(left, links_only);
    }
}

TEST_F(tree_deletion_test, a_tree_that_is_itself_a_link_is_left_alone) {
    const std::wstring link = tree + L"\\link";
    make_link(link, victim, true);

    delete_directory_tree(link.c_str());

    expect_victim_untouched();
}

TEST_F(tree_deletion_test, a_missing_tree_is_no_failure) {
    delete_directory_tree((tree + L"\\missing").c_str());
    EXPECT_TRUE(exists(tree));
    expect_victim_untouched();
}

}  // namespace
