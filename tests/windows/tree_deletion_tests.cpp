// The deletion of a directory tree: paths beyond MAX_PATH, read-only entries,
// symbolic links that point outside the tree, and a current directory full
// of files that must survive it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "target/target.h"
#include "target/target_hooks.h"
#include "support/links.h"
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

// A folder below a link is itself, whatever lies above it: the temporary
// folder may well be reached through one.
TEST_F(tree_deletion_test, a_tree_below_a_link_is_removed) {
    make_directory(tree + L"\\inner");
    make_file(tree + L"\\inner\\plain.txt", "p");
    const std::wstring link = victim + L"\\to_tree";
    make_link(link, tree, true);

    delete_directory_tree((link + L"\\inner").c_str());

    EXPECT_FALSE(exists(tree + L"\\inner"));
    expect_victim_untouched();
    remove_link(link, true);
}

// How often the deletion has read the sweep's clock, and from which reading
// on its time is up; never when negative.
int clock_reads = 0;
int time_up_at_read = -1;
constexpr ULONGLONG deadline = 1;

ULONGLONG clock_running_out_at_the_chosen_reading() {
    const int read = clock_reads++;
    return time_up_at_read >= 0 && read >= time_up_at_read ? deadline : 0;
}

// The tree of the stop test: four files, one of them two levels down.
const std::vector<std::wstring> stop_test_files = {L"\\a\\1.txt", L"\\a\\2.txt", L"\\b\\c\\3.txt", L"\\4.txt"};

void make_stop_test_tree(const std::wstring& tree) {
    make_directory(tree);
    for (const wchar_t* folder : {L"\\a", L"\\b", L"\\b\\c"}) {
        make_directory(tree + folder);
    }
    for (const std::wstring& file : stop_test_files) {
        make_file(tree + file, "s");
    }
}

// Stopped at every reading of the clock in turn: while it checks the tree,
// nothing goes; while it removes it, what stays is a tree still (no entry
// without the folder that holds it), with fewer entries the later the stop;
// a deletion afterwards removes the rest.
TEST_F(tree_deletion_test, a_deletion_stopped_at_any_entry_deletes_nothing_or_leaves_a_tree_that_a_later_one_removes) {
    const std::atomic<bool> never{false};
    const std::wstring stopped = tree + L"\\stopped";
    make_stop_test_tree(stopped);
    std::vector<std::wstring> whole;
    list_tree(stopped, whole);
    sweep_clock = clock_running_out_at_the_chosen_reading;
    clock_reads = 0;
    time_up_at_read = -1;
    EXPECT_TRUE(delete_directory_tree_until(stopped.c_str(), never, deadline));
    ASSERT_FALSE(exists(stopped));
    const int reads = clock_reads;

    std::size_t previous_left = whole.size() + 1;
    int first_partial = -1;
    for (int read = 0; read <= reads; ++read) {
        SCOPED_TRACE(testing::Message() << "stopped at reading " << read << " of " << reads);
        make_stop_test_tree(stopped);
        clock_reads = 0;
        time_up_at_read = read;
        EXPECT_EQ(delete_directory_tree_until(stopped.c_str(), never, deadline), read == reads);
        std::vector<std::wstring> left;
        list_tree(stopped, left);
        for (const std::wstring& path : left) {
            const std::wstring holder = path.substr(0, path.rfind(L'\\'));
            EXPECT_TRUE(holder == stopped || std::find(left.begin(), left.end(), holder) != left.end())
                << narrow(path) << " stayed without its folder";
        }
        const std::size_t entries_left = exists(stopped) ? left.size() + 1 : 0;
        EXPECT_LE(entries_left, previous_left);
        if (first_partial < 0 && entries_left < whole.size() + 1) {
            first_partial = read;
        }
        previous_left = entries_left;
        delete_directory_tree(stopped.c_str());
        ASSERT_FALSE(exists(stopped));
    }
    sweep_clock = nullptr;
    EXPECT_EQ(previous_left, 0u) << "not gone when never stopped";
    // The check reads the clock once for each entry before the removal takes
    // any.
    EXPECT_GE(first_partial, static_cast<int>(whole.size()) + 1) << "deleted before the whole tree was checked";
    expect_victim_untouched();
}

TEST_F(tree_deletion_test, a_deletion_asked_to_stop_before_it_begins_deletes_nothing) {
    const std::atomic<bool> stop{true};
    const std::wstring stopped = tree + L"\\stopped";
    make_stop_test_tree(stopped);
    EXPECT_FALSE(delete_directory_tree_until(stopped.c_str(), stop, ~0ULL));
    for (const std::wstring& file : stop_test_files) {
        EXPECT_TRUE(exists(stopped + file)) << narrow(file);
    }
}

TEST_F(tree_deletion_test, a_missing_tree_is_no_failure) {
    delete_directory_tree((tree + L"\\missing").c_str());
    EXPECT_TRUE(exists(tree));
    expect_victim_untouched();
}

}  // namespace
