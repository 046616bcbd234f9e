// Tests of the bounded appends, environment access, random suffix and path
// specification expansion, run in process on Windows (or Wine).
#include "pathspec/pathspec.h"
#include "pathspec/pathspec_hooks.h"

#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

const wchar_t test_company[] = L"Tirgos Test Company";
const wchar_t test_product[] = L"Path Product";
const wchar_t test_version[] = L"1.2.3.4";

// The build-time strings of this test program, set before any test runs.
const struct build_strings_setter {
    build_strings_setter() {
        build_company = test_company;
        build_product = test_product;
        build_version = test_version;
    }
} build_strings_set;

// A buffer of a given capacity followed by guard slots, to see that nothing
// is written past the capacity.
constexpr std::size_t guard_slots = 8;
constexpr wchar_t guard_value = L'#';

struct guarded_buffer {
    std::vector<wchar_t> slots;
    std::size_t capacity;

    // initial must fit the capacity; a buffer of capacity 0 holds no text.
    guarded_buffer(std::size_t capacity_, const wchar_t* initial = L"")
        : slots(capacity_ + guard_slots, guard_value), capacity(capacity_) {
        if (capacity > 0) {
            std::wmemcpy(slots.data(), initial, std::wcslen(initial) + 1);
        }
    }
    wchar_t* data() { return slots.data(); }
    std::wstring text() const { return std::wstring(slots.data(), wcsnlen(slots.data(), capacity)); }
    bool guard_intact() const {
        for (std::size_t i = capacity; i < slots.size(); ++i) {
            if (slots[i] != guard_value) {
                return false;
            }
        }
        return true;
    }
};

// ---------------------------------------------------------------------------
// Bounded appends

enum class text_operation { append_char, append_text, copy_text };

struct wide_text_case {
    text_operation operation;
    const wchar_t* initial;
    std::size_t capacity;
    const wchar_t* argument;  // one character for append_char
    bool fits;
    const wchar_t* expected;
};

const wide_text_case wide_text_cases[] = {
    {text_operation::append_char, L"", 0, L"x", false, L""},
    {text_operation::append_char, L"", 1, L"x", false, L""},
    {text_operation::append_char, L"", 2, L"x", true, L"x"},
    {text_operation::append_char, L"ab", 3, L"x", false, L"ab"},
    {text_operation::append_char, L"ab", 4, L"x", true, L"abx"},
    {text_operation::append_char, L"ab", 5, L"x", true, L"abx"},
    {text_operation::append_text, L"ab", 4, L"cd", false, L"ab"},
    {text_operation::append_text, L"ab", 5, L"cd", true, L"abcd"},
    {text_operation::append_text, L"ab", 6, L"cd", true, L"abcd"},
    {text_operation::append_text, L"ab", 3, L"", true, L"ab"},
    {text_operation::append_text, L"", 0, L"", false, L""},
    {text_operation::copy_text, L"old", 4, L"abcd", false, L"old"},
    {text_operation::copy_text, L"old", 5, L"abcd", true, L"abcd"},
    {text_operation::copy_text, L"old", 6, L"ab", true, L"ab"},
    {text_operation::copy_text, L"old", 4, L"", true, L""},
};

class wide_text_test : public testing::TestWithParam<wide_text_case> {};

TEST_P(wide_text_test, fits_whole_or_leaves_buffer_unchanged) {
    const wide_text_case& c = GetParam();
    guarded_buffer buffer(c.capacity, c.initial);
    bool fits = false;
    switch (c.operation) {
    case text_operation::append_char:
        fits = append_char(buffer.data(), c.capacity, c.argument[0]);
        break;
    case text_operation::append_text:
        fits = append_text(buffer.data(), c.capacity, c.argument);
        break;
    case text_operation::copy_text:
        fits = copy_text(buffer.data(), c.capacity, c.argument);
        break;
    }
    EXPECT_EQ(fits, c.fits);
    EXPECT_EQ(buffer.text(), c.expected);
    EXPECT_TRUE(buffer.guard_intact());
}

INSTANTIATE_TEST_SUITE_P(table, wide_text_test, testing::ValuesIn(wide_text_cases));

