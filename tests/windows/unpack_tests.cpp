// The entry loop run in process over attached data made by the tests, with
// the directory creation and file writes watched through their seams.
#include <io.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "payload/decode_ahead.h"
#include "payload/payload.h"
#include "payload/payload_hooks.h"
#include "support/run_program.h"
#include "target/target.h"
#include "target/target_hooks.h"
#include "target_directory_support.h"

namespace {

// The values double as indexes into the texts of operator<< below, so the order here and there
// must stay the same.
enum class outcome { created, already_exists, failed };

// One call that reached the directory hook and how the system answered it. Tests compare whole
// lists of these, so the order of the calls counts as much as their paths.
struct directory_call {
    std::wstring path;
    outcome result;

    bool operator==(const directory_call& other) const { return path == other.path && result == other.result; }
};

// GoogleTest finds this operator when a comparison of call lists fails and prints the calls as
// readable lines instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const directory_call& call) {
    const char* const results[] = {"created", "already exists", "failed"};
    return out << narrow(call.path) << ": " << results[static_cast<int>(call.result)];
}

// Both lists stand at namespace scope because the hooks are plain functions and have no test
// object to write to. SetUp empties them, and a test that unpacks several times empties them again
// before each round whose calls it compares.
std::vector<directory_call> directory_calls;
std::vector<DWORD> write_counts;

// Does the real creation and notes its result. The error code is read straight after the call and
// set again at the end, because growing the list may allocate and change it, while the caller
// still has to tell an existing directory from a missing parent.
BOOL watched_create_directory(const wchar_t* path, SECURITY_ATTRIBUTES* security) {
    const BOOL created = system_target_hooks.create_directory(path, security);
    const DWORD error = GetLastError();
    // Whatever error is not ERROR_ALREADY_EXISTS counts as failed; in these tests that is usually
    // a parent that does not exist yet.
    directory_calls.push_back({path, created ? outcome::created
                                     : error == ERROR_ALREADY_EXISTS ? outcome::already_exists
                                                                     : outcome::failed});
    SetLastError(error);
    return created;
}

// Notes the size asked for, before the write, so a write that then fails would be in the list too.
BOOL watched_write_file(HANDLE file, const void* data, DWORD count, DWORD* written) {
    write_counts.push_back(count);
    return system_unpack_hooks.write_file(file, data, count, written);
}

// Stands in for a full disk: nothing is written, and the last error is 112, the number the message
// of the failing-write test must show.
BOOL failing_write_file(HANDLE, const void*, DWORD, DWORD*) {
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}

// A handle of the test's own to each decoding thread the unpacking started,
// which stays valid after the unpacking has closed its own.
std::vector<HANDLE> decoding_threads;

// Starts the real thread and keeps a second handle to it. A thread that could not be started adds
// nothing, so the length of decoding_threads is the number of threads that ran.
HANDLE watched_create_thread(LPTHREAD_START_ROUTINE start, void* parameter) {
    const HANDLE thread = system_decode_ahead_hooks.create_thread(start, parameter);
    HANDLE own = nullptr;
    if (thread != nullptr) {
        // SYNCHRONIZE is the one right that waiting on the thread needs.
        EXPECT_TRUE(DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &own, SYNCHRONIZE, FALSE, 0));
        decoding_threads.push_back(own);
    }
    return thread;
}

// Closing these handles does not touch the threads themselves. TearDown calls this, and so does a
// test that counts threads anew for every stream.
void forget_decoding_threads() {
    for (const HANDLE thread : decoding_threads) {
        CloseHandle(thread);
    }
    decoding_threads.clear();
}

// The wait has a timeout of zero, so this looks without waiting: a thread still running at this
// moment is not counted. That lets a test tell a thread that ended before the unpacking returned
// from one that ends a little later.
std::size_t ended_decoding_threads() {
    return static_cast<std::size_t>(std::count_if(decoding_threads.begin(), decoding_threads.end(), [](HANDLE thread) {
        return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
    }));
}

