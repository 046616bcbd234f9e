// The packer's Windows host layer in process: opening only regular files,
// exclusive creation, seeks past 4 GiB, temporary files and their removal
// when a console event ends a pack.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "packer/files.h"
#include "packer/host.h"
#include "packer/host_windows_hooks.h"
#include "support/run_program.h"
#include "target_directory_support.h"

namespace fs = std::filesystem;

namespace {

constexpr char temporary_name_start[] = ".onefile-";
// A made name is the start plus this many characters, so 9 + 6 = 15 in the tests below.
constexpr std::size_t unique_part_length = 6;

// The ASSERT leaves this helper but not the test that called it; it also needs the helper to
// return void.
void write_file(const fs::path& path, const std::string& content) {
    // The wide open takes the name as UTF-16, without a code page in between. "wb" empties a file
    // that exists already and writes line feeds unchanged.
    std::FILE* const file = _wfopen(path.c_str(), L"wb");
    ASSERT_NE(file, nullptr) << path.u8string();
    EXPECT_EQ(std::fwrite(content.data(), 1, content.size(), file), content.size());
    EXPECT_EQ(std::fclose(file), 0);
}

// Reads from the current position to the end and leaves the file open for its owner. A read error
// ends the loop as well, so it shows up as content that is too short.
std::string read_all(std::FILE* file) {
    std::string content;
    // c has to be an int: as a char, the byte 0xFF could not be told from EOF.
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
        content += static_cast<char>(c);
    }
    return content;
}

// Gives each test an empty folder of its own. What a test body holds open in local variables is
// closed before TearDown removes the tree, which matters because Windows may refuse to delete an
// open file.
class packer_host_test : public testing::Test {
protected:
    void SetUp() override {
        root = fresh_test_directory();
        // CreateDirectoryW fails when the folder exists, so this also shows that the test starts
        // without leftovers.
        ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
    }
    void TearDown() override { remove_tree(root.wstring()); }

    fs::path root;
};

// ---- open_regular_file -------------------------------------------------------

TEST_F(packer_host_test, opens_regular_files_by_their_utf16_names) {
    // The names cover plain ASCII, characters of one UTF-16 unit outside ASCII, and an emoji that
    // takes a surrogate pair.
    for (const wchar_t* name : {L"plain.txt", L"ü ñ 名 €.txt", L"emoji \U0001F600.bin"}) {
        write_file(root / name, "12345");
        owned_file in;
        std::uint64_t size = 0;
        std::string error;
        ASSERT_TRUE(open_regular_file(root / name, final_link::refuse, in, size, error)) << error;
        EXPECT_EQ(size, 5u);
        EXPECT_EQ(read_all(in.get()), "12345");
    }
}

const wchar_t test_pipe_name[] = L"\\\\.\\pipe\\onefile-packer-host-test";

// A named pipe whose server listens, so that opening it succeeds; reading it
// would wait for the server to write.
class listening_pipe {
public:
    // The pipe allows one instance, so two of these objects cannot be alive at the same time. The
    // system writes to the member listening while the connect is pending, so the object must stay
    // at one address until it is destroyed.
    listening_pipe() {
        pipe = CreateNamedPipeW(test_pipe_name, PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE, 1, 0, 0,
                                0, nullptr);
        EXPECT_NE(pipe, INVALID_HANDLE_VALUE);
        listening.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // On an overlapped pipe, FALSE with ERROR_IO_PENDING is the good outcome: the server now
        // waits for a client and the constructor returns at once. Without FILE_FLAG_OVERLAPPED
        // this call would block the test.
        EXPECT_FALSE(ConnectNamedPipe(pipe, &listening));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    }
    ~listening_pipe() {
        // The pipe goes first: closing it ends a connect that is still pending and that refers to
        // the event closed next.
        CloseHandle(pipe);  // the test is over either way
        CloseHandle(listening.hEvent);
    }

private:
    HANDLE pipe;
    OVERLAPPED listening = {};
};

// Each refusal gives "FILE: REASON" and no handle, whichever way links go;
// where the reason is Windows' own text, only its start is fixed.
TEST_F(packer_host_test, refuses_what_is_not_a_readable_regular_file) {
    struct refusal_case {
        fs::path file;
        std::string reason;
        bool system_text_follows;
    } const cases[] = {
        {root, "cannot read: Is a directory", false},
        {root / "missing.txt", "cannot read: ", true},
        {root / "missing folder" / "file.txt", "cannot read: ", true},
        {L"NUL", "not a regular file", false},
        {test_pipe_name, "not a regular file", false},
    };
    for (const refusal_case& refused : cases) {
        for (const final_link links : {final_link::follow, final_link::refuse}) {
            // Made anew for every call, because a client that opens the pipe uses up its one
            // instance, and the next open would then fail for another reason than the one
            // expected. The other cases leave it idle.
            const listening_pipe pipe;
            owned_file in;
            std::uint64_t size = 0;
            std::string error;
            EXPECT_FALSE(open_regular_file(refused.file, links, in, size, error)) << refused.file.u8string();
            EXPECT_EQ(in, nullptr);
            const std::string expected = refused.file.u8string() + ": " + refused.reason;
            if (refused.system_text_follows) {
                EXPECT_EQ(error.substr(0, expected.size()), expected) << error;
                // Being longer than the fixed start proves that some system text was added.
                EXPECT_GT(error.size(), expected.size()) << error;
            } else {
                EXPECT_EQ(error, expected);
            }
        }
    }
}

