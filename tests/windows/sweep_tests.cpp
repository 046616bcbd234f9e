// The sweep of what ended runs left: which names it takes for a run's
// folder, which folders it removes and which it never touches, its time
// limit inside a large folder (through the sweep's clock hook, never by
// waiting), and its thread, which the run waits for only briefly.
#include <gtest/gtest.h>

#include <atomic>
#include <cwchar>
#include <string>
#include <vector>

#include "pathspec/pathspec.h"
#include "run_support.h"
#include "support/folder_security.h"
#include "support/links.h"
#include "target/target.h"
#include "target/target_hooks.h"
#include "target_directory_support.h"

namespace {

// ---------------------------------------------------------------------------
// Names

constexpr wchar_t per_run_prefix[] = L"onefile_";
constexpr wchar_t sibling_prefix[] = L"probe-0123456789abcdef.partial-";

// Suffixes that make_random_suffix writes (seeds 1 and 2).
const std::wstring suffix_a = L"IQHFT9HQGrI";
const std::wstring suffix_b = L"QgKCBhojWbY";

struct name_case {
    const wchar_t* name;
    run_folder_shape shape;
    bool taken;
    std::uint32_t process_id;  // when taken
};

const name_case name_cases[] = {
    // Per-run folders.
    {L"onefile_4242_000123_IQHFT9HQGrI", run_folder_shape::per_run, true, 4242},
    {L"onefile_1_999999_AAAAAAAAAAA", run_folder_shape::per_run, true, 1},
    {L"onefile_2147483647_000000_-_-_-_-_-_w", run_folder_shape::per_run, true, 2147483647},
    {L"onefile_4242_mybackup", run_folder_shape::per_run, false, 0},
    {L"onefile_4242_000123_IQHFT9HQGrI.bak", run_folder_shape::per_run, false, 0},
    {L"onefile_4242_000123_IQHFT9HQGrI_", run_folder_shape::per_run, false, 0},
    {L"onefile_4242_000123_IQHFT9HQGrI ", run_folder_shape::per_run, false, 0},
    {L"onefile_4242_000123_IQHFT9HQGrIA", run_folder_shape::per_run, false, 0},
    {L"onefile_4242_000123_IQHFT9HQGr", run_folder_shape::per_run, false, 0},
    {L"onefile_4242_000123_", run_folder_shape::per_run, false, 0},
    {L"onefile_4242_00123_IQHFT9HQGrI", run_folder_shape::per_run, false, 0},
    {L"onefile_4242_0000123_IQHFT9HQGrI", run_folder_shape::per_run, false, 0},
    {L"onefile_4242_00012a_IQHFT9HQGrI", run_folder_shape::per_run, false, 0},
    {L"onefile_4242_000123-IQHFT9HQGrI", run_folder_shape::per_run, false, 0},
    {L"onefile_4242_IQHFT9HQGrI", run_folder_shape::per_run, false, 0},
    // The alphabet, and the zero bits that end the last character.
    {L"onefile_4242_000123_IQHFT9HQG+I", run_folder_shape::per_run, false, 0},
    {L"onefile_4242_000123_IQHFT9HQG/I", run_folder_shape::per_run, false, 0},
    {L"onefile_4242_000123_IQHFT9HQG.I", run_folder_shape::per_run, false, 0},
    {L"onefile_4242_000123_IQHFT9HQG\u00e9I", run_folder_shape::per_run, false, 0},
    {L"onefile_4242_000123_IQHFT9HQGrJ", run_folder_shape::per_run, false, 0},
    {L"onefile_4242_000123_IQHFT9HQGr_", run_folder_shape::per_run, false, 0},
    // The process id.
    {L"onefile__000123_IQHFT9HQGrI", run_folder_shape::per_run, false, 0},
    {L"onefile_0_000123_IQHFT9HQGrI", run_folder_shape::per_run, false, 0},
    {L"onefile_04242_000123_IQHFT9HQGrI", run_folder_shape::per_run, false, 0},
    {L"onefile_2147483648_000123_IQHFT9HQGrI", run_folder_shape::per_run, false, 0},
    {L"onefile_4294967295_000123_IQHFT9HQGrI", run_folder_shape::per_run, false, 0},
    {L"onefile_12345678901_000123_IQHFT9HQGrI", run_folder_shape::per_run, false, 0},
    {L"onefile_-4242_000123_IQHFT9HQGrI", run_folder_shape::per_run, false, 0},
    {L"onefile_+4242_000123_IQHFT9HQGrI", run_folder_shape::per_run, false, 0},
    {L"onefile_ 4242_000123_IQHFT9HQGrI", run_folder_shape::per_run, false, 0},
    {L"onefile_\u0664\u0662_000123_IQHFT9HQGrI", run_folder_shape::per_run, false, 0},
    // The prefix, letter case included.
    {L"OneFile_4242_000123_IQHFT9HQGrI", run_folder_shape::per_run, false, 0},
    {L"ONEFILE_4242_000123_IQHFT9HQGrI", run_folder_shape::per_run, false, 0},
    {L"xonefile_4242_000123_IQHFT9HQGrI", run_folder_shape::per_run, false, 0},
    {L"onefile4242_000123_IQHFT9HQGrI", run_folder_shape::per_run, false, 0},
    {L"", run_folder_shape::per_run, false, 0},
    // A cache folder's siblings.
    {L"probe-0123456789abcdef.partial-4242_IQHFT9HQGrI", run_folder_shape::cache_sibling, true, 4242},
    {L"probe-0123456789abcdef.partial-4242_000123_IQHFT9HQGrI", run_folder_shape::cache_sibling, false, 0},
    {L"probe-0123456789abcdef.partial-4242_mine", run_folder_shape::cache_sibling, false, 0},
    {L"probe-0123456789abcdef.partial-04242_IQHFT9HQGrI", run_folder_shape::cache_sibling, false, 0},
    {L"probe-0123456789abcdef.partial-4242_IQHFT9HQGrI.partial-1_AAAAAAAAAAA", run_folder_shape::cache_sibling,
     false, 0},
    {L"Probe-0123456789abcdef.partial-4242_IQHFT9HQGrI", run_folder_shape::cache_sibling, false, 0},
    {L"probe-0123456789ABCDEF.partial-4242_IQHFT9HQGrI", run_folder_shape::cache_sibling, false, 0},
    {L"probe-0123456789abcdef.Partial-4242_IQHFT9HQGrI", run_folder_shape::cache_sibling, false, 0},
    {L"probe-0123456789abcdef-4242_IQHFT9HQGrI", run_folder_shape::cache_sibling, false, 0},
    {L"probe-0123456789abcdef", run_folder_shape::cache_sibling, false, 0},
};

TEST(run_folder_names, only_the_exact_shape_of_a_runs_folder_is_taken) {
    for (const name_case& c : name_cases) {
        const bool per_run = c.shape == run_folder_shape::per_run;
        SCOPED_TRACE(narrow(c.name));
        std::uint32_t process_id = 0;
        EXPECT_EQ(read_run_folder_name(c.name, per_run ? per_run_prefix : sibling_prefix, c.shape, process_id),
                  c.taken);
        if (c.taken) {
            EXPECT_EQ(process_id, c.process_id);
        }
    }
}

TEST(run_folder_names, a_per_run_name_is_not_a_siblings_nor_a_siblings_a_per_run_name) {
    std::uint32_t process_id = 0;
    EXPECT_FALSE(read_run_folder_name(L"onefile_4242_000123_IQHFT9HQGrI", per_run_prefix,
                                      run_folder_shape::cache_sibling, process_id));
    EXPECT_FALSE(read_run_folder_name(L"probe-0123456789abcdef.partial-4242_IQHFT9HQGrI", sibling_prefix,
                                      run_folder_shape::per_run, process_id));
}

// The names that the per-run folder's template gives are the ones taken.
TEST(run_folder_names, the_per_run_templates_own_names_are_taken) {
    constexpr int names = 200;
    for (int round = 0; round < names; ++round) {
        for (const char* variable : {"TIRGOS_ONEFILE_PARENT", "TIRGOS_ONEFILE_TIME_US", "TIRGOS_ONEFILE_RANDOM"}) {
            write_env_var(variable, nullptr);
        }
        wchar_t directory[path_capacity];
        ASSERT_TRUE(expand_path_spec(directory, per_run_folder_template, path_capacity));
        const wchar_t* const name = std::wcsrchr(directory, L'\\') + 1;
        SCOPED_TRACE(narrow(name));
        std::uint32_t process_id = 0;
        ASSERT_TRUE(read_run_folder_name(name, per_run_folder_prefix, run_folder_shape::per_run, process_id));
        EXPECT_EQ(process_id, GetCurrentProcessId());
    }
    for (const char* variable : {"TIRGOS_ONEFILE_TIME_US", "TIRGOS_ONEFILE_RANDOM"}) {
        write_env_var(variable, nullptr);
    }
}

struct suffix_shape_case {
    const wchar_t* text;
    bool is_suffix;
};

const suffix_shape_case suffix_shape_cases[] = {
    {L"IQHFT9HQGrI", true},
    {L"QgKCBhojWbY", true},
    {L"AAAAAAAAAAA", true},
    {L"__________w", true},
    {L"-_-_-_-_-_8", true},
    {L"IQHFT9HQGr", false},     // ten characters
    {L"IQHFT9HQGrIA", false},   // twelve
    {L"", false},
    {L"IQHFT9HQGrJ", false},    // the last character's two low bits not zero
    {L"___________", false},
    {L"IQHFT9HQGr9", false},
    {L"IQHFT9HQG+I", false},    // base64's own characters, not base64url's
    {L"IQHFT9HQG/I", false},
    {L"IQHFT9HQGr=", false},
    {L"IQHFT9HQG.I", false},
    {L"IQHFT9HQG I", false},
    {L"IQHFT9HQG\u00c9I", false},
    {L"IQHFT9HQG\uff21I", false},  // a fullwidth A
};

// Whether a run folder's name taken is the suffix's doing: the sibling
// shape with an empty prefix and process id 1 ends in nothing but it.
bool has_the_suffixs_shape(const std::wstring& suffix) {
    std::uint32_t process_id = 0;
    return read_run_folder_name((L"1_" + suffix).c_str(), L"", run_folder_shape::cache_sibling, process_id);
}

TEST(run_folder_names, only_what_make_random_suffix_could_write_has_the_suffixs_shape_in_a_run_folders_name) {
    for (const suffix_shape_case& c : suffix_shape_cases) {
        SCOPED_TRACE(testing::Message() << std::wstring(c.text).size() << " units");
        EXPECT_EQ(has_the_suffixs_shape(c.text), c.is_suffix);
    }
}

TEST(run_folder_names, every_suffix_made_has_the_suffixs_shape) {
    constexpr std::uint32_t seeds = 100000;
    wchar_t out[random_suffix_capacity];
    for (std::uint32_t seed = 1; seed <= seeds; ++seed) {
        random_suffix_from_seed(seed * 2654435761u | 1, out);
        ASSERT_TRUE(has_the_suffixs_shape(out)) << seed;
    }
    make_random_suffix(out);
    EXPECT_TRUE(has_the_suffixs_shape(out));
}

// ---------------------------------------------------------------------------
// Folders on disk

ULONGLONG frozen_clock() {
    return 0;
}

// A folder of count empty files, with a subfolder holding as many.
void make_run_folder(const std::wstring& folder, int count) {
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << narrow(folder);
    ASSERT_TRUE(CreateDirectoryW((folder + L"\\sub").c_str(), nullptr));
    for (int index = 0; index < count; ++index) {
        write_whole_file(folder + L"\\file" + std::to_wstring(index) + L".txt", {});
        write_whole_file(folder + L"\\sub\\file" + std::to_wstring(index) + L".txt", {});
    }
}

// Each test sweeps a folder R of its own, in which ended runs have the id
// of a process that has ended.
class sweep_test : public testing::Test {
protected:
    void SetUp() override {
        root = fresh_test_directory();
        ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
        ended = std::to_wstring(ended_process_id());
        live = std::to_wstring(GetCurrentProcessId());
        sweep_clock = frozen_clock;
    }