// Each test unpacks into T, a directory that does not exist yet inside one
// that does; a test that needs several names them T0, T1 and so on, since
// the created-directory list remembers every directory for the whole process.
class unpack_test : public testing::Test {
protected:
    // The root is created before the hooks go in, so its creation never shows up in
    // directory_calls. T is named here but not created.
    void SetUp() override {
        root = fresh_test_directory();
        ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
        use_target(L"T");
        directory_calls.clear();
        write_counts.clear();
        current_target_hooks.create_directory = watched_create_directory;
        current_unpack_hooks.write_file = watched_write_file;
        // Thread creation is watched, while the ring still comes from the system's own allocation.
        current_decode_ahead_hooks = {watched_create_thread, system_decode_ahead_hooks.allocate_ring};
    }

    // The reader is closed here, while attached_bytes still exists: the member is destroyed after
    // TearDown, and the reader reads from it in place. The tree goes last, when the reader is
    // closed and the hooks are the system's again.
    void TearDown() override {
        current_unpack_hooks = system_unpack_hooks;
        current_target_hooks = system_target_hooks;
        current_decode_ahead_hooks = system_decode_ahead_hooks;
        close_payload_reader();
        forget_decoding_threads();
        remove_tree(root);
    }

    // The unpacking started count decoding threads, and each has ended.
    static void expect_decoding_threads_ended(std::size_t count) {
        // Two separate claims: the expected number of threads was started, and none of those is
        // still running.
        EXPECT_EQ(decoding_threads.size(), count);
        EXPECT_EQ(ended_decoding_threads(), decoding_threads.size());
    }

    // Sets the path and creates nothing, so the next unpacking meets a directory that is not there
    // yet.
    void use_target(const std::wstring& name) { target = root + L"\\" + name; }

    // The reader reads the attached data in place, so the test keeps it.
    void open_reader_over(const std::vector<entry_record>& records, const frame_options& options = {}) {
        attached_bytes = attached_data_of(records, options);
        set_attached_data(attached_bytes.data(), attached_bytes.size());
        open_payload_reader();
    }

    // The usual way through: build the attached data, open the reader over it, then run the entry
    // loop. The loop needs the open reader, and it returns after the terminator or ends the
    // process on an error.
    void unpack(const std::vector<entry_record>& records, const std::wstring& directory) {
        open_reader_over(records);
        unpack_entries(directory.c_str(), nullptr);
    }

    // "" stands for T itself.
    std::wstring in_target(const std::wstring& relative) const {
        // Joining an empty name would give a trailing backslash, and the path would no longer
        // equal the one the hook noted for T.
        return relative.empty() ? target : target + L"\\" + relative;
    }

    std::wstring root;
    std::wstring target;
    byte_string attached_bytes;
};

byte_string text_bytes(const std::string& text) {
    return byte_string(text.begin(), text.end());
}

// ---------------------------------------------------------------------------
// Directories

struct directory_case {
    // Shown with a failure, to tell the cases of the loop apart.
    const char* what;
    std::vector<std::u16string> names;
    // The complete list of expected calls in order; a directory missing from it must have been
    // answered from the created-directory list.
    std::vector<std::pair<std::wstring, outcome>> calls;  // paths relative to T
};

// In the first case a\b fails for want of a, and a fails for want of T; then T, a and a\b are
// created on the way back down. The second entry needs a, which is known by now, so it adds no
// call. In the last case DATA is not found in the list, the file system says it exists, and from
// then on both spellings are known, so the third and fourth entries add none.
const directory_case directory_cases[] = {
    {"nested entry with nothing created, then a sibling in a known directory",
     {u"a\\b\\x.dat", u"a\\y.dat"},
     {{L"a\\b", outcome::failed},
      {L"a", outcome::failed},
      {L"", outcome::created},
      {L"a", outcome::created},
      {L"a\\b", outcome::created}}},
    {"main module directly in T creates T",
     {u"m.dll", u"lib\\d.bin", u"lib\\e.bin"},
     {{L"", outcome::created}, {L"lib", outcome::created}}},
    {"a name differing only in letter case is another list entry",
     {u"data\\x.txt", u"DATA\\y.txt", u"DATA\\z.txt", u"data\\w.txt"},
     {{L"data", outcome::failed},
      {L"", outcome::created},
      {L"data", outcome::created},
      {L"DATA", outcome::already_exists}}},
};

