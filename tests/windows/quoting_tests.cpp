// The quoting of the child's arguments: the written form of each kind of
// argument, the bounds of the command line buffer, and round trips through
// the system's own argument splitting.
#include "child/child.h"

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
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

std::wstring quoted(const std::wstring& argument) {
    std::vector<wchar_t> line(roomy_capacity, L'\0');
    EXPECT_TRUE(append_quoted_argument(line.data(), line.size(), argument.c_str()));
    return line.data();
}

struct quoting_case {
    const wchar_t* argument;
    const wchar_t* written;
};

TEST(append_quoted_argument, writes_each_kind_of_argument_in_the_form_the_splitting_rules_read_back) {
    const quoting_case cases[] = {
        {L"abc", L"abc"},
        {L"a b", L"\"a b\""},
        {L"C:\\dir\\file", L"C:\\dir\\file"},
        {L"C:\\my dir\\", L"\"C:\\my dir\\\\\""},
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
        {L"a\\\"b", L"\"a\\\\\\\"b\""},
        {L"a\\\\b c", L"\"a\\\\b c\""},
        {L"", L"\"\""},
        {L"\t", L"\"\t\""},
        {L"a\rb", L"a\rb"},
        {L"a\nb", L"\"a\nb\""},
        {L"a\vb", L"\"a\vb\""},
        {L"\"", L"\"\\\"\""},
        {L"trailing\\\\", L"trailing\\\\"},
        {L"x \\\\\\", L"\"x \\\\\\\\\\\\\""},
        {L"*.txt", L"*.txt"},
        {L"\u00e9t\u00e9", L"\u00e9t\u00e9"},
    };
    for (const quoting_case& c : cases) {
        SCOPED_TRACE(visible(c.argument));
        EXPECT_EQ(visible(quoted(c.argument)), visible(c.written));
    }
}

TEST(append_quoted_argument, appends_after_the_text_already_there) {
    wchar_t line[roomy_capacity] = L"prog ";
    ASSERT_TRUE(append_quoted_argument(line, roomy_capacity, L"a b"));
    EXPECT_EQ(std::wstring(line), L"prog \"a b\"");
}

// A buffer followed by guard slots that must stay untouched.
constexpr std::size_t guard_slots = 8;
constexpr wchar_t guard_value = L'#';

TEST(append_quoted_argument, fits_exactly_at_its_capacity_and_leaves_the_line_unchanged_below_it) {
    const wchar_t initial[] = L"prog ";
    const quoting_case arguments[] = {
        {L"plain", L"plain"},
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
        {L"C:\\my dir\\", L"\"C:\\my dir\\\\\""},
        {L"", L"\"\""},
    };
    for (const quoting_case& c : arguments) {
        const std::wstring expected = std::wstring(initial) + c.written;
        const std::size_t exact = expected.size() + 1;
        for (std::size_t capacity : {exact - 1, exact, exact + 1}) {
            SCOPED_TRACE(visible(c.argument) + " at capacity " + std::to_string(capacity) + ", exact " +
                         std::to_string(exact));
            std::vector<wchar_t> slots(capacity + guard_slots, guard_value);
            std::wmemcpy(slots.data(), initial, std::wcslen(initial) + 1);
            const bool fits = append_quoted_argument(slots.data(), capacity, c.argument);
            EXPECT_EQ(fits, capacity >= exact);
            EXPECT_EQ(std::wstring(slots.data()), fits ? expected : std::wstring(initial));
            for (std::size_t i = capacity; i < slots.size(); ++i) {
                EXPECT_EQ(slots[i], guard_value) << "slot " << i;
            }
        }
    }
}

// Splits line with CommandLineToArgvW. The first element follows the rules
// for program names, so callers put a plain program name first.
std::vector<std::wstring> split(const std::wstring& line) {
    int count = 0;
    wchar_t** const list = CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::wstring> arguments;
    if (list == nullptr) {
        ADD_FAILURE() << "CommandLineToArgvW failed: " << GetLastError();
        return arguments;
    }
    arguments.assign(list, list + count);
    LocalFree(list);
    return arguments;
}

// Every argument of up to four characters drawn from the characters that
// matter to the splitting rules and a few that must not.
std::vector<std::wstring> generated_arguments() {
    const std::wstring alphabet = L"a \t\\\"\n\v\r\u00e9";
    constexpr std::size_t longest = 4;
    std::vector<std::wstring> arguments = {L""};
    std::size_t shorter_begin = 0;
    for (std::size_t length = 1; length <= longest; ++length) {
        const std::size_t shorter_end = arguments.size();
        for (std::size_t i = shorter_begin; i < shorter_end; ++i) {
            for (wchar_t c : alphabet) {
                arguments.push_back(arguments[i] + c);
            }
        }
        shorter_begin = shorter_end;
    }
    return arguments;
}

TEST(append_quoted_argument, every_generated_argument_splits_back_unchanged) {
    for (const std::wstring& argument : generated_arguments()) {
        SCOPED_TRACE(visible(argument));
        const std::vector<std::wstring> arguments = split(L"prog " + quoted(argument));
        ASSERT_EQ(arguments.size(), 2u);
        EXPECT_EQ(visible(arguments[1]), visible(argument));
    }
}

TEST(append_quoted_argument, generated_arguments_side_by_side_split_back_in_number_and_order) {
    const std::vector<std::wstring> all = generated_arguments();
    constexpr std::size_t per_line = 64;
    for (std::size_t first = 0; first < all.size(); first += per_line) {
        const std::vector<std::wstring> batch(all.begin() + first,
                                              all.begin() + std::min(first + per_line, all.size()));
        std::wstring line = L"prog";
        for (const std::wstring& argument : batch) {
            line += L" " + quoted(argument);
        }
        const std::vector<std::wstring> arguments = split(line);
        ASSERT_EQ(arguments.size(), batch.size() + 1) << "batch from " << first;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            EXPECT_EQ(visible(arguments[i + 1]), visible(batch[i])) << "argument " << first + i;
        }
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