    void TearDown() override {
        sweep_clock = nullptr;
        remove_tree(root);
    }

    // A per-run folder's path in R: onefile_, the id, the time digits, a
    // suffix.
    std::wstring per_run_folder(const std::wstring& process_id, const wchar_t* time, const std::wstring& suffix) {
        return root + L"\\onefile_" + process_id + L"_" + time + L"_" + suffix;
    }

    void sweep_per_run_folders(const std::wstring& own = L"") {
        sweep_ended_runs({root.c_str(), per_run_prefix, run_folder_shape::per_run, own.c_str(), nullptr}, never);
    }

    const std::atomic<bool> never{false};

    std::wstring root;
    std::wstring ended;
    std::wstring live;
};

TEST_F(sweep_test, only_folders_of_a_runs_exact_shape_whose_run_has_ended_go) {
    const std::vector<std::wstring> ended_runs = {
        per_run_folder(ended, L"000001", suffix_a),
        per_run_folder(ended, L"000002", suffix_b),
    };
    const std::wstring own = per_run_folder(ended, L"000003", suffix_a);
    // No run makes a folder that another account may change.
    const std::wstring opened = per_run_folder(ended, L"000012", suffix_b);
    const std::vector<std::wstring> kept = {
        own,
        opened,
        per_run_folder(live, L"000004", suffix_a),
        root + L"\\onefile_" + ended + L"_mybackup",
        per_run_folder(ended, L"000005", suffix_a + L".bak"),
        per_run_folder(ended, L"00006", suffix_a),
        per_run_folder(L"0" + ended, L"000007", suffix_a),
        per_run_folder(ended, L"000008", L"IQHFT9HQGrJ"),
        root + L"\\OneFile_" + ended + L"_000009_" + suffix_a,
        root + L"\\other_" + ended + L"_000010_" + suffix_a,
    };
    for (const std::wstring& folder : ended_runs) {
        make_run_folder(folder, 2);
    }
    for (const std::wstring& folder : kept) {
        make_run_folder(folder, 2);
    }
    allow_everyone(opened, FILE_ADD_FILE);
    // A file of a run folder's name is no run's folder.
    const std::wstring file = per_run_folder(ended, L"000011", suffix_a);
    write_whole_file(file, {'f'});

    sweep_per_run_folders(own);

    for (const std::wstring& folder : ended_runs) {
        EXPECT_FALSE(directory_exists(folder)) << narrow(folder);
    }
    for (const std::wstring& folder : kept) {
        EXPECT_EQ(count_files(folder), 4) << narrow(folder);
    }
    EXPECT_TRUE(file_exists(file));
}

// A link named like an ended run's folder is neither entered nor followed:
// the folder of the user's that it points to keeps every file, and the link
// stays.
TEST_F(sweep_test, a_link_named_like_an_ended_runs_folder_is_left_alone) {
    const std::wstring users = root + L"\\mine";
    make_run_folder(users, 2);
    const std::wstring link = per_run_folder(ended, L"000001", suffix_a);
    make_link(link, users, true);

    sweep_per_run_folders();

    EXPECT_EQ(count_files(users), 4);
    EXPECT_TRUE(directory_exists(link));
    remove_link(link, true);
}

// Beside a cache folder: the partial folders of ended runs go, and the one
// this run moved aside, whatever its id; nothing else.
TEST_F(sweep_test, beside_a_cache_folder_ended_partial_folders_and_the_one_moved_aside_go) {
    const std::wstring partial = root + L"\\" + sibling_prefix + ended + L"_" + suffix_a;
    const std::wstring aside = root + L"\\" + sibling_prefix + live + L"_" + suffix_b;
    const std::vector<std::wstring> kept = {
        root + L"\\" + sibling_prefix + live + L"_" + suffix_a,
        root + L"\\" + sibling_prefix + ended + L"_000001_" + suffix_a,
        root + L"\\" + sibling_prefix + ended + L"_mine",
        root + L"\\other-0123456789abcdef.partial-" + ended + L"_" + suffix_a,
        root + L"\\probe-0123456789abcdef",
        per_run_folder(ended, L"000002", suffix_a),
    };
    make_run_folder(partial, 2);
    make_run_folder(aside, 2);
    for (const std::wstring& folder : kept) {
        make_run_folder(folder, 2);
    }

    const std::wstring own = root + L"\\" + sibling_prefix + live + L"_" + L"AAAAAAAAAAA";
    sweep_ended_runs({root.c_str(), sibling_prefix, run_folder_shape::cache_sibling, own.c_str(), aside.c_str()},
                     never);

    EXPECT_FALSE(directory_exists(partial));
    EXPECT_FALSE(directory_exists(aside));
    for (const std::wstring& folder : kept) {
        EXPECT_EQ(count_files(folder), 4) << narrow(folder);
    }
}

// The folder the clock watches, and how many of its files may stay before
// its time is up.
std::wstring watched_folder;
int files_left_when_time_is_up = 0;

// A clock whose second is up once the watched folder holds few enough
// files: the sweep reads it between two entries, so it must stop right
// there.
ULONGLONG clock_running_out_with_files() {
    constexpr ULONGLONG well_past_the_limit = 3600000;
    return count_files(watched_folder) <= files_left_when_time_is_up ? well_past_the_limit : 0;
}

// A file somewhere below folder; empty when there is none.
std::wstring some_file_below(const std::wstring& folder) {
    for (const wchar_t* level : {L"\\sub\\", L"\\"}) {
        WIN32_FIND_DATAW found;
        const HANDLE search = FindFirstFileW((folder + level + L"*.txt").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            FindClose(search);
            return folder + level + found.cFileName;
        }
    }
    return {};
}

TEST_F(sweep_test, its_time_limit_stops_it_inside_a_large_folder_and_a_later_sweep_goes_on_from_there) {
    constexpr int files_per_level = 40;
    watched_folder = per_run_folder(ended, L"000001", suffix_a);
    make_run_folder(watched_folder, files_per_level);
    files_left_when_time_is_up = files_per_level;
    sweep_clock = clock_running_out_with_files;

    sweep_per_run_folders();
    EXPECT_EQ(count_files(watched_folder), files_per_level) << "not stopped right after the entry that used the time";

    // What is left is checked as a whole again: nothing more goes while a
    // file of it is in use, everything once it is free.
    sweep_clock = frozen_clock;
    const std::wstring held_path = some_file_below(watched_folder);
    const HANDLE held =
        CreateFileW(held_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << narrow(held_path);
    sweep_per_run_folders();
    EXPECT_EQ(count_files(watched_folder), files_per_level) << "a file was deleted while one of the folder was in use";
    CloseHandle(held);
    sweep_per_run_folders();
    EXPECT_FALSE(directory_exists(watched_folder));
}

// ---------------------------------------------------------------------------
// The sweep's thread

HANDLE sweep_reached_entry = nullptr;  // set by the sweep's thread in the clock
HANDLE sweep_may_go_on = nullptr;      // set by the test
HANDLE sweep_thread = nullptr;         // opened by the clock
DWORD test_thread_id = 0;
std::atomic<int> sweep_clock_reads{0};

// A clock that holds the sweep's thread inside its deletion, at its fifth
// reading there (while it checks the folder), until the test lets it go on.
ULONGLONG clock_holding_the_sweep() {
    constexpr int held_at_reading = 5;
    if (GetCurrentThreadId() != test_thread_id && ++sweep_clock_reads == held_at_reading) {
        sweep_thread = OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId());
        SetEvent(sweep_reached_entry);
        WaitForSingleObject(sweep_may_go_on, INFINITE);
    }
    return 0;
}

TEST_F(sweep_test, stopping_it_never_waits_for_a_busy_sweep_which_then_stops_between_two_entries) {
    constexpr int files_per_level = 20;
    const std::wstring folder = per_run_folder(ended, L"000001", suffix_a);
    make_run_folder(folder, files_per_level);
    sweep_reached_entry = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    sweep_may_go_on = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    test_thread_id = GetCurrentThreadId();
    sweep_clock = clock_holding_the_sweep;

    // The run's own folder, never made, lies in R beside the ended run's.
    static run_folders own;
    ASSERT_TRUE(copy_text(own.target, path_capacity, (root + L"\\own").c_str()));
    ASSERT_TRUE(copy_text(own.unpack, path_capacity, own.target));
    ASSERT_TRUE(copy_text(own.leftover_prefix, path_capacity, per_run_prefix));
    own.aside[0] = L'\0';
    own.shape = run_folder_shape::per_run;
    start_sweep(own);
    // Not a time that is measured: only a sweep that never reads its clock
    // inside the folder keeps the test from going on.
    constexpr DWORD never_reached_after = 60000;
    ASSERT_EQ(WaitForSingleObject(sweep_reached_entry, never_reached_after), WAIT_OBJECT_0)
        << "the sweep never asked its clock inside the folder";
    ASSERT_NE(sweep_thread, nullptr);
    stop_sweep();
    EXPECT_EQ(WaitForSingleObject(sweep_thread, 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "stop_sweep came back only once the held sweep had ended";
    SetEvent(sweep_may_go_on);
    ASSERT_EQ(WaitForSingleObject(sweep_thread, INFINITE), WAIT_OBJECT_0);

    EXPECT_EQ(count_files(folder), 2 * files_per_level) << "stopped while it checked, it deleted nothing";
    CloseHandle(sweep_thread);
    CloseHandle(sweep_reached_entry);
    CloseHandle(sweep_may_go_on);
}

}  // namespace