TEST_F(unpack_test, directories_are_created_nearest_first_and_each_only_once) {
    for (std::size_t i = 0; i < std::size(directory_cases); ++i) {
        const directory_case& c = directory_cases[i];
        SCOPED_TRACE(c.what);
        use_target(L"T" + std::to_wstring(i));
        directory_calls.clear();
        std::vector<entry_record> records;
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            // Every record gets a different text, so content that ended up in another record's
            // file would be noticed.
            records.push_back({c.names[i], text_bytes("content " + std::to_string(i))});
        }
        unpack(records, target);

        std::vector<directory_call> expected;
        for (const auto& [relative, result] : c.calls) {
            expected.push_back({in_target(relative), result});
        }
        EXPECT_EQ(directory_calls, expected);
        for (const entry_record& record : records) {
            // Widens the name one code unit at a time, which loses nothing because wchar_t is a
            // UTF-16 code unit on Windows.
            const std::wstring path = in_target(std::wstring(record.name.begin(), record.name.end()));
            EXPECT_EQ(read_whole_file(path), record.content) << narrow(path);
        }
    }
}

TEST_F(unpack_test, known_directories_bare_drives_and_paths_without_parent_need_no_system_call) {
    wchar_t home[path_capacity];
    ASSERT_TRUE(expand_path_spec(home, L"{HOME}", path_capacity));
    EXPECT_TRUE(create_directory_cached(home)) << "the home directory is the list's first entry";
    EXPECT_TRUE(create_directory_cached(L"C:"));
    EXPECT_TRUE(create_directory_cached(L"Q:")) << "a bare drive counts as existing without a look";
    // Here the part before the last backslash is empty, and in the next call there is no backslash
    // at all; neither leaves a directory to create.
    create_parent_directories(L"\\only.dat");
    create_parent_directories(L"only.dat");
    create_parent_directories((std::wstring(home) + L"\\in_home.dat").c_str());
    EXPECT_EQ(directory_calls, std::vector<directory_call>{});
}

// The parent does not exist, so the creation fails both times. Two noted calls show that the
// second request went to the system again and was not answered from the list; they also show that
// create_directory_cached does not try the parents itself.
TEST_F(unpack_test, a_failed_creation_is_not_remembered) {
    const std::wstring missing_parent = in_target(L"missing\\child");
    EXPECT_FALSE(create_directory_cached(missing_parent.c_str()));
    EXPECT_FALSE(create_directory_cached(missing_parent.c_str()));
    EXPECT_EQ(directory_calls.size(), 2u);
}

TEST_F(unpack_test, a_directory_component_that_is_a_file_fails_the_open_with_the_full_path) {
    ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
    // CreateDirectoryW reports ERROR_ALREADY_EXISTS for a file of that name too, so the creation
    // of a looks like success and the trouble first shows when a\x.dat is opened.
    write_whole_file(in_target(L"a"), text_bytes("a file where a directory should be"));
    const std::vector<entry_record> records = {{u"a\\x.dat", text_bytes("x")}};
    EXPECT_EXIT(unpack(records, target), testing::ExitedWithCode(exit_status_failure),
                testing::Eq("Error, failed to open '" + narrow(in_target(L"a\\x.dat")) + "' for writing.\n"));
}

TEST_F(unpack_test, a_name_that_would_leave_the_target_directory_stops_before_anything_is_written_for_it) {
    for (const corrupt_case& c : make_unsafe_name_cases()) {
        SCOPED_TRACE(c.name);
        // The block runs in a child process that uses the same test directory, so the checks after
        // it can look at what the child left on disk. Standard output is joined to standard error
        // to make any stray output break the exact match.
        EXPECT_EXIT(
            {
                _dup2(_fileno(stderr), _fileno(stdout));
                set_attached_data(c.attached.data(), c.attached.size());
                open_payload_reader();
                unpack_entries(target.c_str(), nullptr);
            },
            testing::ExitedWithCode(exit_status_failure), testing::Eq(std::string(message_decode_failed) + "\n"));
        // The first record came out; the second went nowhere, in T or above.
        EXPECT_EQ(directory_names(target), std::vector<std::wstring>{L"m.dll"});
        // A name that climbed out of T would leave a second entry here.
        EXPECT_EQ(directory_names(root), std::vector<std::wstring>{L"T"});
    }
}