TEST(wide_text, unterminated_buffer_counts_as_full) {
    wchar_t buffer[4] = {L'a', L'b', L'c', L'd'};
    EXPECT_FALSE(append_char(buffer, 3, L'x'));
    EXPECT_FALSE(append_text(buffer, 3, L""));
    EXPECT_EQ(buffer[3], L'd');
}

TEST(wide_text, append_decimal_writes_digits_whole_or_nothing) {
    struct decimal_case {
        const wchar_t* initial;
        std::size_t capacity;
        std::uint64_t value;
        std::size_t minimum_digits;
        bool fits;
        const wchar_t* expected;
    };
    const decimal_case cases[] = {
        {L"", 2, 0, 1, true, L"0"},
        {L"pid ", 16, 4294967295u, 1, true, L"pid 4294967295"},
        {L"", 21, 18446744073709551615u, 1, true, L"18446744073709551615"},
        {L"", 20, 18446744073709551615u, 1, false, L""},
        {L"", 8, 123, 6, true, L"000123"},
        {L"", 8, 0, 6, true, L"000000"},
        {L"", 8, 1234567, 6, true, L"1234567"},
        {L"ab", 4, 12, 1, false, L"ab"},
    };
    for (const decimal_case& c : cases) {
        SCOPED_TRACE(c.value);
        guarded_buffer buffer(c.capacity, c.initial);
        EXPECT_EQ(append_decimal(buffer.data(), c.capacity, c.value, c.minimum_digits), c.fits);
        EXPECT_EQ(buffer.text(), c.expected);
        EXPECT_TRUE(buffer.guard_intact());
    }
}

// ---------------------------------------------------------------------------
// Environment access

constexpr char test_variable[] = "PATHSPEC_TEST_VARIABLE";
constexpr wchar_t test_variable_wide[] = L"PATHSPEC_TEST_VARIABLE";

std::string name_of_length(std::size_t length) {
    return std::string(length, 'N');
}

std::wstring wide_of(const std::string& narrow) {
    return std::wstring(narrow.begin(), narrow.end());
}

// The variable as the system sees it, bypassing the code under test.
std::wstring system_value(const std::wstring& name, bool* present) {
    std::vector<wchar_t> value(env_value_capacity);
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(name.c_str(), value.data(), env_value_capacity);
    *present = length != 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
    return std::wstring(value.data(), length);
}

class environment_test : public testing::Test {
protected:
    void SetUp() override { SetEnvironmentVariableW(test_variable_wide, nullptr); }
    void TearDown() override { SetEnvironmentVariableW(test_variable_wide, nullptr); }
};

TEST_F(environment_test, written_value_reads_back_by_narrow_and_wide_name) {
    ASSERT_TRUE(write_env_var(test_variable, L"C:\\some value"));
    wchar_t* narrow = read_env_var(test_variable);
    wchar_t* wide = read_env_var_wide(test_variable_wide);
    ASSERT_NE(narrow, nullptr);
    ASSERT_NE(wide, nullptr);
    EXPECT_STREQ(narrow, L"C:\\some value");
    EXPECT_STREQ(wide, L"C:\\some value");
    std::free(narrow);
    std::free(wide);
}

TEST_F(environment_test, removed_variable_reads_as_null) {
    ASSERT_TRUE(write_env_var(test_variable, L"value"));
    EXPECT_TRUE(write_env_var(test_variable, nullptr));
    EXPECT_EQ(read_env_var(test_variable), nullptr);
    bool present = true;
    system_value(test_variable_wide, &present);
    EXPECT_FALSE(present);
}

TEST_F(environment_test, empty_value_reads_as_null) {
    ASSERT_TRUE(write_env_var(test_variable, L""));
    bool present = false;
    system_value(test_variable_wide, &present);
    EXPECT_TRUE(present);
    EXPECT_EQ(read_env_var(test_variable), nullptr);
    EXPECT_EQ(read_env_var_wide(test_variable_wide), nullptr);
}

TEST_F(environment_test, empty_name_is_neither_read_nor_written) {
    EXPECT_EQ(read_env_var(""), nullptr);
    EXPECT_EQ(read_env_var_wide(L""), nullptr);
    EXPECT_FALSE(write_env_var("", L"value"));
}

TEST_F(environment_test, returned_copy_keeps_its_value_after_a_write) {
    ASSERT_TRUE(write_env_var(test_variable, L"first"));
    wchar_t* first = read_env_var(test_variable);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(write_env_var(test_variable, L"second, longer"));
    EXPECT_STREQ(first, L"first");
    std::free(first);
}