// A sparse file past 4 GiB: the size and a read there must not wrap at 32 bits.
TEST_F(packer_host_test, reads_and_measures_past_four_gibibytes) {
    const fs::path big = root / "big.bin";
    // This is 4294967299, which cut to 32 bits would be 3. The expected size, 4294967305, would be
    // cut to 9.
    const std::uint64_t marker_offset = (std::uint64_t{4} << 30) + 3;
    const std::string marker = "marker";
    {
        // Share mode 0 refuses a second open, so this handle must be closed before
        // open_regular_file runs.
        const HANDLE file = CreateFileW(big.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD ignored = 0;
        DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);  // a hint only
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(marker_offset);
        DWORD written = 0;
        // Moving the pointer past the end does not grow the file; the write after it does, and
        // leaves a gap that reads as zeros.
        EXPECT_TRUE(SetFilePointerEx(file, at, nullptr, FILE_BEGIN));
        EXPECT_TRUE(WriteFile(file, marker.data(), static_cast<DWORD>(marker.size()), &written, nullptr));
        CloseHandle(file);
    }
    owned_file in;
    std::uint64_t size = 0;
    std::string error;
    ASSERT_TRUE(open_regular_file(big, final_link::follow, in, size, error)) << error;
    EXPECT_EQ(size, marker_offset + marker.size());
    char read_back[6] = {};
    ASSERT_TRUE(read_file_at(in.get(), marker_offset, read_back, sizeof read_back));
    EXPECT_EQ(std::string(read_back, sizeof read_back), marker);
    // Going back to the start shows that the offset is absolute. The first byte of read_back still
    // holds the 'm' of the marker, so a zero there must come from the file.
    ASSERT_TRUE(read_file_at(in.get(), 0, read_back, 1));
    EXPECT_EQ(read_back[0], '\0');
}

// ---- create_new_file ---------------------------------------------------------

TEST_F(packer_host_test, creates_only_new_files) {
    const fs::path file = root / "ü new.bin";
    {
        // The block closes the file, so that its bytes are on disk when the size is taken.
        owned_file out;
        std::string error;
        ASSERT_TRUE(create_new_file(file, out, error)) << error;
        // Binary: a line feed stays one byte.
        EXPECT_EQ(std::fwrite("a\nb", 1, 3, out.get()), 3u);
    }
    // This is the check that proves binary mode: in text mode fwrite would also return 3, but the
    // file would have 4 bytes.
    EXPECT_EQ(fs::file_size(file), 3u);
    owned_file again;
    std::string error;
    EXPECT_FALSE(create_new_file(file, again, error));
    const std::string start = file.u8string() + ": cannot write: ";
    EXPECT_EQ(error.substr(0, start.size()), start) << error;
    // The refused second creation must not have emptied the file either.
    EXPECT_EQ(fs::file_size(file), 3u);
}

// ---- temporary files ---------------------------------------------------------

TEST_F(packer_host_test, makes_fresh_temporary_files_beside_the_output) {
    std::vector<fs::path> made;
    // The files stay until the loop is over, so each new name has to differ from those still on
    // disk.
    for (int count = 0; count < 3; ++count) {
        fs::path file;
        std::string error;
        ASSERT_TRUE(make_temporary_file(root, temporary_name_start, file, error)) << error;
        EXPECT_EQ(file.parent_path(), root);
        const std::wstring name = file.filename().wstring();
        // The - 1 drops the terminating null, which would otherwise count as part of the name.
        // Widening char by char works because the text is ASCII.
        const std::wstring start(std::begin(temporary_name_start), std::end(temporary_name_start) - 1);
        // Fatal, because substr below throws if the name is shorter than the start.
        ASSERT_EQ(name.size(), start.size() + unique_part_length) << file.u8string();
        EXPECT_EQ(name.substr(0, start.size()), start);
        for (const wchar_t c : name.substr(start.size())) {
            // iswalnum may accept letters outside ASCII, depending on the locale, hence the second
            // condition.
            EXPECT_TRUE(iswalnum(c) && c < 0x80) << file.u8string();
        }
        EXPECT_EQ(fs::file_size(file), 0u);
        for (const fs::path& earlier : made) {
            EXPECT_NE(earlier, file);
        }
        made.push_back(file);
    }
    for (const fs::path& file : made) {
        remove_temporary(file);
        EXPECT_FALSE(fs::exists(file));
    }
}