TEST_F(unpack_test, beyond_1024_directories_are_created_but_not_remembered) {
    // The list is full for good afterwards, so this runs in a process of its own.
    expect_report_in_fresh_process(
        [this] {
            // The list: the home directory, T and the first 1022 of these.
            create_directory_cached(target.c_str());
            // Home and T take two of the 1024 places, which leaves 1022 for d0 to d1021. The
            // directories d1022 to d1029 are created when the list is already full.
            for (int i = 0; i < 1030; ++i) {
                create_directory_cached(in_target(L"d" + std::to_wstring(i)).c_str());
            }
            std::string report = "d1029 exists: " + std::to_string(directory_exists(in_target(L"d1029"))) + "\n";
            // The last remembered name is followed by the first one that is not. That one is asked
            // for twice, to show that a repeated request does not get it into the list either.
            for (const wchar_t* name : {L"d1021", L"d1022", L"d1022"}) {
                directory_calls.clear();
                // For d1022 the system answers that it already exists, which counts as success:
                // the result is true, at the cost of one call.
                const bool exists = create_directory_cached(in_target(name).c_str());
                report += narrow(name) + ": " + std::to_string(exists) + " after " +
                          std::to_string(directory_calls.size()) + " calls\n";
            }
            return report;
        },
        "d1029 exists: 1\n"
        "d1021: 1 after 0 calls\n"
        "d1022: 1 after 1 calls\n"
        "d1022: 1 after 1 calls\n");
}

// ---------------------------------------------------------------------------
// Contents

byte_string patterned_bytes(std::size_t size) {
    // The size is passed on as the second argument too, so that it varies from case to case along
    // with the length.
    return noise(size, static_cast<unsigned>(size));
}

// The 20 bytes are the size field's 8 and 12 for the name, which is six code units: the five of
// m.dll and one more.
TEST_F(unpack_test, contents_are_written_byte_exact_straight_from_the_decoded_chunks_one_write_for_each_they_span) {
    // The content of "m.dll" begins after its name and size field, 20 bytes
    // into the stream, which the decoding thread of a stream in one part
    // hands over in whole chunks.
    constexpr DWORD head = 20;
    // The chunk size depends on the number of parts, so it is asked for and not written out as a
    // number.
    constexpr DWORD chunk = decode_ahead_chunk_size(1);
    struct size_case {
        std::size_t size;
        std::vector<DWORD> writes;
    };
    // The first chunk has room for chunk - head bytes of content. One byte more needs a second
    // write of 1. With 2 * chunk bytes, the first two writes take chunk - head and chunk, and head
    // bytes are left for the third. An empty file is created without any write.
    const size_case cases[] = {
        {0, {}},
        {1, {1}},
        {chunk - head, {chunk - head}},
        {chunk - head + 1, {chunk - head, 1}},
        {2 * chunk, {chunk - head, chunk, head}},
    };
    for (const size_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size);
        // SetUp clears the list once for the test, but every size needs its own count.
        write_counts.clear();
        const std::wstring directory = in_target(L"size" + std::to_wstring(c.size));
        const byte_string content = patterned_bytes(c.size);
        unpack({{u"m.dll", content}}, directory);
        EXPECT_EQ(write_counts, c.writes);
        // Checked apart from the content because the empty case makes no write that would prove
        // the file was created.
        EXPECT_TRUE(file_exists(directory + L"\\m.dll"));
        EXPECT_EQ(read_whole_file(directory + L"\\m.dll"), content);
    }
}