TEST(environment_names, longest_name_that_fits_is_used) {
    const std::string name = name_of_length(env_name_capacity - 1);
    ASSERT_TRUE(write_env_var(name.c_str(), L"fits"));
    bool present = false;
    EXPECT_EQ(system_value(wide_of(name), &present), L"fits");
    wchar_t* value = read_env_var(name.c_str());
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, L"fits");
    std::free(value);
    SetEnvironmentVariableW(wide_of(name).c_str(), nullptr);
}

TEST(environment_names, longer_names_are_refused) {
    for (const std::size_t length : {env_name_capacity, env_name_capacity + 1, 2 * env_name_capacity}) {
        SCOPED_TRACE(length);
        const std::string name = name_of_length(length);
        const std::wstring wide = wide_of(name);
        ASSERT_TRUE(SetEnvironmentVariableW(wide.c_str(), L"set by the system"));
        EXPECT_EQ(read_env_var(name.c_str()), nullptr);
        EXPECT_FALSE(write_env_var(name.c_str(), L"changed"));
        EXPECT_FALSE(write_env_var(name.c_str(), nullptr));
        bool present = false;
        EXPECT_EQ(system_value(wide, &present), L"set by the system");
        SetEnvironmentVariableW(wide.c_str(), nullptr);
    }
}

// In a double-byte code page a lead byte on its own converts to nothing.
TEST(environment_names, byte_without_a_wide_character_is_refused) {
    constexpr char double_byte_locale[] = ".932";
    constexpr char lone_lead_byte_name[] = "PATHSPEC_\x82_TEST";
    ASSERT_NE(std::setlocale(LC_CTYPE, double_byte_locale), nullptr);
    wchar_t* value = read_env_var(lone_lead_byte_name);
    const bool written = write_env_var(lone_lead_byte_name, L"value");
    std::setlocale(LC_CTYPE, "C");
    EXPECT_EQ(value, nullptr);
    EXPECT_FALSE(written);
}

// ---------------------------------------------------------------------------
// Random suffix

constexpr wchar_t base64url_alphabet[] =
    L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// Only four bits of the last byte reach the 11th character, followed by two
// zero bits.
constexpr wchar_t last_character_set[] = L"AEIMQUYcgkosw048";

struct seed_case {
    std::uint32_t seed;
    const wchar_t* suffix;
};

const seed_case seed_cases[] = {
    {1, L"IQHFT9HQGrI"},
    {2, L"QgKCBhojWbY"},
};

class random_suffix_seed_test : public testing::TestWithParam<seed_case> {};

TEST_P(random_suffix_seed_test, gives_the_known_suffix) {
    guarded_buffer out(random_suffix_length + 1);
    random_suffix_from_seed(GetParam().seed, out.data());
    EXPECT_EQ(out.text(), GetParam().suffix);
    EXPECT_TRUE(out.guard_intact());
}

INSTANTIATE_TEST_SUITE_P(table, random_suffix_seed_test, testing::ValuesIn(seed_cases));

TEST(random_suffix, seed_one_gives_the_known_bytes) {
    const unsigned char expected[random_byte_count] = {0x21, 0x01, 0xC5, 0x4F, 0xD1, 0xD0, 0x1A, 0xB2};
    unsigned char bytes[random_byte_count] = {};
    random_bytes_from_seed(1, bytes);
    for (std::size_t i = 0; i < random_byte_count; ++i) {
        EXPECT_EQ(bytes[i], expected[i]) << "byte " << i;
    }
}

struct seed_reading_case {
    std::uint64_t counter;
    std::uint64_t address;
    std::uint32_t process_id;
    std::uint32_t seed;
};

const seed_reading_case seed_reading_cases[] = {
    {0x123456789ABCDEF0, 0, 0, 0x88888888},
    {0, 0xFFFF00000000FFFF, 0, 0xFFFFFFFF},
    {0, 0, 0x1234, 0x1234},
    {0x0000000100000002, 0x0000000400000008, 0x10, 0x1F},
    // Readings that cancel out: the seed 0 would make xorshift stay at 0.
    {0, 0, 0, 1},
    {0x0000000700000003, 0x0000000100000002, 7, 1},
};

