// The launcher's knowledge of its own executable and the parent check, run
// in process: short directory parts, the canonical form of image paths and
// its limits, and the parse and comparison behind TIRGOS_ONEFILE_PARENT.
#include "launcher/launcher.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "run_support.h"
#include "support/run_program.h"
#include "test_paths.h"

namespace {

// A directory whose name has a separate short alias (blanks, a non-ASCII
// letter) with one file in it, below the test binaries.
class identity_paths : public testing::Test {
protected:
    // Runs once before the first test of the suite. The order matters: CreateDirectoryW makes only
    // the last part of a path, so the outer directory has to come first.
    static void SetUpTestSuite() {
        CreateDirectoryW(work_directory().c_str(), nullptr);  // may exist from an earlier run
        CreateDirectoryW(long_directory().c_str(), nullptr);
        HANDLE file = CreateFileW(long_file().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        // The results of the directory calls are not looked at; a directory that could not be made
        // shows up here, because the file in it cannot be created either.
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        CloseHandle(file);
    }

    static std::wstring work_directory() { return std::wstring(test_binary_directory) + L"\\identity"; }
    static std::wstring long_directory() { return work_directory() + L"\\dir with blanks \u00fc"; }
    static std::wstring long_file() { return long_directory() + L"\\image file.exe"; }
    // The form the tests expect: only the directory is shortened, while the file name keeps its
    // blank and its long spelling.
    static std::wstring canonical_file() { return system_short_form(long_directory()) + L"\\image file.exe"; }
};

// Applies procedure to text in a buffer of the given capacity and returns
// the result.
std::wstring rewritten(void (*procedure)(wchar_t*, std::size_t), const std::wstring& text,
                       std::size_t capacity = executable_path_capacity) {
    std::vector<wchar_t> buffer(capacity, L'\0');
    std::wmemcpy(buffer.data(), text.c_str(), text.size() + 1);
    procedure(buffer.data(), capacity);
    return buffer.data();
}

TEST_F(identity_paths, shorten_directory_part_gives_the_short_directory_and_keeps_the_file_name) {
    const std::wstring shortened = rewritten(shorten_directory_part, long_file());
    EXPECT_EQ(utf8(shortened), utf8(canonical_file()));
    const std::wstring directory = shortened.substr(0, shortened.rfind(L'\\'));
    // The comparison above would also hold if the volume had no short names and both sides kept
    // the long directory. The missing blank shows that a real alias was used.
    EXPECT_EQ(directory.find(L' '), std::wstring::npos) << utf8(directory);
    // Expanding the alias has to lead back to the directory it came from; case is ignored, as the
    // file system does by default.
    EXPECT_EQ(_wcsicmp(system_long_form(directory).c_str(), long_directory().c_str()), 0);
    // With a backslash at the end the file name is empty, so the whole directory is shortened and
    // the backslash stays.
    EXPECT_EQ(utf8(rewritten(shorten_directory_part, work_directory() + L"\\")),
              utf8(system_short_form(work_directory()) + L"\\"));
    // Only the directory must exist; the file name is taken as it stands.
    EXPECT_EQ(utf8(rewritten(shorten_directory_part, long_directory() + L"\\no such file name.txt")),
              utf8(system_short_form(long_directory()) + L"\\no such file name.txt"));
}

TEST_F(identity_paths, shorten_directory_part_leaves_what_has_no_short_form) {
    const std::wstring unchanged[] = {
        L"",
        L"no_such_name",
        L"Z:\\no such directory\\file name.exe",
    };
    for (const std::wstring& path : unchanged) {
        EXPECT_EQ(utf8(rewritten(shorten_directory_part, path)), utf8(path));
    }
}

TEST_F(identity_paths, shorten_directory_part_takes_a_path_that_fills_its_capacity) {
    const std::wstring path = work_directory() + L"\\file";
    // The smallest buffer that holds the text: a path of 30 characters gets a capacity of 31, one
    // more for the terminator.
    EXPECT_EQ(utf8(rewritten(shorten_directory_part, path, path.size() + 1)),
              utf8(system_short_form(work_directory()) + L"\\file"));
}

TEST_F(identity_paths, shorten_directory_part_stops_on_a_path_not_terminated_within_its_capacity) {
    const std::wstring path = work_directory() + L"\\file";
    EXPECT_EXIT(rewritten(shorten_directory_part, path, path.size()), testing::ExitedWithCode(exit_status_limit), "");
}

TEST_F(identity_paths, normalize_image_path_brings_every_form_of_a_path_to_one) {
    // Changes the file name as well as the directories, so the expected result also shows that the
    // name comes back in the spelling stored on disk.
    std::wstring upper_case = long_file();
    for (wchar_t& c : upper_case) {
        c = std::towupper(c);
    }
    // The last form steps up from the long directory to its parent and down again by name, which
    // leads to the same file by a detour.
    const std::wstring forms[] = {
        long_file(),
        upper_case,
        L"\\\\?\\" + long_file(),
        canonical_file(),
        long_directory() + L"\\.\\..\\" + long_directory().substr(long_directory().rfind(L'\\') + 1) +
            L"\\image file.exe",
    };
    for (const std::wstring& form : forms) {
        SCOPED_TRACE(utf8(form));
        EXPECT_EQ(utf8(rewritten(normalize_image_path, form)), utf8(canonical_file()));
    }
}

TEST_F(identity_paths, normalize_image_path_keeps_the_prefix_of_a_file_it_cannot_open) {
    // Neither file can be opened, so there is no final path to take over. In the second, dropping
    // the first four characters would leave a relative path that starts with UNC and names
    // something else.
    const std::wstring paths[] = {
        L"\\\\?\\Z:\\no such directory\\image.exe",
        L"\\\\?\\UNC\\no-such-server\\share\\image.exe",
    };
    for (const std::wstring& path : paths) {
        EXPECT_EQ(utf8(rewritten(normalize_image_path, path)), utf8(path));
    }
}

// The final path the system reports: the long form with the long-path prefix.
std::size_t final_path_length(const std::wstring& path) {
    constexpr std::size_t long_path_prefix_length = 4;
    // Holds for a path with a drive letter: 40 characters are reported as 44, without the
    // terminator.
    return long_path_prefix_length + path.size();
}

TEST_F(identity_paths, normalize_image_path_takes_a_final_path_that_fills_its_capacity) {
    const std::size_t capacity = final_path_length(long_file()) + 1;
    // Makes sure that the short input fits with its terminator, so that the limit under test is
    // the one for the longer final path.
    ASSERT_LT(canonical_file().size(), capacity);
    EXPECT_EQ(utf8(rewritten(normalize_image_path, canonical_file(), capacity)), utf8(canonical_file()));
}

TEST_F(identity_paths, normalize_image_path_stops_on_a_final_path_one_longer_than_its_capacity_holds) {
    // The short form fits; what the system resolves it to does not.
    const std::size_t capacity = final_path_length(long_file());
    ASSERT_LT(canonical_file().size(), capacity);
    // The statement runs in a child process, so its exit does not end the test program. On Windows
    // that child starts the program again and repeats the suite's set-up, which therefore has to
    // work when the directories and the file already exist.
    EXPECT_EXIT(rewritten(normalize_image_path, canonical_file(), capacity), testing::ExitedWithCode(exit_status_limit),
                "");
}

// True when both paths name the same file.
bool same_file(const std::wstring& a, const std::wstring& b) {
    BY_HANDLE_FILE_INFORMATION info[2] = {};
    const std::wstring* paths[] = {&a, &b};
    for (int i = 0; i < 2; ++i) {
        // Asking for no access rights is enough to query the file information, and sharing
        // everything lets the open succeed beside other users of the file, such as a running
        // executable.
        HANDLE file = CreateFileW(paths[i]->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            return false;
        }
        const BOOL got = GetFileInformationByHandle(file, &info[i]);
        // Closed before the result is looked at, so that the early return below leaves no handle
        // open.
        CloseHandle(file);
        if (!got) {
            return false;
        }
    }
    // A file index is unique only within its volume, so the serial number has to match too.
    return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
           info[0].nFileIndexHigh == info[1].nFileIndexHigh && info[0].nFileIndexLow == info[1].nFileIndexLow;
}

TEST(get_executable_path, both_forms_name_this_program_without_a_long_path_prefix) {
    wchar_t module_name[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, module_name, MAX_PATH), 0u);
    for (bool resolved : {false, true}) {
        SCOPED_TRACE(resolved ? "resolved" : "plain");
        const std::wstring path = get_executable_path(resolved);
        // Compared by file identity and not by text, since the two forms may spell the path
        // differently.
        EXPECT_TRUE(same_file(path, module_name)) << utf8(path);
        // A search that may start only at position 0 gives 0 exactly when the path begins with the
        // prefix.
        EXPECT_NE(path.rfind(L"\\\\?\\", 0), 0u) << utf8(path);
        // path is a copy of the first answer, so a repeated call is compared with that text even
        // if both calls use the same buffer.
        EXPECT_EQ(std::wstring(get_executable_path(resolved)), path);
    }
}

// A process that stays alive until it is ended: the command interpreter,
// reading commands from a pipe that nobody writes to, and writing nowhere.
struct waiting_process {
    PROCESS_INFORMATION info = {};
    // Kept open for the life of the object: once the last write end closes, the interpreter reads
    // the end of its input and exits.
    HANDLE input_write = nullptr;