TEST_F(unpack_test, a_stream_in_two_parts_is_written_from_each_part_s_smaller_chunks) {
    // b.bin's content begins 20 bytes into the second part's stream, as
    // m.dll's does in the first.
    constexpr DWORD head = 20;
    constexpr DWORD chunk = decode_ahead_chunk_size(2);
    // Three chunks' worth of content starting 20 bytes in touches four chunks: chunk - head,
    // chunk, chunk and head. The extra 2 in the expected list is the write of MZ from the first
    // part.
    const byte_string content = patterned_bytes(3 * chunk);
    attached_bytes = attached_data_in_parts({{u"m.dll", text_bytes("MZ")}}, {{u"b.bin", content}});
    set_attached_data(attached_bytes.data(), attached_bytes.size());
    open_payload_reader();
    unpack_entries(target.c_str(), nullptr);

    // The parts take turns, so only the sizes are compared, not their order.
    std::vector<DWORD> writes = write_counts;
    std::sort(writes.begin(), writes.end());
    std::vector<DWORD> expected = {2, chunk - head, chunk, chunk, head};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(writes, expected);
    EXPECT_EQ(read_whole_file(in_target(L"b.bin")), content);
}

TEST_F(unpack_test, an_existing_target_directory_keeps_its_other_files_and_same_names_are_replaced) {
    ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
    write_whole_file(in_target(L"keep.txt"), text_bytes("kept"));
    write_whole_file(in_target(L"m.dll"), text_bytes("an older and longer main module"));
    unpack({{u"m.dll", text_bytes("new")}}, target);
    // The creation of T is still tried once, since the list does not know it; the answer that it
    // exists is accepted and the unpacking goes on.
    EXPECT_EQ(directory_calls, (std::vector<directory_call>{{target, outcome::already_exists}}));
    EXPECT_EQ(directory_names(target), (std::vector<std::wstring>{L"keep.txt", L"m.dll"}));
    // The new content is shorter than the old, so a file opened without being emptied would show
    // the old text's tail.
    EXPECT_EQ(read_whole_file(in_target(L"m.dll")), text_bytes("new"));
    EXPECT_EQ(read_whole_file(in_target(L"keep.txt")), text_bytes("kept"));
}

TEST_F(unpack_test, a_frame_without_checksum_as_older_executables_carry_unpacks_whole) {
    open_reader_over({{u"m.dll", text_bytes("MZ")}, {u"lib\\x.dll", text_bytes("MZ too")}},
                     {payload_format::frame_window_log, false});
    // Makes sure the test data really is of the kind the test is about; with a checksum in the
    // frame, the rest would pass without showing anything.
    ASSERT_EQ(attached_bytes[payload_format::header_size + 4], payload_format::frame_header_descriptor_without_checksum);
    unpack_entries(target.c_str(), nullptr);
    EXPECT_EQ(read_whole_file(in_target(L"m.dll")), text_bytes("MZ"));
    EXPECT_EQ(read_whole_file(in_target(L"lib\\x.dll")), text_bytes("MZ too"));
    expect_decoding_threads_ended(1);
}

TEST_F(unpack_test, two_records_of_the_same_name_leave_the_second) {
    // The first content is the longer one, so a second write that did not replace the file whole
    // would leave some of it behind.
    unpack({{u"m.dll", text_bytes("first and longer")}, {u"m.dll", text_bytes("second")}}, target);
    EXPECT_EQ(read_whole_file(in_target(L"m.dll")), text_bytes("second"));
}

TEST_F(unpack_test, a_failing_write_stops_the_run_with_the_system_error) {
    const std::vector<entry_record> records = {{u"m.dll", text_bytes("content")}};
    // The hook is changed before the death test starts, and the child, which runs this test from
    // its beginning, changes it in the same way. The system's text for the error varies with the
    // language, so the pattern fixes the number 112 and accepts any words after it.
    current_unpack_hooks.write_file = failing_write_file;
    EXPECT_EXIT(unpack(records, target), testing::ExitedWithCode(exit_status_failure),
                testing::ContainsRegex("^Error, couldn't unpack file to target path\\. \\(\\[Error 112\\] .+\\)\n$"));
}

// ---------------------------------------------------------------------------
// The entry loop around the files