class random_suffix_seed_reading_test : public testing::TestWithParam<seed_reading_case> {};

TEST_P(random_suffix_seed_reading_test, folds_all_readings) {
    const seed_reading_case& c = GetParam();
    EXPECT_EQ(random_suffix_seed_from(c.counter, c.address, c.process_id), c.seed);
}

INSTANTIATE_TEST_SUITE_P(table, random_suffix_seed_reading_test, testing::ValuesIn(seed_reading_cases));

TEST(random_suffix, cancelling_readings_give_the_suffix_of_seed_one) {
    wchar_t out[random_suffix_capacity];
    random_suffix_from_seed(random_suffix_seed_from(0x0000000700000003, 0x0000000100000002, 7), out);
    EXPECT_STREQ(out, L"IQHFT9HQGrI");
}

TEST(random_suffix, fresh_suffixes_are_eleven_base64url_characters) {
    constexpr int suffix_count = 2000;
    for (int i = 0; i < suffix_count; ++i) {
        guarded_buffer out(random_suffix_length + 1);
        make_random_suffix(out.data());
        const std::wstring suffix = out.text();
        ASSERT_EQ(suffix.size(), random_suffix_length) << i;
        ASSERT_EQ(suffix.find_first_not_of(base64url_alphabet), std::wstring::npos) << i;
        ASSERT_EQ(suffix.find_first_of(L"+/="), std::wstring::npos) << i;
        ASSERT_NE(std::wcschr(last_character_set, suffix.back()), nullptr) << i;
        ASSERT_TRUE(out.guard_intact()) << i;
    }
}

// ---------------------------------------------------------------------------
// Path specification expansion

// The run's identity variables, each null (unset) or its value.
struct identity_values {
    const wchar_t* parent = nullptr;
    const wchar_t* start = nullptr;
    const wchar_t* time_us = nullptr;
    const wchar_t* random = nullptr;
};

const struct {
    const wchar_t* name;
    const wchar_t* identity_values::*value;
} identity_variables[] = {
    {L"TIRGOS_ONEFILE_PARENT", &identity_values::parent},
    {L"TIRGOS_ONEFILE_START", &identity_values::start},
    {L"TIRGOS_ONEFILE_TIME_US", &identity_values::time_us},
    {L"TIRGOS_ONEFILE_RANDOM", &identity_values::random},
};

// A count of 100-ns intervals ending in 0001230: microsecond 123 of its second.
constexpr std::int64_t fake_system_time = 133500000000001230;
constexpr wchar_t fake_system_time_text[] = L"133500000000001230";
constexpr wchar_t fake_time_us_text[] = L"000123";
constexpr std::uint32_t fake_process_id = 777;

// What an expansion finds: what the fake sources report and the identity
// variables it inherits. A case names only what it changes.
struct fake_readings {
    const wchar_t* temp_path = L"C:\\Temp\\";         // null: GetTempPathW fails
    const wchar_t* program_path = L"C:\\x\\App.EXE";  // null: the system cannot name it
    identity_values inherited = {};
    std::int64_t system_time = fake_system_time;
    std::uint32_t process_id = fake_process_id;
};

fake_readings temp_reported(const wchar_t* path) {
    fake_readings readings;
    readings.temp_path = path;
    return readings;
}

fake_readings program_named(const wchar_t* path) {
    fake_readings readings;
    readings.program_path = path;
    return readings;
}

fake_readings inheriting(const identity_values& values) {
    fake_readings readings;
    readings.inherited = values;
    return readings;
}

fake_readings fake;

std::int64_t fake_time() {
    return fake.system_time;
}

std::uint32_t fake_pid() {
    return fake.process_id;
}

// Answers as GetTempPathW does.
std::uint32_t fake_temp(std::uint32_t capacity, wchar_t* buffer) {
    if (fake.temp_path == nullptr) {
        return 0;
    }
    const std::uint32_t length = static_cast<std::uint32_t>(std::wcslen(fake.temp_path));
    if (length >= capacity) {
        return length + 1;
    }
    std::wmemcpy(buffer, fake.temp_path, length + 1);
    return length;
}

const wchar_t* fake_program_path() {
    return fake.program_path;
}

void clear_identity_variables() {
    for (const auto& variable : identity_variables) {
        SetEnvironmentVariableW(variable.name, nullptr);  // may be missing already
    }
}

