// The child's command line: argument 0 written so that it reads back as the
// module path, within the bounds of the command line buffer, and the rest of
// the launcher's own line cut where the C runtime ends its argument 0.
#include "child/child.h"

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr std::size_t roomy_capacity = 256;

std::string visible(const std::wstring& text) {
    std::string shown;
    for (wchar_t c : text) {
        if (c >= 0x20 && c < 0x7F) {
            shown += static_cast<char>(c);
        } else {
            shown += "<U+" + std::to_string(static_cast<unsigned>(c)) + ">";
        }
    }
    return shown;
}

// A module path as the child's argument 0 is written, and how.
struct path_case {
    const wchar_t* path;
    const wchar_t* written;
};

const path_case path_cases[] = {
    {L"C:\\dir\\probe.exe", L"C:\\dir\\probe.exe"},
    {L"C:\\my dir\\probe.exe", L"\"C:\\my dir\\probe.exe\""},
    {L"C:\\tab\there\\probe.exe", L"\"C:\\tab\there\\probe.exe\""},
    {L"\\\\server\\share\\p r o.exe", L"\"\\\\server\\share\\p r o.exe\""},
    {L"C:\\\u00e9t\u00e9\\\u540d.exe", L"C:\\\u00e9t\u00e9\\\u540d.exe"},
};

TEST(append_quoted_path, quotes_a_path_only_where_a_blank_or_tab_would_end_it) {
    for (const path_case& c : path_cases) {
        wchar_t line[roomy_capacity] = L"";
        ASSERT_TRUE(append_quoted_path(line, roomy_capacity, c.path)) << visible(c.path);
        EXPECT_EQ(visible(line), visible(c.written));
    }
}

// A buffer followed by guard slots that must stay untouched.
constexpr std::size_t guard_slots = 8;
constexpr wchar_t guard_value = L'#';

TEST(append_quoted_path, fits_exactly_at_its_capacity_and_leaves_the_line_unchanged_below_it) {
    const wchar_t initial[] = L"prog ";
    for (const path_case& c : path_cases) {
        const std::wstring expected = std::wstring(initial) + c.written;
        const std::size_t exact = expected.size() + 1;
        for (std::size_t capacity : {exact - 1, exact, exact + 1}) {
            SCOPED_TRACE(visible(c.path) + " at capacity " + std::to_string(capacity) + ", exact " +
                         std::to_string(exact));
            std::vector<wchar_t> slots(capacity + guard_slots, guard_value);
            std::wmemcpy(slots.data(), initial, std::wcslen(initial) + 1);
            const bool fits = append_quoted_path(slots.data(), capacity, c.path);
            EXPECT_EQ(fits, capacity >= exact);
            EXPECT_EQ(std::wstring(slots.data()), fits ? expected : std::wstring(initial));
            for (std::size_t i = capacity; i < slots.size(); ++i) {
                EXPECT_EQ(slots[i], guard_value) << "slot " << i;
            }
        }
    }
}

// The child's command line as the launcher writes it, argument 0 and the
// rest, reads back as the path and that very rest, both by the system's
// splitting of a program name and by the launcher's own cut.
TEST(append_quoted_path, the_written_argument_0_reads_back_as_the_path_with_the_rest_after_it) {
    for (const path_case& c : path_cases) {
        SCOPED_TRACE(visible(c.path));
        wchar_t line[roomy_capacity] = L"";
        ASSERT_TRUE(append_quoted_path(line, roomy_capacity, c.path));
        ASSERT_TRUE(append_text(line, roomy_capacity, L" x \"y z\""));
        int count = 0;
        wchar_t** const split = CommandLineToArgvW(line, &count);
        ASSERT_NE(split, nullptr) << GetLastError();
        ASSERT_EQ(count, 3);
        EXPECT_EQ(visible(split[0]), visible(c.path));
        EXPECT_EQ(visible(split[1]), "x");
        EXPECT_EQ(visible(split[2]), "y z");
        LocalFree(split);
        EXPECT_EQ(visible(arguments_after_program(line)), "x \"y z\"");
    }
}

struct program_cut_case {
    const wchar_t* line;
    const wchar_t* rest;
};

// Argument 0 as the C runtime reads it: quotes toggle without escapes, and
// the first blank or tab outside them ends it.
TEST(arguments_after_program, cuts_argument_0_where_the_c_runtime_ends_it) {
    const program_cut_case cases[] = {
        {L"probe x y", L"x y"},
        {L"\"C:\\my dir\\probe.exe\" x", L"x"},
        {L"pro\"be x\" y z", L"y z"},
        {L"\"pro\"be x y", L"x y"},
        {L"a\"b c\"d\" e f\" g", L"g"},
        {L"probe\tx", L"x"},
        {L"probe \t  x  y ", L"x  y "},
        {L"\"\"\"\" a", L"a"},
        {L"\"\"\" a b", L""},
        {L"C:\\dir\\\"probe\" x", L"x"},
        {L"probe\\\" x\" y", L"y"},
        {L"probe", L""},
        {L"probe   ", L""},
        {L"", L""},
    };
    for (const program_cut_case& c : cases) {
        EXPECT_EQ(visible(arguments_after_program(c.line)), visible(c.rest)) << visible(c.line);
    }
}

}  // namespace
