// The clean-up and the console control handler, called directly (Wine sends
// no console events to a program started from a pipe), with their pauses,
// deletions and handle closes counted through the clean-up's seams. Children
// and programs that hold files are input_waiter processes.
#include <gtest/gtest.h>

#include <atomic>
#include <cwchar>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child/child.h"
#include "child/child_hooks.h"
#include "pathspec/pathspec.h"
#include "payload/payload.h"
#include "payload/payload_hooks.h"
#include "target/target.h"
#include "target/target_hooks.h"
#include "support/run_program.h"
#include "target_directory_support.h"
#include "test_paths.h"

namespace {

constexpr DWORD deletion_pause = 100;

// What the clean-up did, from whichever thread it ran on.
struct observations {
    std::mutex lock;
    int deletions = 0;
    std::vector<DWORD> pauses;
    std::vector<HANDLE> closed;
    int failed_closes = 0;
    std::vector<std::wstring> deleted;  // the directory each deletion attempt was given
};
observations observed;

// Set when the unpacking parks for good.
HANDLE parked_event = nullptr;

void reset_observations() {
    std::lock_guard<std::mutex> hold(observed.lock);
    observed.deletions = 0;
    observed.pauses.clear();
    observed.closed.clear();
    observed.failed_closes = 0;
    observed.deleted.clear();
}

// The target directory of the running test, as the clean-up was given it.
std::wstring target_path;

// The unpacking's park, made visible.
void signal_parked() {
    SetEvent(parked_event);
    Sleep(INFINITE);
}

// The clean-up deletes only once the unpacking has begun: unpacking a payload
// without entries marks that and creates nothing.
void begin_unpacking() {
    static const byte_string nothing = attached_data_of({});
    set_attached_data(nothing.data(), nothing.size());
    open_payload_reader();
    unpack_entries(L"unused", nullptr);
}

// What a run does to clean up once its child is no longer wanted, after a
// failure or once it has ended: the child stopped, then the folder removed.
void clean_up() {
    stop_child();
    remove_run_folder();
}

// Pauses are counted, not waited.
void counted_sleep(DWORD milliseconds) {
    std::lock_guard<std::mutex> hold(observed.lock);
    observed.pauses.push_back(milliseconds);
}

// Pauses are counted and waited, so that an unpacking still running gets the
// time to close its file.
void counted_real_sleep(DWORD milliseconds) {
    counted_sleep(milliseconds);
    Sleep(milliseconds);
}

void counted_delete_tree(const wchar_t* directory) {
    {
        std::lock_guard<std::mutex> hold(observed.lock);
        ++observed.deletions;
        observed.deleted.push_back(directory);
    }
    system_target_hooks.delete_tree(directory);
}

BOOL observed_close_handle(HANDLE handle) {
    const BOOL closed = system_child_hooks.close_handle(handle);
    std::lock_guard<std::mutex> hold(observed.lock);
    observed.closed.push_back(handle);
    observed.failed_closes += closed ? 0 : 1;
    return closed;
}

// An input_waiter process: it ends with its exit code once its standard
// input ends.
struct waiter {
    HANDLE process = nullptr;
    HANDLE input = nullptr;  // the write end of its standard input
};

// Starts input_waiter with the arguments and waits until it has written
// "ready". Fails the test and returns an empty waiter when it cannot.
waiter start_waiter(const std::wstring& arguments) {
    const piped_program started =
        start_piped(L"\"" + std::wstring(test_binary_directory) + L"\\input_waiter.exe\" " + arguments);
    if (started.process != nullptr) {
        EXPECT_EQ(started.first_line, "ready\r\n");
    }
    return {started.process, started.input};
}

void end_input(waiter& w) {
    if (w.input != nullptr) {
        CloseHandle(w.input);
        w.input = nullptr;
    }
}

// Ends the waiter's input, waits for it to end and returns its exit code.
DWORD finish(waiter& w) {
    end_input(w);
    WaitForSingleObject(w.process, INFINITE);
    DWORD exit_code = 0;
    EXPECT_TRUE(GetExitCodeProcess(w.process, &exit_code));
    CloseHandle(w.process);
    w.process = nullptr;
    return exit_code;
}

// Publishes a handle of the waiter's process as the child's, as the launch
// does with the handle it got from CreateProcessW, and returns that handle.
HANDLE publish_as_child(const waiter& w) {
    HANDLE given = nullptr;
    EXPECT_TRUE(DuplicateHandle(GetCurrentProcess(), w.process, GetCurrentProcess(), &given, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    publish_child_process(given);
    return given;
}

// Each test owns T, the target directory, holding one file.
class cleanup_test : public testing::Test {
protected:
    void SetUp() override {
        target = fresh_test_directory();
        target_path = target;
        set_removed_folder(target.c_str());
        make_target();
        reset_observations();
        if (parked_event == nullptr) {
            parked_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        }
        current_target_hooks.park = signal_parked;
        current_target_hooks.sleep = counted_sleep;
        current_target_hooks.delete_tree = counted_delete_tree;
        current_child_hooks.close_handle = observed_close_handle;
    }

    void TearDown() override {
        leave_interruptions_to_child(false);
        current_child_hooks = system_child_hooks;
        current_target_hooks = system_target_hooks;
        current_unpack_hooks = system_unpack_hooks;
        remove_tree(target);
    }

    void make_target() {
        ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
        write_whole_file(file_in_target(), {'x'});
    }

    std::wstring file_in_target() const { return target + L"\\held.dat"; }

    std::wstring target;
};

// ---------------------------------------------------------------------------
// Deletion

std::string deletion_report() {
    std::lock_guard<std::mutex> hold(observed.lock);
    bool all_pauses_100 = true;
    for (const DWORD pause : observed.pauses) {
        all_pauses_100 = all_pauses_100 && pause == deletion_pause;
    }
    return "deletions " + std::to_string(observed.deletions) + ", pauses " + std::to_string(observed.pauses.size()) +
           (all_pauses_100 ? " of 100 ms" : " not all of 100 ms") + ", closes " +
           std::to_string(observed.closed.size()) + ", directory " +
           (directory_exists(target_path) ? "kept" : "gone") + "\n";
}

enum class directory_state { with_a_file, absent, with_a_file_held_open_elsewhere };

struct deletion_case {
    const char* what;
    bool unpacking_begun;
    directory_state state;
    const char* report;
};

const deletion_case deletion_cases[] = {
    {"unpacking not begun, no child", false, directory_state::with_a_file,
     "deletions 0, pauses 0 of 100 ms, closes 0, directory kept\n"},
    {"unpacking begun", true, directory_state::with_a_file, "deletions 1, pauses 0 of 100 ms, closes 0, directory gone\n"},
    {"unpacking begun, directory already gone", true, directory_state::absent,
     "deletions 1, pauses 0 of 100 ms, closes 0, directory gone\n"},
    {"unpacking begun, a file held open by another process", true, directory_state::with_a_file_held_open_elsewhere,
     "deletions 21, pauses 20 of 100 ms, closes 0, directory kept\n"},
};

TEST_F(cleanup_test, deletes_the_target_directory_once_unpacking_began_with_up_to_21_attempts_and_says_nothing) {
    for (const deletion_case& c : deletion_cases) {
        SCOPED_TRACE(c.what);
        // The unpacking never goes back to not begun, so each case has a
        // process of its own.
        expect_report_in_fresh_process(
            [this, &c] {
                if (c.unpacking_begun) {
                    begin_unpacking();
                }
                waiter holder;
                if (c.state == directory_state::absent) {
                    remove_tree(target);
                } else if (c.state == directory_state::with_a_file_held_open_elsewhere) {
                    holder = start_waiter(L"0 \"" + file_in_target() + L"\"");
                }
                clean_up();
                const std::string report = deletion_report();
                if (holder.process != nullptr) {
                    finish(holder);
                }
                return report;
            },
            c.report);
    }
}

// A program still running from the directory keeps every file of it: nothing
// is deleted while one file is open or one module loaded, and everything goes
// once they are free.
TEST_F(cleanup_test, a_file_in_use_keeps_the_whole_directory_until_it_is_free) {
    ASSERT_TRUE(CreateDirectoryW((target + L"\\sub").c_str(), nullptr));
    write_whole_file(target + L"\\sub\\other.txt", {'o'});
    const std::wstring module = target + L"\\sub\\module.dll";
    ASSERT_TRUE(CopyFileW((std::wstring(test_binary_directory) + L"\\apps\\probe\\probe_output.dll").c_str(),
                          module.c_str(), FALSE));
    const std::vector<std::wstring> everything = {file_in_target(), target + L"\\sub\\other.txt", module};
    for (const std::wstring& held : {file_in_target(), module}) {
        SCOPED_TRACE(narrow(held));
        waiter holder = start_waiter(L"0 \"" + held + L"\"");
        ASSERT_NE(holder.process, nullptr);
        delete_directory_tree(target.c_str());
        for (const std::wstring& file : everything) {
            EXPECT_TRUE(file_exists(file)) << narrow(file) << " deleted while " << narrow(held) << " was in use";
        }
        finish(holder);
    }
    delete_directory_tree(target.c_str());
    EXPECT_FALSE(directory_exists(target));
}

TEST_F(cleanup_test, every_deletion_attempt_is_given_the_target_directory) {
    begin_unpacking();
    waiter holder = start_waiter(L"0 \"" + file_in_target() + L"\"");
    clean_up();
    finish(holder);
    ASSERT_EQ(observed.deleted.size(), 21u);
    for (const std::wstring& directory : observed.deleted) {
        EXPECT_EQ(directory, target);
    }
}

// ---------------------------------------------------------------------------
// The console control handler

TEST_F(cleanup_test, the_handler_cleans_up_for_events_0_1_2_5_6_only_and_always_returns_false) {
    begin_unpacking();
    const std::pair<DWORD, bool> events[] = {
        {CTRL_C_EVENT, true},        {CTRL_BREAK_EVENT, true},    {CTRL_CLOSE_EVENT, true}, {3, false},
        {4, false},                  {CTRL_LOGOFF_EVENT, true},   {CTRL_SHUTDOWN_EVENT, true},
        {7, false},                  {8, false},                  {0xFFFFFFFF, false},
    };
    for (const auto& [event, cleans_up] : events) {
        SCOPED_TRACE(testing::Message() << "event " << event);
        if (!directory_exists(target)) {
            make_target();
        }
        reset_observations();
        EXPECT_EQ(console_control_handler(event), FALSE);
        EXPECT_EQ(directory_exists(target), !cleans_up);
        EXPECT_EQ(observed.deletions, cleans_up ? 1 : 0);
        EXPECT_TRUE(observed.closed.empty()) << "no child, so no handle to touch";
    }
}

// ---------------------------------------------------------------------------
// The child

struct child_case {
    const char* what;
    bool ends_first;
    DWORD grace_period;
    DWORD exit_code;
};

const child_case child_cases[] = {
    // With no time limit, only a child that ends by itself lets the handler on.
    {"the child ends within the grace period", true, INFINITE, 7},
    {"the child ignores the event", false, 0, 0},
};

TEST_F(cleanup_test, the_handler_terminates_a_child_with_exit_code_0_only_after_the_grace_period) {
    begin_unpacking();
    for (const child_case& c : child_cases) {
        SCOPED_TRACE(c.what);
        if (!directory_exists(target)) {
            make_target();
        }
        reset_observations();
        current_child_hooks.grace_period = c.grace_period;
        waiter child = start_waiter(L"7");
        ASSERT_NE(child.process, nullptr);
        const HANDLE given = publish_as_child(child);
        if (c.ends_first) {
            end_input(child);
        }

        EXPECT_EQ(console_control_handler(CTRL_C_EVENT), FALSE);
        EXPECT_FALSE(directory_exists(target));
        WaitForSingleObject(child.process, INFINITE);
        // The launch's own road after the wait: the handler has closed the
        // handle it could reach, the main thread closes its own.
        EXPECT_EQ(wait_for_child_process(), c.exit_code);
        EXPECT_EQ(finish(child), c.exit_code);
        ASSERT_EQ(observed.closed.size(), 2u);
        EXPECT_NE(observed.closed[0], given) << "the handler closes the handle it took, not the main thread's";
        EXPECT_EQ(observed.closed[1], given);
        EXPECT_EQ(observed.failed_closes, 0);
    }
}

// In a command-line program Ctrl+C and Ctrl+Break are the application's:
// while its child runs, the handler lets them pass and touches nothing. A
// close still stops the child and cleans up, and so do Ctrl+C and
// Ctrl+Break once no child is left.
TEST_F(cleanup_test, in_a_console_program_ctrl_c_and_ctrl_break_are_left_to_a_running_child) {
    begin_unpacking();
    leave_interruptions_to_child(true);
    current_child_hooks.grace_period = 0;
    waiter child = start_waiter(L"7");
    ASSERT_NE(child.process, nullptr);
    const HANDLE given = publish_as_child(child);
    for (const DWORD event : {CTRL_C_EVENT, CTRL_BREAK_EVENT}) {
        SCOPED_TRACE(testing::Message() << "event " << event);
        EXPECT_EQ(console_control_handler(event), TRUE);
        EXPECT_TRUE(directory_exists(target));
        EXPECT_EQ(observed.deletions, 0);
        EXPECT_TRUE(observed.closed.empty());
        EXPECT_EQ(WaitForSingleObject(child.process, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the child runs on";
    }
    EXPECT_EQ(console_control_handler(CTRL_CLOSE_EVENT), FALSE);
    EXPECT_FALSE(directory_exists(target));
    EXPECT_EQ(wait_for_child_process(), 0u) << "terminated by the close's clean-up";
    EXPECT_EQ(finish(child), 0u);
    ASSERT_EQ(observed.closed.size(), 2u);
    EXPECT_EQ(observed.closed[1], given);

    make_target();
    reset_observations();
    EXPECT_EQ(console_control_handler(CTRL_C_EVENT), FALSE);
    EXPECT_FALSE(directory_exists(target));
    EXPECT_EQ(observed.deletions, 1);
}

TEST_F(cleanup_test, a_cleanup_after_the_wait_finds_no_handle) {
    waiter child = start_waiter(L"3");
    ASSERT_NE(child.process, nullptr);
    publish_as_child(child);
    end_input(child);
    EXPECT_EQ(wait_for_child_process(), 3u);
    EXPECT_EQ(observed.closed.size(), 2u);
    clean_up();
    EXPECT_EQ(observed.closed.size(), 2u);
    EXPECT_EQ(observed.failed_closes, 0);
    finish(child);
}

// The handler's clean-up against the main thread's wait and close, with the
// child ending, and the handler arriving, at random moments.
TEST_F(cleanup_test, stress_the_handler_racing_the_wait_closes_each_handle_once_and_reads_the_true_exit_code) {
    constexpr int rounds = 64;
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> spin(0, 200000);
    const DWORD grace_periods[] = {0, 1, INFINITE};
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        reset_observations();
        current_child_hooks.grace_period = grace_periods[round % 3];
        waiter child = start_waiter(L"7");
        ASSERT_NE(child.process, nullptr);
        const HANDLE given = publish_as_child(child);

        const int handler_spin = spin(random);
        const int ender_spin = spin(random);
        std::atomic<BOOL> handled{TRUE};
        std::thread handler([&] {
            for (volatile int i = 0; i < handler_spin; ++i) {
            }
            handled = console_control_handler(CTRL_C_EVENT);
        });
        std::thread ender([&] {
            for (volatile int i = 0; i < ender_spin; ++i) {
            }
            end_input(child);
        });
        const std::uint32_t exit_code = wait_for_child_process();
        handler.join();
        ender.join();

        EXPECT_EQ(handled.load(), FALSE);
        EXPECT_EQ(finish(child), exit_code) << "the exit code read through a handle still open";
        std::lock_guard<std::mutex> hold(observed.lock);
        ASSERT_EQ(observed.closed.size(), 2u);
        EXPECT_NE(observed.closed[0], observed.closed[1]);
        EXPECT_TRUE(observed.closed[0] == given || observed.closed[1] == given);
        EXPECT_EQ(observed.failed_closes, 0);
    }
}

// ---------------------------------------------------------------------------
// The unpacking against an interruption's clean-up

std::vector<entry_record> application_records() {
    std::vector<entry_record> records = {{u"m.dll", noise(5000, 1)}};
    for (int i = 0; i < 48; ++i) {
        const std::string name = "dir" + std::to_string(i % 8) + "\\sub" + std::to_string(i % 3) + "\\file" +
                                 std::to_string(i) + ".bin";
        records.push_back({std::u16string(name.begin(), name.end()), noise(1000 + 9000 * (i % 9), i)});
    }
    return records;
}

enum class unpacking_end { running, finished, parked };
std::atomic<unpacking_end> unpacking{unpacking_end::running};
HANDLE unpacking_stopped = nullptr;

// Unpacks into the target directory on a thread of its own, which the
// unpacking leaves either by finishing or by parking for good.
void start_unpacking(const byte_string& attached_bytes) {
    set_attached_data(attached_bytes.data(), attached_bytes.size());
    open_payload_reader();
    unpacking_stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread([] {
        unpack_entries(target_path.c_str(), nullptr);
        unpacking = unpacking_end::finished;
        SetEvent(unpacking_stopped);
    }).detach();
}

std::string wait_for_unpacking() {
    const HANDLE ends[] = {unpacking_stopped, parked_event};
    WaitForMultipleObjects(2, ends, FALSE, INFINITE);
    if (WaitForSingleObject(parked_event, 0) == WAIT_OBJECT_0) {
        unpacking = unpacking_end::parked;
    }
    return unpacking == unpacking_end::parked ? "parked" : "finished";
}

TEST_F(cleanup_test, an_interruption_before_unpacking_parks_it_before_it_creates_anything) {
    remove_tree(target);
    expect_report_in_fresh_process(
        [] {
            // Never freed, as a launcher's image is not: a parked unpacking
            // leaves its decoding threads reading it until the process ends.
            const byte_string& attached_bytes = *new byte_string(attached_data_of(application_records()));
            console_control_handler(CTRL_C_EVENT);
            start_unpacking(attached_bytes);
            const std::string how = wait_for_unpacking();
            return "unpacking " + how + ", deletions " + std::to_string(observed.deletions) + ", directory " +
                   (directory_exists(target_path) ? "created" : "absent") + "\n";
        },
        "unpacking parked, deletions 0, directory absent\n");
}

// The thread that runs the interruption's clean-up in the test below.
std::thread interruption;

// The first write into big.bin starts the interruption, whose clean-up then
// waits for this write to end.
BOOL interrupting_write_file(HANDLE file, const void* data, DWORD count, DWORD* written) {
    const std::wstring path = final_path_of(file);
    if (!interruption.joinable() && path.size() > 8 && path.compare(path.size() - 8, 8, L"\\big.bin") == 0) {
        interruption = std::thread([] { console_control_handler(CTRL_C_EVENT); });
        Sleep(200);
    }
    return system_unpack_hooks.write_file(file, data, count, written);
}

TEST_F(cleanup_test, an_interruption_while_a_file_of_the_other_part_is_open_closes_it_before_the_deletion) {
    remove_tree(target);
    expect_report_in_fresh_process(
        [] {
            current_target_hooks.sleep = counted_real_sleep;
            current_unpack_hooks.write_file = interrupting_write_file;
            // big.bin takes several turns of the first part; the second part's
            // next turn creates c, which the interruption has stopped by then.
            // Never freed: the decoding threads may read it until the process ends.
            const byte_string& attached_bytes = *new byte_string(
                attached_data_in_parts({{u"m.dll", {'M', 'Z'}}, {u"a\\big.bin", noise(3 << 20, 3)}},
                                       {{u"b\\x.bin", {'x'}}, {u"c\\y.bin", {'y'}}}));
            start_unpacking(attached_bytes);
            const std::string how = wait_for_unpacking();
            interruption.join();
            return "unpacking " + how + ", directory " + (directory_exists(target_path) ? "left behind" : "gone") +
                   "\n";
        },
        "unpacking parked, directory gone\n");
}

// The application as one part, and in two, whose unpacking takes turns with
// a file of each part open at once.
byte_string application_in_layout(bool two_parts) {
    const std::vector<entry_record> records = application_records();
    if (!two_parts) {
        return attached_data_of(records);
    }
    const auto middle = records.begin() + static_cast<std::ptrdiff_t>(records.size() / 2);
    return attached_data_in_parts({records.begin(), middle}, {middle, records.end()});
}

TEST_F(cleanup_test, stress_an_interruption_during_unpacking_leaves_nothing_behind) {
    remove_tree(target);
    constexpr int rounds = 16;
    for (const bool two_parts : {false, true}) {
        for (int round = 0; round < rounds; ++round) {
            SCOPED_TRACE(testing::Message() << (two_parts ? "two parts" : "one part") << ", round " << round);
            // Once a handler has run, this process unpacks no more: a process
            // for each round.
            expect_report_in_fresh_process(
                [round, two_parts] {
                    current_target_hooks.sleep = counted_real_sleep;
                    // Never freed, as a launcher's image is not: a parked
                    // unpacking leaves its decoding threads reading it until
                    // the process ends.
                    const byte_string& attached_bytes = *new byte_string(application_in_layout(two_parts));
                    start_unpacking(attached_bytes);
                    Sleep(static_cast<DWORD>(round * 3));  // a different moment in each round
                    console_control_handler(CTRL_C_EVENT);
                    wait_for_unpacking();
                    return std::string("directory ") + (directory_exists(target_path) ? "left behind" : "gone") +
                           "\n";
                },
                "directory gone\n");
        }
    }
}

}  // namespace