struct expansion {
    bool expanded;
    std::wstring text;
};

// Expands into a guarded buffer and checks that nothing went past capacity.
expansion expand(const std::wstring& spec, std::uint64_t capacity = path_capacity) {
    guarded_buffer output(capacity);
    const bool expanded = expand_path_spec(output.data(), spec.c_str(), capacity);
    EXPECT_TRUE(output.guard_intact()) << "spec " << testing::PrintToString(spec);
    return {expanded, expanded ? output.text() : std::wstring()};
}

// In a case's expected text: the expansion fails.
constexpr const wchar_t* fails = nullptr;
// In a case's expected text or stored values: a suffix made during the
// case, eleven base64url characters. Told apart by its address.
constexpr wchar_t made_suffix[] = L"(a suffix made now)";

bool is_made_suffix(const std::wstring& text) {
    return text.size() == random_suffix_length && text.find_first_not_of(base64url_alphabet) == std::wstring::npos;
}

void expect_text(const expansion& result, const wchar_t* expected) {
    if (expected == fails) {
        EXPECT_FALSE(result.expanded);
        return;
    }
    EXPECT_TRUE(result.expanded);
    if (expected == made_suffix) {
        EXPECT_PRED1(is_made_suffix, result.text);
    } else {
        EXPECT_EQ(result.text, expected);
    }
}

// The identity variables hold what the expansion stored, or else what
// they inherited.
void expect_identity(const identity_values& inherited, const identity_values& stored) {
    for (const auto& variable : identity_variables) {
        SCOPED_TRACE(variable.name);
        const wchar_t* const made = stored.*variable.value;
        const wchar_t* const expected = made != nullptr ? made : inherited.*variable.value;
        bool present = false;
        const std::wstring value = system_value(variable.name, &present);
        EXPECT_EQ(present, expected != nullptr);
        if (expected == made_suffix) {
            EXPECT_PRED1(is_made_suffix, value);
        } else if (expected != nullptr) {
            EXPECT_EQ(value, expected);
        }
    }
}

// One expansion: the template, what it finds, and what it gives.
struct expansion_case {
    std::wstring spec;
    fake_readings readings;
    const wchar_t* expected;  // fails, made_suffix or the text
    // What the expansion stores in the identity variables; the others keep
    // what they inherited.
    identity_values stored = {};
    // When set, the least capacity that the expansion needs: with one less
    // it fails, with this and one more it gives the expected text.
    std::uint64_t least_capacity = 0;
    std::uint64_t capacity = path_capacity;
};

void PrintTo(const expansion_case& c, std::ostream* out) {
    *out << testing::PrintToString(c.spec);
}

constexpr wchar_t target_directory_spec[] = L"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}";
const std::wstring longest_name(spec_name_capacity - 1, L'N');
const std::wstring too_long_name(spec_name_capacity + 1, L'N');
constexpr wchar_t not_a_made_value[] = L"not/a+number=";