TEST_F(unpack_test, the_decoding_has_ended_after_the_terminator) {
    unpack({{u"m.dll", text_bytes("MZ")}, {u"lib\\x.dll", text_bytes("MZ")}}, target);
    // One frame makes one thread, and it must have ended by the time unpack_entries has returned,
    // since the check does not wait.
    expect_decoding_threads_ended(1);
}

// The file that each write went to, by its final path.
std::vector<std::wstring> written_paths;

// Takes the path while the file is open, as the handle is all that a write gets to know. It notes
// no sizes, so write_counts stays empty while this hook is in place.
BOOL naming_write_file(HANDLE file, const void* data, DWORD count, DWORD* written) {
    written_paths.push_back(final_path_of(file));
    return system_unpack_hooks.write_file(file, data, count, written);
}

// The backslash before the name is required, so that one.bin does not match a file called
// someone.bin. The size check comes first and keeps the last index from going below zero.
bool names_file(const std::wstring& path, const std::wstring& name) {
    return path.size() > name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0 &&
           path[path.size() - name.size() - 1] == L'\\';
}

// Whether a write to other comes between the first and the last write to
// file.
bool written_in_between(const std::vector<std::wstring>& paths, const std::wstring& file, const std::wstring& other) {
    const auto is_file = [&file](const std::wstring& path) { return names_file(path, file); };
    const auto first = std::find_if(paths.begin(), paths.end(), is_file);
    // The base of the reverse iterator is one past the last match, so first to last covers
    // everything from the first write to the last. For the writes one, two, one the range holds
    // all three and the answer is true; for one, one, two it ends before two and the answer is
    // false. Without any match, first is the end and last the beginning, and the comparison below
    // keeps any_of from getting a reversed range.
    const auto last = std::find_if(paths.rbegin(), paths.rend(), is_file).base();
    return first < last &&
           std::any_of(first, last, [&other](const std::wstring& path) { return names_file(path, other); });
}

TEST_F(unpack_test, a_stream_in_two_parts_is_written_whole_with_the_parts_taking_turns) {
    // Two files of 3 MiB, one in each part: written one part after the
    // other, neither would be written while the other is under way.
    const std::vector<entry_record> first = {{u"m.dll", text_bytes("MZ")}, {u"a\\one.bin", noise(3 << 20, 11)}};
    // The last file goes to folder a, which the first part uses as well, so both parts need the
    // same directory.
    const std::vector<entry_record> second = {{u"b\\two.bin", noise(3 << 20, 12)}, {u"a\\three.txt", text_bytes("3")}};
    attached_bytes = attached_data_in_parts(first, second);
    set_attached_data(attached_bytes.data(), attached_bytes.size());
    open_payload_reader();
    // SetUp does not empty this list, unlike those of the other hooks.
    written_paths.clear();
    current_unpack_hooks.write_file = naming_write_file;
    unpack_entries(target.c_str(), nullptr);

    for (const std::vector<entry_record>* part : {&first, &second}) {
        for (const entry_record& record : *part) {
            const std::wstring name(record.name.begin(), record.name.end());
            EXPECT_EQ(read_whole_file(in_target(name)), record.content) << narrow(name);
        }
    }
    expect_decoding_threads_ended(2);
    // Both directions are needed: one alone would also hold if one file were written whole during
    // a pause of the other.
    EXPECT_TRUE(written_in_between(written_paths, L"one.bin", L"two.bin"));
    EXPECT_TRUE(written_in_between(written_paths, L"two.bin", L"one.bin"));
}