    waiting_process() {
        SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
        HANDLE input_read = nullptr;
        EXPECT_TRUE(CreatePipe(&input_read, &input_write, &inheritable, 0));
        // Both ends were created inheritable. Without this the interpreter would hold a write end
        // of its own input pipe.
        SetHandleInformation(input_write, HANDLE_FLAG_INHERIT, 0);
        HANDLE no_output = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                       OPEN_EXISTING, 0, nullptr);
        info = start_with_handles(L"\"" + command_interpreter() + L"\" /q", input_read, no_output, no_output,
                                  CREATE_NO_WINDOW);
        // The child has its own inherited copies, so these are no longer needed here.
        CloseHandle(input_read);
        CloseHandle(no_output);
    }
    ~waiting_process() {
        // TerminateProcess only starts the ending. The wait makes sure the process is gone, and
        // both calls need the process handle, so it is closed after them.
        TerminateProcess(info.hProcess, 0);
        WaitForSingleObject(info.hProcess, INFINITE);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        CloseHandle(input_write);
    }
};

struct parent_case {
    const char* what;
    std::wstring value;
    bool absent;  // the variable is removed instead
    bool child_mode;
};

TEST(detect_parent_run, answers_child_mode_only_for_a_live_process_of_this_very_executable) {
    // Lives until the end of the test, so its process id stays valid through all the cases.
    const waiting_process other_program;
    const std::wstring own = std::to_wstring(GetCurrentProcessId());
    // The first out-of-range number is one more than the largest 32-bit long, 2147483647; the
    // second does not fit into 64 bits either. The process's own id counts as a match because it
    // trivially runs the same executable.
    const parent_case cases[] = {
        {"absent", L"", true, false},
        {"empty", L"", false, false},
        {"letters", L"abc", false, false},
        {"digits then letters", L"123abc", false, false},
        {"own id and a blank", own + L" ", false, false},
        {"beyond a 32-bit long", L"2147483648", false, false},
        {"far beyond a 32-bit long", L"99999999999999999999", false, false},
        {"negative", L"-1", false, false},
        {"a process that has ended", std::to_wstring(ended_process_id()), false, false},
        {"a live process of another program", std::to_wstring(other_program.info.dwProcessId), false, false},
        {"this process", own, false, true},
        // What the number parse allows before the digits.
        {"a blank and this process", L" " + own, false, true},
        {"a sign and this process", L"+" + own, false, true},
    };
    for (const parent_case& c : cases) {
        SCOPED_TRACE(c.what);
        // A null pointer removes the variable, which sets the absent case apart from the empty
        // one.
        SetEnvironmentVariableW(L"TIRGOS_ONEFILE_PARENT", c.absent ? nullptr : c.value.c_str());
        EXPECT_EQ(detect_parent_run(), c.child_mode);
    }
    // The environment belongs to the whole process, so a value left behind would reach later tests
    // and the programs they start.
    SetEnvironmentVariableW(L"TIRGOS_ONEFILE_PARENT", nullptr);
}

}  // namespace