// Identity values below read {PARENT, START, TIME_US, RANDOM}.
const expansion_case expansion_cases[] = {
    // Scanning and names, with the default readings.
    {L"", {}, L"", {}, 1},
    {L"plain\\text", {}, L"plain\\text"},
    {L"abc", {}, L"abc", {}, 4},
    {L"abcd", {}, L"abcd", {}, 5},
    // Room for the value as the system reports it, before its backslash goes.
    {L"{TEMP}", {}, L"C:\\Temp", {}, 9},
    {L"ab{TEMP}", {}, L"abC:\\Temp", {}, 11},
    {L"{temp}", {}, L"C:\\Temp"},
    {L"{Temp}", {}, L"C:\\Temp"},
    {L"<{TEMP}>", {}, L"<C:\\Temp>"},
    {L"{}", {}, fails},
    {L"{NOPE}", {}, fails},
    {L"{TEM}", {}, fails},
    {L"{TEMPS}", {}, fails},
    {L"{ TEMP}", {}, fails},
    {L"{NOPE}{TEMP}", {}, fails},
    {L"abc{TEM", {}, L"abc"},
    {L"{X{TEMP}", {}, L"C:\\Temp"},
    {L"a}b", {}, L"a}b"},
    {L"{TEMP}}", {}, L"C:\\Temp}"},
    // Names too long for any variable. A later "{" discards one as it does
    // any other name, and so does the end of the template.
    {L"{" + longest_name + L"}", {}, fails},
    {L"{" + too_long_name + L"}", {}, fails},
    {L"{" + too_long_name + L"{TEMP}", {}, L"C:\\Temp"},
    {L"ab{" + too_long_name, {}, L"ab"},

    // Each variable's value with the default readings. The own process id
    // is not stored; the values made for the other identity variables are.
    {L"{PID}", {}, L"777", {}, 4},
    {L"{TIME}", {}, fake_system_time_text, {nullptr, fake_system_time_text}, 19},
    {L"{TIME_US}", {}, fake_time_us_text, {nullptr, nullptr, fake_time_us_text}, 7},
    {L"{time_us}{time}", {}, L"000123133500000000001230", {nullptr, fake_system_time_text, fake_time_us_text}},
    {L"{RANDOM}", {}, made_suffix, {nullptr, nullptr, nullptr, made_suffix}},
    {L"{PROGRAM}", {}, L"C:\\x\\App.EXE", {}, 13},
    // The cut happens after all of the executable's path has been appended.
    {L"{PROGRAM_BASE}", {}, L"C:\\x\\App", {}, 13},
    {L"{program_base}", {}, L"C:\\x\\App"},
    {L"{PROGRAM_DIR}", {}, L"C:\\x", {}, 13},
    {L"{Program_Dir}", {}, L"C:\\x"},
    {L"{COMPANY}", {}, test_company, {}, std::wcslen(test_company) + 1},
    {L"{PRODUCT}", {}, test_product},
    {L"{VERSION}", {}, test_version},
    {L"x{VERSION}", {}, L"x1.2.3.4", {}, 9},
    {L"{FILE_VERSION}", {}, test_version},
    {L"{product_version}", {}, test_version},
    {L"{COMPANY}\\{PRODUCT}\\{VERSION}", {}, L"Tirgos Test Company\\Path Product\\1.2.3.4"},

    // The temporary directory as the system reports it.
    {L"{TEMP}", temp_reported(L"C:\\Temp"), L"C:\\Temp"},
    {L"{TEMP}\\x", temp_reported(L"C:\\Temp\\\\\\"), L"C:\\Temp\\x"},
    // Backslashes left by the literal text before the value go too, but
    // never more than the output holds.
    {L"a\\{TEMP}", temp_reported(L"\\"), L"a"},
    {L"\\\\{TEMP}", temp_reported(L"\\"), L""},
    // GetTempPathW fails.
    {L"{TEMP}", temp_reported(nullptr), fails},
    {L"x{TEMP}", temp_reported(nullptr), fails},

    // The executable's own path as the system names it.
    {L"{PROGRAM_DIR}", program_named(L"app.exe"), L"app.exe"},
    {L"{PROGRAM_BASE}", program_named(L"app.exe"), L"app"},
    {L"{PROGRAM_BASE}", program_named(L"C:\\x\\app.exe.bak"), L"C:\\x\\app.exe.bak"},
    {L"{PROGRAM_BASE}", program_named(L"C:\\x.exe\\app"), L"C:\\x.exe\\app"},
    {L"{PROGRAM_BASE}", program_named(L".eXe"), L""},
    {L"{PROGRAM_BASE}", program_named(L"exe"), L"exe"},
    {L"{PROGRAM_DIR}", program_named(L"\\app.exe"), L""},
    {L"{PROGRAM_DIR}", program_named(L"C:\\a\\b\\c"), L"C:\\a\\b"},
    // Only the value itself is cut, never the text before it.
    {L"ab.ex{PROGRAM_BASE}", program_named(L"e"), L"ab.exe"},
    {L"pre\\{PROGRAM_DIR}", program_named(L"app.exe"), L"pre\\app.exe"},
    {L"{PROGRAM}", program_named(L"relative\\app.exe"), L"relative\\app.exe"},
    {L"{PROGRAM}", program_named(nullptr), fails},
    {L"{PROGRAM_BASE}", program_named(nullptr), fails},
    {L"{PROGRAM_DIR}", program_named(nullptr), fails},

    // {PID} from an inherited TIRGOS_ONEFILE_PARENT: decimal digits, taken
    // as they are; an empty variable counts as unset.
    {L"{PID}", inheriting({L""}), L"777"},
    {L"{PID}", inheriting({L"4242"}), L"4242"},
    {L"{PID}", inheriting({L"0004242"}), L"0004242"},
    {L"{PID}", inheriting({L"42a"}), fails},
    {L"{PID}", inheriting({L"-1"}), fails},
    {L"{PID}", inheriting({L" 42"}), fails},
    {L"{PID}", inheriting({L"42 "}), fails},

    // The identity values that are made once and then stored: an empty
    // variable counts as unset, an inherited value is used unchanged, and a
    // value made is stored even when it does not fit.
    {L"{TIME}", inheriting({nullptr, L""}), fake_system_time_text, {nullptr, fake_system_time_text}},
    {L"{TIME}", inheriting({nullptr, not_a_made_value}), not_a_made_value},
    {L"{TIME}", {}, fails, {nullptr, fake_system_time_text}, 0, 2},
    {L"{TIME_US}", inheriting({nullptr, nullptr, L""}), fake_time_us_text, {nullptr, nullptr, fake_time_us_text}},
    {L"{TIME_US}", inheriting({nullptr, nullptr, not_a_made_value}), not_a_made_value},
    {L"{TIME_US}", {}, fails, {nullptr, nullptr, fake_time_us_text}, 0, 2},
    {L"{RANDOM}", inheriting({nullptr, nullptr, nullptr, L""}), made_suffix, {nullptr, nullptr, nullptr, made_suffix}},
    {L"{RANDOM}", inheriting({nullptr, nullptr, nullptr, not_a_made_value}), not_a_made_value},
    {L"{RANDOM}", {}, fails, {nullptr, nullptr, nullptr, made_suffix}, 0, 2},

    // The per-run folder from the run's identity.
    {target_directory_spec, inheriting({L"4242", nullptr, nullptr, L"IQHFT9HQGrI"}),
     L"C:\\Temp\\onefile_4242_000123_IQHFT9HQGrI", {nullptr, nullptr, fake_time_us_text}},
};