TEST_F(unpack_test, a_part_longer_than_its_decoding_ring_is_written_whole_with_matches_across_the_ring_s_start) {
    // 40 MiB that repeat every 5 MiB, within a part's 16 MiB window: the
    // decoder starts over from its ring's start twice and, each time, copies
    // from bytes at the ring's end. A short first block moves every later
    // block's end off the chunks' bounds, so that a chunk is part filled
    // where the ring starts over.
    const byte_string pattern = noise(5 << 20, 21);
    byte_string content;
    for (int copy = 0; copy < 8; ++copy) {
        content.insert(content.end(), pattern.begin(), pattern.end());
        // The number after each copy, 0 to 7, makes the copies distinguishable: one copied from
        // the wrong place or left out would change the content. It also makes the real distance
        // between copies 5 MiB and one byte.
        content.push_back(static_cast<unsigned char>(copy));
    }
    attached_bytes = attached_data_in_parts({{u"m.dll", text_bytes("MZ")}}, {{u"big.bin", content}}, 1000);
    // A quarter is a little over 10 MiB. The pattern stored once takes about 5 MiB, whereas eight
    // stored copies would take 40.
    ASSERT_LT(attached_bytes.size(), content.size() / 4) << "the copies are matches, not stored bytes";
    set_attached_data(attached_bytes.data(), attached_bytes.size());
    open_payload_reader();
    unpack_entries(target.c_str(), nullptr);
    // Compared within EXPECT_TRUE, so a failure says that the contents differ without printing
    // them.
    EXPECT_TRUE(read_whole_file(in_target(L"big.bin")) == content);
}

// Which calls the refusing hooks refuse, bit n standing for the nth call of
// each (the parts ask in turn, the first part first), and how many came.
unsigned refused_threads = 0;
unsigned refused_rings = 0;
// The counters choose the bit to look at, so they must go back to zero before every unpacking.
unsigned thread_calls = 0;
unsigned ring_calls = 0;

// With refused_threads at 0b10, call 0 looks at bit 0 and goes through, and call 1 looks at bit 1
// and is refused. The counter moves on in both cases. A refused call does not reach
// watched_create_thread, so it adds nothing to decoding_threads.
HANDLE refusing_create_thread(LPTHREAD_START_ROUTINE start, void* parameter) {
    if ((refused_threads >> thread_calls++ & 1) != 0) {
        return nullptr;
    }
    return watched_create_thread(start, parameter);
}

// Works as the hook above, with a mask and a counter of its own, because the calls for rings are
// numbered separately from those for threads.
void* refusing_allocate_ring(std::size_t size) {
    if ((refused_rings >> ring_calls++ & 1) != 0) {
        return nullptr;
    }
    return system_decode_ahead_hooks.allocate_ring(size);
}

struct refusal_case {
    const char* what;
    unsigned threads;  // refused_threads
    unsigned rings;    // refused_rings
    // The decoding threads that run for each stream of the test below: one
    // frame as the packer writes it, one frame within a part's window (the
    // second part is looked for and absent), two frames.
    std::size_t running[3];
};

// In the last row, a stream in one ordinary frame asks once, is refused and gets no thread. With a
// part's window, the second request succeeds, so one thread runs even though it finds no second
// part. With two frames, the second part has its thread and the first is decoded on demand.
const refusal_case refusal_cases[] = {
    {"no thread for any part", 0b11, 0, {0, 0, 0}},
    {"no ring for any part", 0, 0b11, {0, 0, 0}},
    {"no thread for the second part", 0b10, 0, {1, 1, 1}},
    {"no ring for the first part", 0, 0b01, {0, 1, 1}},
};

TEST_F(unpack_test, a_part_whose_decoding_thread_or_ring_cannot_be_had_decodes_on_demand_and_is_written_whole) {
    // Files larger than a decoded buffer and than a decoding thread's chunk.
    const std::vector<entry_record> first = {
        {u"m.dll", text_bytes("MZ")}, {u"a\\one.bin", noise(300000, 31)}, {u"a\\one.txt", text_bytes("one")}};
    const std::vector<entry_record> second = {{u"b\\two.bin", noise(400000, 32)}, {u"two.txt", text_bytes("two")}};
    // The same records in the same order for all three streams, so one list serves to check the
    // files of each.
    std::vector<entry_record> all = first;
    all.insert(all.end(), second.begin(), second.end());
    const struct {
        const char* what;
        byte_string attached;
    } streams[] = {
        {"one frame", attached_data_of(all)},
        {"one frame within a part's window", attached_data_of(all, {payload_format::part_window_log, true})},
        {"two frames", attached_data_in_parts(first, second)},
    };
    current_decode_ahead_hooks = {refusing_create_thread, refusing_allocate_ring};
    for (std::size_t i = 0; i < std::size(refusal_cases); ++i) {
        const refusal_case& c = refusal_cases[i];
        for (std::size_t stream = 0; stream < std::size(streams); ++stream) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << streams[stream].what);
            refused_threads = c.threads;
            refused_rings = c.rings;
            // Bit 0 must mean the first request of this unpacking, not of the whole test.
            thread_calls = ring_calls = 0;
            // Drops the handles of the stream before, so that the count below is for this stream
            // alone.
            forget_decoding_threads();
            // Every combination unpacks into a directory of its own, T0_0 to T3_2, so no file of
            // an earlier round can pass for one of this round.
            use_target(L"T" + std::to_wstring(i) + L"_" + std::to_wstring(stream));
            attached_bytes = streams[stream].attached;
            set_attached_data(attached_bytes.data(), attached_bytes.size());
            open_payload_reader();
            unpack_entries(target.c_str(), nullptr);

            for (const entry_record& record : all) {
                const std::wstring name(record.name.begin(), record.name.end());
                EXPECT_EQ(read_whole_file(in_target(name)), record.content) << narrow(name);
            }
            expect_decoding_threads_ended(c.running[stream]);
        }
    }
}

