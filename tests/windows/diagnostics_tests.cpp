/*
 * Checks the error exits from outside: each one ends its process, so the tests start
 * diagnostics_probe.exe with arguments that choose an exit, then compare its status and what it
 * wrote. Runs with standard handles go through run_program, which gives both streams; runs without
 * them leave their text in a file written by the probe's box hook, which is read back and deleted
 * after each case. The last two tests need no child process and call the text helpers directly on
 * local buffers.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "support/run_program.h"
#include "test_paths.h"

namespace {

// The program path is quoted so that a blank in the directory does not split it. The arguments are
// appended as they stand, so "system 5" reaches the probe as two arguments, and a caller must
// quote a value with blanks itself.
std::wstring probe(const wchar_t* arguments) {
    return L"\"" + std::wstring(test_binary_directory) + L"\\diagnostics_probe.exe\" " + arguments;
}

struct exit_case {
    const wchar_t* arguments;
    std::uint32_t status;
    const char* out;
    const char* err;  // null: checked by the caller
};

// Runs the probe with the case's arguments and checks its status, its
// standard output and, unless the case leaves it to the caller, its standard
// error.
program_result expect_exit(const exit_case& c) {
    // Widens nothing and narrows unit by unit, which is enough because the arguments in the tables
    // are plain ASCII.
    SCOPED_TRACE(testing::Message() << "arguments: " << std::string(c.arguments, c.arguments + wcslen(c.arguments)));
    const program_result result = run_program(probe(c.arguments));
    EXPECT_EQ(result.exit_code, c.status);
    EXPECT_EQ(result.out, c.out);
    if (c.err != nullptr) {
        EXPECT_EQ(result.err, c.err);
    }
    return result;
}

// The expected lines end in \r\n because the streams are captured as bytes. Both streams are
// compared in full, so a line sent to the wrong one fails twice.
TEST(error_exits, write_their_line_to_their_stream_and_end_with_their_status) {
    const exit_case cases[] = {
        {L"message", 2, "Error, couldn't find attached data header.\r\n", ""},
        {L"spec", 3, "", "Error, couldn't runtime expand spec '{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}'.\r\n"},
        // As the C runtime converts text in its "C" locale: a unit up to
        // U+00FF as its byte, cut at the first one above.
        {L"spec-unicode", 3, "", "Error, couldn't runtime expand spec '{TEMP}\\caf\xE9'.\r\n"},
        {L"open", 2, "", "Error, failed to open 'C:\\some dir\\file.dat' for writing.\r\n"},
        // Every character of the path shows, in UTF-8.
        {L"open-unicode", 2, "",
         "Error, failed to open 'C:\\t\\\xC3\xBC\xE5\x90\x8D \xF0\x9F\x98\x80.txt' for writing.\r\n"},
        {L"limit", 4, "", ""},
        // No system text exists for a customer-defined code.
        {L"system 0x20001234", 2, "", "Error, load DLL. ([Error 536875572] no text for this code)\r\n"},
    };
    for (const exit_case& c : cases) {
        expect_exit(c);
    }
}

// The order of line and clean-up shows only where both go to standard error, as for spec and open.
// In the last case status 4 instead of 2 shows that the exit inside the clean-up decided the
// status, and the single "cleaned up" that it was not entered again.
TEST(error_exits, run_the_handed_over_cleanup_once_after_their_line) {
    const exit_case cases[] = {
        {L"cleanup message", 2, "Error, couldn't find attached data header.\r\n", "cleaned up\r\n"},
        {L"cleanup spec", 3, "",
         "Error, couldn't runtime expand spec '{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}'.\r\ncleaned up\r\n"},
        {L"cleanup open", 2, "", "Error, failed to open 'C:\\some dir\\file.dat' for writing.\r\ncleaned up\r\n"},
        {L"cleanup limit", 4, "", "cleaned up\r\n"},
        {L"cleanup system 5", 2, "", nullptr},
        // A clean-up that stops at a limit itself ends the run there, and
        // does not run again.
        {L"cleanup-that-exits message", 4, "Error, couldn't find attached data header.\r\n", "cleaned up\r\n"},
    };
    for (const exit_case& c : cases) {
        const program_result result = expect_exit(c);
        if (c.err == nullptr) {
            // The system's wording depends on its language, so only the end is compared: the
            // bracket that closes the message, then the clean-up's line.
            const std::string ending = ")\r\ncleaned up\r\n";
            // Without this check a shorter output would make the subtraction below wrap round, and
            // substr would throw.
            ASSERT_GE(result.err.size(), ending.size());
            EXPECT_EQ(result.err.substr(result.err.size() - ending.size()), ending);
        }
    }
}

// The code is printed as a signed 32-bit number: 0x80070005 is 2147942405, and less 4294967296
// that gives -2147024891. The text between prefix and ending varies with the system, so it must
// only be non-empty and free of line ends.
TEST(error_exits, system_error_is_one_line_with_the_system_text_and_signed_code) {
    struct system_case {
        const wchar_t* arguments;
        const char* prefix;
    };
    const system_case cases[] = {
        {L"system 2", "Error, load DLL. ([Error 2] "},
        {L"system 5", "Error, load DLL. ([Error 5] "},
        {L"system 0x80070005", "Error, load DLL. ([Error -2147024891] "},
        {L"system 0xFFFFFFFF", "Error, load DLL. ([Error -1] "},
        {L"system 0x80000000", "Error, load DLL. ([Error -2147483648] "},
    };
    for (const system_case& c : cases) {
        SCOPED_TRACE(c.prefix);
        const program_result result = run_program(probe(c.arguments));
        EXPECT_EQ(result.exit_code, 2u);
        EXPECT_EQ(result.out, "");
        ASSERT_EQ(result.err.rfind(c.prefix, 0), 0u) << result.err;
        const std::string ending = ")\r\n";
        // Prefix and ending must both fit without overlapping, or the length of the middle part
        // computed below would wrap round.
        ASSERT_GE(result.err.size(), std::strlen(c.prefix) + ending.size());
        EXPECT_EQ(result.err.substr(result.err.size() - ending.size()), ending);
        const std::string text = result.err.substr(std::strlen(c.prefix),
                                                   result.err.size() - std::strlen(c.prefix) - ending.size());
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << "line ends left in the system text";
    }
}

TEST(error_exits, a_second_line_follows_the_system_error_when_there_is_one) {
    const program_result result = run_program(probe(L"system-detail 126"));
    EXPECT_EQ(result.exit_code, 2u);
    ASSERT_EQ(result.err.rfind("Error, load DLL. ([Error 126] ", 0), 0u) << result.err;
    // Comparing all that follows the first line end also shows that no third line is written. With
    // no line end at all, npos + 1 is 0 and the whole output is compared, which fails.
    EXPECT_EQ(result.err.substr(result.err.find('\n') + 1),
              "Error, couldn't find 'x\xC3\xA9.dll', which 'sub\\m.dll' imports.\r\n");
}

// What the box hook wrote: the caption, a line end, the text; empty when
// no box was shown.
std::string boxed(const std::wstring& file) {
    std::string written;
    const HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return written;
    }
    char bytes[4096];
    DWORD read = 0;
    while (ReadFile(handle, bytes, sizeof(bytes), &read, nullptr) && read > 0) {
        written.append(bytes, read);
    }
    CloseHandle(handle);
    // Deleted once read, so that a later case that shows no box cannot pick up this text.
    DeleteFileW(file.c_str());
    return written;
}

// Started as Explorer starts a windowed program: no standard handles.
DWORD run_without_handles(const std::wstring& command_line) {
    const PROCESS_INFORMATION process =
        start_with_handles(command_line, nullptr, nullptr, nullptr, DETACHED_PROCESS);
    if (process.hProcess == nullptr) {
        // No case expects this value, so a failed start shows as a wrong status.
        return 0xFFFFFFFFu;
    }
    // The exit code is final only once the process has ended; before that GetExitCodeProcess
    // reports STILL_ACTIVE.
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0xFFFFFFFFu;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

TEST(error_exits, without_a_standard_handle_the_message_is_shown_in_a_box_with_the_same_exit) {
    const std::wstring file = temporary_directory() + L"\\diagnostics box.txt";
    // A file left by an interrupted run would otherwise count as a box in a case that shows none.
    DeleteFileW(file.c_str());
    // The file name holds a blank, hence the quotes; the blank at the end separates it from the
    // case's own arguments.
    const std::wstring boxing = L"box \"" + file + L"\" ";
    const std::string caption = "Probe \xC3\xA9\n";
    struct box_case {
        const wchar_t* arguments;
        DWORD status;
        const char* text;  // null: checked by its beginning below
    };
    const box_case cases[] = {
        {L"message", 2, "Error, couldn't find attached data header."},
        {L"spec", 3, "Error, couldn't runtime expand spec '{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}'."},
        {L"open-unicode", 2, "Error, failed to open 'C:\\t\\\xC3\xBC\xE5\x90\x8D \xF0\x9F\x98\x80.txt' for writing."},
        {L"system-detail 126", 2, nullptr},
        // A silent stop stays silent.
        {L"limit", 4, ""},
    };
    for (const box_case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.arguments, c.arguments + wcslen(c.arguments)));
        EXPECT_EQ(run_without_handles(probe((boxing + c.arguments).c_str())), c.status);
        const std::string shown = boxed(file);
        if (c.text == nullptr) {
            ASSERT_EQ(shown.rfind(caption + "Error, load DLL. ([Error 126] ", 0), 0u) << shown;
            // Inside the box the two lines are parted by a bare \n, and the hook's file is opened
            // in binary mode, so no \r appears.
            const std::string second = ")\nError, couldn't find 'x\xC3\xA9.dll', which 'sub\\m.dll' imports.";
            ASSERT_GT(shown.size(), second.size());
            EXPECT_EQ(shown.substr(shown.size() - second.size()), second) << "both lines, the last without its end";
        } else {
            // An empty text means that the hook never ran, so not even the caption is expected.
            EXPECT_EQ(shown, c.text[0] == '\0' ? "" : caption + c.text);
        }
    }
    // With the handles a run has, nothing is boxed and the line is written.
    const program_result written = run_program(probe((boxing + L"message").c_str()));
    EXPECT_EQ(written.out, "Error, couldn't find attached data header.\r\n");
    // The hook is installed in this run too, so the missing file shows that it was not called.
    EXPECT_EQ(boxed(file), "");
}

TEST(strip_line_ends, removes_only_trailing_carriage_returns_and_line_feeds) {
    struct strip_case {
        const char* text;
        const char* stripped;
    };
    const strip_case cases[] = {
        {"Access is denied.\r\n", "Access is denied."},
        {"text\r\n\r\n\n", "text"},
        {"ends with a blank ", "ends with a blank "},
        {"blank then line end \r\n", "blank then line end "},
        {"inner\r\nline end", "inner\r\nline end"},
        {"\r\n\n", ""},
        {"", ""},
    };
    for (const strip_case& c : cases) {
        char buffer[64];
        std::strcpy(buffer, c.text);
        // The length leaves out the terminator: "text\r\n\r\n\n" is passed as 9 and must come back
        // 4 long. The text made only of line ends checks that stripping stops at the start of the
        // buffer.
        strip_line_ends(buffer, static_cast<std::uint32_t>(std::strlen(c.text)));
        EXPECT_STREQ(buffer, c.stripped) << "for " << testing::PrintToString(std::string(c.text));
    }
}

TEST(fill_message_line, puts_each_value_in_turn_and_cuts_what_does_not_fit) {
    struct fill_case {
        const char* format;
        std::vector<const char*> values;
        // Counts the terminator too: with 5, "<abcdef>" is cut to the four characters "<abc", and
        // with 1 only the terminator fits.
        std::size_t capacity;
        const char* line;
    };
    const fill_case cases[] = {
        {"Error, couldn't find '%s', which '%s' imports.", {"a.dll", "b\\c.dll"}, 128,
         "Error, couldn't find 'a.dll', which 'b\\c.dll' imports."},
        // A value is copied as it is, never read as a format.
        {"'%s' and '%s'", {"%s", "x"}, 64, "'%s' and 'x'"},
        // A placeholder past the values stays; a lone % is text.
        {"%s, %s, 100%", {"one"}, 64, "one, %s, 100%"},
        {"%s%s", {"", ""}, 64, ""},
        // Cut where the buffer ends, inside a value and inside the format.
        {"<%s>", {"abcdef"}, 5, "<abc"},
        {"abcdef%s", {"x"}, 4, "abc"},
        {"%s", {"x"}, 1, ""},
    };
    for (const fill_case& c : cases) {
        SCOPED_TRACE(c.format);
        // One extra '#' lies just past the capacity to reveal a write beyond it. As the buffer
        // starts without any zero, the comparison also relies on fill_message_line to end the line
        // itself.
        std::vector<char> line(c.capacity + 1, '#');
        fill_message_line(line.data(), c.capacity, c.format, c.values.data(), c.values.size());
        EXPECT_STREQ(line.data(), c.line);
        EXPECT_EQ(line[c.capacity], '#') << "written past the capacity";
    }
}

}  // namespace