// A later clock reading would make other TIME and TIME_US values.
constexpr std::int64_t later_clock_step = 987654321;

class expansion_test : public testing::TestWithParam<expansion_case> {
protected:
    void SetUp() override {
        fake = GetParam().readings;
        current_pathspec_sources = {fake_time, fake_pid, fake_temp, fake_program_path};
        clear_identity_variables();
        for (const auto& variable : identity_variables) {
            if (fake.inherited.*variable.value != nullptr) {
                ASSERT_TRUE(SetEnvironmentVariableW(variable.name, fake.inherited.*variable.value));
            }
        }
    }
    void TearDown() override {
        current_pathspec_sources = system_pathspec_sources;
        clear_identity_variables();
    }
};

TEST_P(expansion_test, gives_the_expected_text_and_stores_the_identity) {
    const expansion_case& c = GetParam();
    if (c.least_capacity != 0) {
        SCOPED_TRACE("at the least capacity, one less and one more");
        EXPECT_FALSE(expand(c.spec, c.least_capacity - 1).expanded);
        expect_text(expand(c.spec, c.least_capacity), c.expected);
        expect_text(expand(c.spec, c.least_capacity + 1), c.expected);
    }
    const expansion result = expand(c.spec, c.capacity);
    expect_text(result, c.expected);
    expect_identity(c.readings.inherited, c.stored);
    // A later expansion gives the same: what the first one made, it stored.
    fake.system_time += later_clock_step;
    const expansion again = expand(c.spec, c.capacity);
    EXPECT_EQ(again.expanded, result.expanded);
    EXPECT_EQ(again.text, result.text);
}

INSTANTIATE_TEST_SUITE_P(table, expansion_test, testing::ValuesIn(expansion_cases));

// {HOME} or {CACHE_DIR} alone gives the folder expected and fails with no
// room for its terminator; followed by a backslash, it keeps that one.
void expect_folder_value(const wchar_t* spec, const std::wstring& expected) {
    const expansion alone = expand(spec);
    EXPECT_TRUE(alone.expanded);
    EXPECT_EQ(alone.text, expected);
    const expansion followed = expand(std::wstring(spec) + L"\\");
    EXPECT_TRUE(followed.expanded);
    EXPECT_EQ(followed.text, expected + L"\\");
    EXPECT_FALSE(expand(spec, expected.size()).expanded);
}