TEST_F(unpack_test, child_mode_reads_the_first_name_only_and_creates_nothing) {
    open_reader_over({{u"m.dll", text_bytes("MZ!")}, {u"x.dat", text_bytes("x")}});
    wchar_t main_module_path[path_capacity];
    read_main_module_name(target.c_str(), main_module_path);
    EXPECT_STREQ(main_module_path, in_target(L"m.dll").c_str());
    unsigned char size_field[payload_format::size_field_bytes];
    // Reads on from where read_main_module_name stopped. The eight bytes are the length of MZ!, 3,
    // with the lowest byte first, which shows that nothing past the name was consumed.
    read_payload(size_field, sizeof(size_field));
    EXPECT_EQ(byte_string(std::begin(size_field), std::end(size_field)), (byte_string{3, 0, 0, 0, 0, 0, 0, 0}))
        << "the next bytes are the first record's size field";
    EXPECT_EQ(directory_calls, std::vector<directory_call>{});
    EXPECT_FALSE(directory_exists(target));
}

TEST_F(unpack_test, child_mode_without_any_entry_record_stops_with_the_decode_message) {
    // Without records the stream holds just its terminator, so there is no first name to read.
    open_reader_over({});
    EXPECT_EXIT(
        {
            _dup2(_fileno(stderr), _fileno(stdout));
            wchar_t main_module_path[path_capacity];
            read_main_module_name(target.c_str(), main_module_path);
        },
        testing::ExitedWithCode(exit_status_failure), testing::Eq(std::string(message_decode_failed) + "\n"));
}

TEST_F(unpack_test, entry_paths_fill_their_4096_code_units_and_stop_the_run_one_beyond) {
    const std::u16string name(1000, u'n');
    // target directory, "\" and the name make the entry path.
    for (const std::size_t length : {path_capacity - 2, path_capacity - 1, path_capacity}) {
        SCOPED_TRACE(testing::Message() << "entry path length " << length);
        const std::wstring directory = L"C:\\" + std::wstring(length - name.size() - 1 - 3, L'd');
        const std::wstring expected = directory + L"\\" + std::wstring(name.begin(), name.end());
        ASSERT_EQ(expected.size(), length);
        wchar_t main_module_path[path_capacity] = L"";
        open_reader_over({{name, text_bytes("MZ")}});
        // A path of 4095 code units and its terminating null fill the buffer exactly. At 4096
        // there is no room for the null, and the run ends with the limit status and no message.
        if (length < path_capacity) {
            read_main_module_name(directory.c_str(), main_module_path);
            EXPECT_EQ(std::wstring(main_module_path), expected);
        } else {
            EXPECT_EXIT(read_main_module_name(directory.c_str(), main_module_path),
                        testing::ExitedWithCode(exit_status_limit), testing::Eq(""));
        }
        // Every round opens a reader over its own data, so this one is closed before the next
        // length is tried.
        close_payload_reader();
    }
}

}  // namespace