TEST_F(packer_host_test, names_the_folder_where_no_temporary_file_can_be_made) {
    const fs::path missing = root / "missing";
    fs::path file;
    std::string error;
    // The message must name the folder, since there is no file name to report yet.
    EXPECT_FALSE(make_temporary_file(missing, temporary_name_start, file, error));
    const std::string start = missing.u8string() + ": cannot create a temporary file: ";
    EXPECT_EQ(error.substr(0, start.size()), start) << error;
    EXPECT_GT(error.size(), start.size());
}

TEST_F(packer_host_test, renames_a_temporary_file_over_an_existing_target) {
    const fs::path target = root / "out ü.exe";
    write_file(target, "old");
    fs::path file;
    std::string error;
    ASSERT_TRUE(make_temporary_file(root, temporary_name_start, file, error)) << error;
    write_file(file, "new content");
    std::error_code failure;
    ASSERT_TRUE(rename_temporary(file, target, failure)) << failure.message();
    EXPECT_FALSE(fs::exists(file));
    // 11 bytes against the 3 of "old" tell which content the target has.
    EXPECT_EQ(fs::file_size(target), std::string("new content").size());
    // A rename that fails leaves the temporary file and says why.
    ASSERT_TRUE(make_temporary_file(root, temporary_name_start, file, error)) << error;
    EXPECT_FALSE(rename_temporary(file, root / "missing" / "out.exe", failure));
    EXPECT_TRUE(failure);
    EXPECT_FALSE(failure.message().empty());
    EXPECT_TRUE(fs::exists(file));
    remove_temporary(file);
}

// ---- the console event handler -----------------------------------------------

// In a child process, since the handler keeps the host layer locked for
// good: what is made and neither removed nor renamed goes, also while it is
// open for writing; what was renamed stays. The handler hands the event on.
TEST_F(packer_host_test, console_event_removes_the_temporary_files) {
    const fs::path kept = root / "kept.exe";
    // The child runs this test again from its start, SetUp included, so both processes must arrive
    // at the same root for the last check to see what the child left. The watch is set up before
    // the first temporary file is made. _Exit skips destructors and TearDown, so the clean-up seen
    // afterwards is the handler's own work.
    EXPECT_EXIT(
        {
            std::string error;
            fs::path closed_file;
            fs::path open_file;
            fs::path renamed_file;
            fs::path removed_file;
            std::error_code failure;
            owned_file writing;
            const bool made = watch_for_interruption(error) &&
                              make_temporary_file(root, temporary_name_start, closed_file, error) &&
                              make_temporary_file(root, temporary_name_start, open_file, error) &&
                              make_temporary_file(root, temporary_name_start, renamed_file, error) &&
                              make_temporary_file(root, temporary_name_start, removed_file, error) &&
                              rename_temporary(renamed_file, kept, failure) &&
                              open_for_writing(open_file, writing, error) &&
                              std::fwrite("partial", 1, 7, writing.get()) == 7 && std::fflush(writing.get()) == 0;
            remove_temporary(removed_file);
            std::_Exit(made && console_event_handler(CTRL_C_EVENT) == FALSE ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    // Of the four files made, one was renamed to this name and one removed by the child itself;
    // the handler must have deleted the other two.
    EXPECT_EQ(directory_names(root.wstring()), std::vector<std::wstring>{L"kept.exe"});
}

// ---- names -------------------------------------------------------------------

// An unpaired surrogate, which a Windows name may hold, has no UTF-8 form:
// such a name is refused with a reason, and a message shows it as U+FFFD.
TEST(packer_host, names_without_a_utf8_form_are_refused_and_shown) {
    // A hex escape runs on through every hex digit, so the character after it must not be one:
    // here the z ends it.
    const fs::path lone = L"dir\\a\xD800z.txt";
    EXPECT_EQ(describe_failure(lone, "reason"), "dir\\a\xEF\xBF\xBDz.txt: reason");
    std::u16string units;
    std::string reason;
    EXPECT_FALSE(file_name_units(lone.filename(), units, reason));
    EXPECT_EQ(reason, "name is not valid UTF-16");
    // Cleared so that the last check shows that a success leaves the reason empty.
    reason.clear();
    EXPECT_TRUE(file_name_units(fs::path(L"\xD83D\xDE00 \x00FC.txt"), units, reason));
    EXPECT_EQ(units, u"\xD83D\xDE00 \x00FC.txt");
    EXPECT_EQ(reason, "");
}

// ---- the support folder ------------------------------------------------------

TEST(packer_host, support_directory_is_the_folder_of_the_running_program) {
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    // GetModuleFileNameW returns 0 on failure and the full buffer size when it had to cut the
    // path, so both ends are excluded.
    ASSERT_TRUE(length > 0 && length < MAX_PATH);
    EXPECT_EQ(support_directory(), fs::path(self).parent_path());
}

}  // namespace