// {HOME} and {CACHE_DIR} have no fake: they take %USERPROFILE% and
// %LOCALAPPDATA% as the system sets them for the user, and the shell's
// folder when the variable names no existing folder by a full path.
TEST(logon_folder_source, the_users_variable_comes_first_when_it_names_a_folder) {
    wchar_t temp[MAX_PATH + 1];
    ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
    std::wstring folder = temp;
    folder += L"onefile logon folder source";
    CreateDirectoryW(folder.c_str(), nullptr);  // may exist from an earlier run
    const std::wstring file = folder + L"\\a file";
    const HANDLE created = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(created, INVALID_HANDLE_VALUE);
    CloseHandle(created);
    const struct {
        const char* variable;
        const wchar_t* spec;
        int folder_id;
    } sources[] = {
        {"LOCALAPPDATA", L"{CACHE_DIR}", CSIDL_LOCAL_APPDATA},
        {"USERPROFILE", L"{HOME}", CSIDL_PROFILE},
    };
    for (const auto& source : sources) {
        SCOPED_TRACE(source.variable);
        wchar_t shell_folder[MAX_PATH];
        ASSERT_EQ(SHGetFolderPathW(nullptr, source.folder_id, nullptr, SHGFP_TYPE_CURRENT, shell_folder), S_OK);
        std::wstring shell = shell_folder;
        while (!shell.empty() && shell.back() == L'\\') {
            shell.pop_back();
        }
        {
            SCOPED_TRACE("as the system set it");
            expect_folder_value(source.spec, shell);
        }
        wchar_t* const saved = read_env_var(source.variable);
        const std::wstring name(source.variable, source.variable + std::strlen(source.variable));
        const struct {
            const wchar_t* what;
            std::wstring value;  // empty: unset
            std::wstring expected;
        } cases[] = {
            {L"an existing folder", folder, folder},
            {L"its trailing backslashes", folder + L"\\\\", folder},
            {L"a relative folder", L"relative\\folder", shell},
            {L"a folder that does not exist", folder + L"\\missing", shell},
            {L"a file", file, shell},
            {L"unset", L"", shell},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            ASSERT_TRUE(SetEnvironmentVariableW(name.c_str(), c.value.empty() ? nullptr : c.value.c_str()));
            expect_folder_value(source.spec, c.expected);
        }
        SetEnvironmentVariableW(name.c_str(), saved);
        std::free(saved);
    }
    DeleteFileW(file.c_str());
    RemoveDirectoryW(folder.c_str());
}

// The production sources, as the launcher uses them.
class system_sources_test : public testing::Test {
protected:
    void SetUp() override { clear_identity_variables(); }
    void TearDown() override { clear_identity_variables(); }
};

TEST_F(system_sources_test, temp_pid_and_program_come_from_the_system) {
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, static_cast<DWORD>(MAX_PATH + 1));
    std::wstring expected_temp = temp;
    while (!expected_temp.empty() && expected_temp.back() == L'\\') {
        expected_temp.pop_back();
    }
    EXPECT_EQ(expand(L"{TEMP}").text, expected_temp);
    EXPECT_EQ(expand(L"{PID}").text, std::to_wstring(GetCurrentProcessId()));
    // The executable's module file name, whatever argument 0 says.
    wchar_t module[MAX_PATH];
    const DWORD module_length = GetModuleFileNameW(nullptr, module, MAX_PATH);
    ASSERT_GT(module_length, 0u);
    ASSERT_LT(module_length, static_cast<DWORD>(MAX_PATH));
    EXPECT_EQ(expand(L"{PROGRAM}").text, module);
}

TEST_F(system_sources_test, time_is_the_system_clock_in_100ns_units) {
    FILETIME before_time;
    FILETIME after_time;
    GetSystemTimeAsFileTime(&before_time);
    const expansion result = expand(L"{TIME}");
    GetSystemTimeAsFileTime(&after_time);
    ASSERT_TRUE(result.expanded);
    const auto count = [](const FILETIME& t) {
        return static_cast<long long>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    };
    const long long value = std::wcstoll(result.text.c_str(), nullptr, 10);
    EXPECT_GE(value, count(before_time));
    EXPECT_LE(value, count(after_time));
}

}  // namespace
