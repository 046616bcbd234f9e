// Tests of the bounded appends, environment access, random suffix and path
// specification expansion, run in process on Windows (or Wine).
#include "pathspec/pathspec.h"
#include "target/target.h"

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

TEST(random_suffix, only_what_make_random_suffix_could_write_has_the_suffixs_shape_in_a_run_folders_name) {
    for (const suffix_shape_case& c : suffix_shape_cases) {
        SCOPED_TRACE(testing::Message() << std::wstring(c.text).size() << " units");
        EXPECT_EQ(has_the_suffixs_shape(c.text), c.is_suffix);
    }
}

TEST(random_suffix, every_suffix_made_has_the_suffixs_shape) {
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
// Path specification expansion

constexpr wchar_t parent_variable[] = L"TIRGOS_ONEFILE_PARENT";
constexpr wchar_t start_variable[] = L"TIRGOS_ONEFILE_START";
constexpr wchar_t time_us_variable[] = L"TIRGOS_ONEFILE_TIME_US";
constexpr wchar_t random_variable[] = L"TIRGOS_ONEFILE_RANDOM";
constexpr const wchar_t* identity_variables[] = {parent_variable, start_variable, time_us_variable,
                                                  random_variable};

constexpr wchar_t target_directory_spec[] = L"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}";

// What the fake sources report.
struct fake_readings {
    std::int64_t system_time;
    std::uint32_t process_id;
    const wchar_t* temp_path;  // null: GetTempPathW fails
    const wchar_t* program_path;
};

// A count of 100-ns intervals ending in 0001230: microsecond 123 of its second.
constexpr std::int64_t fake_system_time = 133500000000001230;
constexpr wchar_t fake_system_time_text[] = L"133500000000001230";
constexpr wchar_t fake_time_us_text[] = L"000123";
constexpr std::uint32_t fake_process_id = 777;

const fake_readings default_readings = {fake_system_time, fake_process_id, L"C:\\Temp\\", L"C:\\x\\App.EXE"};
fake_readings fake = default_readings;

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
    for (const wchar_t* name : identity_variables) {
        SetEnvironmentVariableW(name, nullptr);
    }
}

std::wstring environment_value(const wchar_t* name) {
    bool present = false;
    return system_value(name, &present);
}

bool environment_has(const wchar_t* name) {
    bool present = false;
    system_value(name, &present);
    return present;
}

struct expansion {
    bool expanded;
    std::wstring text;
};

// Expands into a guarded buffer and checks that nothing went past capacity.
expansion expand(const wchar_t* spec, std::uint64_t capacity = path_capacity) {
    guarded_buffer output(capacity);
    const bool expanded = expand_path_spec(output.data(), spec, capacity);
    EXPECT_TRUE(output.guard_intact()) << "spec " << testing::PrintToString(std::wstring(spec));
    return {expanded, expanded ? output.text() : std::wstring()};
}

class expansion_fixture {
protected:
    void use_fakes() {
        clear_identity_variables();
        fake = default_readings;
        current_pathspec_sources = {fake_time, fake_pid, fake_temp, fake_program_path};
    }
    void restore() {
        current_pathspec_sources = system_pathspec_sources;
        clear_identity_variables();
    }
};

class expand_test : public testing::Test, protected expansion_fixture {
protected:
    void SetUp() override { use_fakes(); }
    void TearDown() override { restore(); }
};

template <typename Case>
class expand_table_test : public testing::TestWithParam<Case>, protected expansion_fixture {
protected:
    void SetUp() override { use_fakes(); }
    void TearDown() override { restore(); }
};

// Scanning, names and the value of each variable with the default readings.
struct spec_case {
    const wchar_t* spec;
    bool expanded;
    const wchar_t* expected;
};

const spec_case spec_cases[] = {
    {L"", true, L""},
    {L"plain\\text", true, L"plain\\text"},
    {L"{TEMP}", true, L"C:\\Temp"},
    {L"{temp}", true, L"C:\\Temp"},
    {L"{Temp}", true, L"C:\\Temp"},
    {L"<{TEMP}>", true, L"<C:\\Temp>"},
    {L"{}", false, L""},
    {L"{NOPE}", false, L""},
    {L"{TEM}", false, L""},
    {L"{TEMPS}", false, L""},
    {L"{ TEMP}", false, L""},
    {L"{NOPE}{TEMP}", false, L""},
    {L"abc{TEM", true, L"abc"},
    {L"{X{TEMP}", true, L"C:\\Temp"},
    {L"a}b", true, L"a}b"},
    {L"{TEMP}}", true, L"C:\\Temp}"},
    {L"{PID}", true, L"777"},
    {L"{TIME}", true, fake_system_time_text},
    {L"{TIME_US}", true, fake_time_us_text},
    {L"{time_us}{time}", true, L"000123133500000000001230"},
    {L"{PROGRAM}", true, L"C:\\x\\App.EXE"},
    {L"{program_base}", true, L"C:\\x\\App"},
    {L"{Program_Dir}", true, L"C:\\x"},
    {L"{COMPANY}", true, test_company},
    {L"{PRODUCT}", true, test_product},
    {L"{VERSION}", true, test_version},
    {L"{FILE_VERSION}", true, test_version},
    {L"{product_version}", true, test_version},
    {L"{COMPANY}\\{PRODUCT}\\{VERSION}", true, L"Tirgos Test Company\\Path Product\\1.2.3.4"},
};

using spec_test = expand_table_test<spec_case>;

TEST_P(spec_test, expands_as_expected) {
    const spec_case& c = GetParam();
    const expansion result = expand(c.spec);
    EXPECT_EQ(result.expanded, c.expanded);
    EXPECT_EQ(result.text, c.expected);
}

INSTANTIATE_TEST_SUITE_P(table, spec_test, testing::ValuesIn(spec_cases));

// Each value at the capacity it needs, one less and one more.
struct capacity_case {
    const wchar_t* spec;
    const wchar_t* expected;
    std::uint64_t needed;
};

const capacity_case capacity_cases[] = {
    {L"abc", L"abc", 4},
    {L"abcd", L"abcd", 5},
    // Room for the value as the system reports it, before its backslash goes.
    {L"{TEMP}", L"C:\\Temp", 9},
    {L"ab{TEMP}", L"abC:\\Temp", 11},
    {L"{PROGRAM}", L"C:\\x\\App.EXE", 13},
    // The cut happens after all of argument zero has been appended.
    {L"{PROGRAM_BASE}", L"C:\\x\\App", 13},
    {L"{PROGRAM_DIR}", L"C:\\x", 13},
    {L"{PID}", L"777", 4},
    {L"{TIME}", fake_system_time_text, 19},
    {L"{TIME_US}", fake_time_us_text, 7},
    {L"{COMPANY}", test_company, std::wcslen(test_company) + 1},
    {L"x{VERSION}", L"x1.2.3.4", 9},
};

using capacity_test = expand_table_test<capacity_case>;

TEST_P(capacity_test, value_fits_whole_or_expansion_fails) {
    const capacity_case& c = GetParam();
    EXPECT_FALSE(expand(c.spec, c.needed - 1).expanded);
    const expansion exact = expand(c.spec, c.needed);
    EXPECT_TRUE(exact.expanded);
    EXPECT_EQ(exact.text, c.expected);
    const expansion roomy = expand(c.spec, c.needed + 1);
    EXPECT_TRUE(roomy.expanded);
    EXPECT_EQ(roomy.text, c.expected);
}

INSTANTIATE_TEST_SUITE_P(table, capacity_test, testing::ValuesIn(capacity_cases));

TEST_F(expand_test, zero_capacity_fails_without_writing) {
    EXPECT_FALSE(expand(L"", 0).expanded);
}

// The temporary directory as the system reports it.
struct temp_case {
    const wchar_t* temp_path;
    const wchar_t* spec;
    bool expanded;
    const wchar_t* expected;
};

const temp_case temp_cases[] = {
    {L"C:\\Temp\\", L"{TEMP}", true, L"C:\\Temp"},
    {L"C:\\Temp", L"{TEMP}", true, L"C:\\Temp"},
    {L"C:\\Temp\\\\\\", L"{TEMP}\\x", true, L"C:\\Temp\\x"},
    // Backslashes left by the literal text before the value go too, but
    // never more than the output holds.
    {L"\\", L"a\\{TEMP}", true, L"a"},
    {L"\\", L"\\\\{TEMP}", true, L""},
    // GetTempPathW fails.
    {nullptr, L"{TEMP}", false, L""},
    {nullptr, L"x{TEMP}", false, L""},
};

using temp_test = expand_table_test<temp_case>;

TEST_P(temp_test, trailing_backslashes_removed) {
    const temp_case& c = GetParam();
    fake.temp_path = c.temp_path;
    const expansion result = expand(c.spec);
    EXPECT_EQ(result.expanded, c.expanded);
    EXPECT_EQ(result.text, c.expected);
}

INSTANTIATE_TEST_SUITE_P(table, temp_test, testing::ValuesIn(temp_cases));

// The executable's own path as the system names it.
struct program_case {
    const wchar_t* program_path;  // null: the system cannot name it
    const wchar_t* spec;
    bool expanded;
    const wchar_t* expected;
};

const program_case program_cases[] = {
    {L"C:\\x\\App.EXE", L"{PROGRAM_BASE}", true, L"C:\\x\\App"},
    {L"C:\\x\\App.EXE", L"{PROGRAM_DIR}", true, L"C:\\x"},
    {L"app.exe", L"{PROGRAM_DIR}", true, L"app.exe"},
    {L"app.exe", L"{PROGRAM_BASE}", true, L"app"},
    {L"C:\\x\\app.exe.bak", L"{PROGRAM_BASE}", true, L"C:\\x\\app.exe.bak"},
    {L"C:\\x.exe\\app", L"{PROGRAM_BASE}", true, L"C:\\x.exe\\app"},
    {L".eXe", L"{PROGRAM_BASE}", true, L""},
    {L"exe", L"{PROGRAM_BASE}", true, L"exe"},
    {L"\\app.exe", L"{PROGRAM_DIR}", true, L""},
    {L"C:\\a\\b\\c", L"{PROGRAM_DIR}", true, L"C:\\a\\b"},
    // Only the value itself is cut, never the text before it.
    {L"e", L"ab.ex{PROGRAM_BASE}", true, L"ab.exe"},
    {L"app.exe", L"pre\\{PROGRAM_DIR}", true, L"pre\\app.exe"},
    {L"relative\\app.exe", L"{PROGRAM}", true, L"relative\\app.exe"},
    {nullptr, L"{PROGRAM}", false, L""},
    {nullptr, L"{PROGRAM_BASE}", false, L""},
    {nullptr, L"{PROGRAM_DIR}", false, L""},
};

using program_test = expand_table_test<program_case>;

TEST_P(program_test, derives_from_the_executables_path) {
    const program_case& c = GetParam();
    fake.program_path = c.program_path;
    const expansion result = expand(c.spec);
    EXPECT_EQ(result.expanded, c.expanded);
    EXPECT_EQ(result.text, c.expected);
}

INSTANTIATE_TEST_SUITE_P(table, program_test, testing::ValuesIn(program_cases));

// {PID} from an inherited TIRGOS_ONEFILE_PARENT.
struct pid_case {
    const wchar_t* inherited;  // null: the variable is unset
    bool expanded;
    const wchar_t* expected;
};

const pid_case pid_cases[] = {
    {nullptr, true, L"777"},
    {L"", true, L"777"},
    {L"4242", true, L"4242"},
    {L"0004242", true, L"0004242"},
    {L"42a", false, L""},
    {L"-1", false, L""},
    {L" 42", false, L""},
    {L"42 ", false, L""},
};

using pid_test = expand_table_test<pid_case>;

TEST_P(pid_test, takes_inherited_digits_or_own_process_id) {
    const pid_case& c = GetParam();
    if (c.inherited != nullptr) {
        ASSERT_TRUE(SetEnvironmentVariableW(parent_variable, c.inherited));
    }
    const expansion result = expand(L"{PID}");
    EXPECT_EQ(result.expanded, c.expanded);
    EXPECT_EQ(result.text, c.expected);
}

INSTANTIATE_TEST_SUITE_P(table, pid_test, testing::ValuesIn(pid_cases));

TEST_F(expand_test, own_process_id_is_not_stored) {
    ASSERT_TRUE(expand(L"{PID}").expanded);
    EXPECT_FALSE(environment_has(parent_variable));
}

TEST_F(expand_test, target_directory_from_the_run_identity) {
    ASSERT_TRUE(SetEnvironmentVariableW(parent_variable, L"4242"));
    ASSERT_TRUE(SetEnvironmentVariableW(random_variable, L"IQHFT9HQGrI"));
    const expansion result = expand(target_directory_spec);
    EXPECT_TRUE(result.expanded);
    EXPECT_EQ(result.text, L"C:\\Temp\\onefile_4242_000123_IQHFT9HQGrI");
    EXPECT_EQ(environment_value(time_us_variable), fake_time_us_text);
    EXPECT_FALSE(environment_has(start_variable));
}

// The identity values that are made once and then stored.
struct stored_case {
    const wchar_t* spec;
    const wchar_t* variable;
};

const stored_case stored_cases[] = {
    {L"{TIME}", start_variable},
    {L"{TIME_US}", time_us_variable},
    {L"{RANDOM}", random_variable},
};

using stored_test = expand_table_test<stored_case>;

TEST_P(stored_test, made_value_is_stored_and_used_again) {
    const stored_case& c = GetParam();
    const expansion first = expand(c.spec);
    ASSERT_TRUE(first.expanded);
    EXPECT_FALSE(first.text.empty());
    EXPECT_EQ(environment_value(c.variable), first.text);
    // A later clock reading would make another value.
    fake.system_time += 987654321;
    const expansion second = expand(c.spec);
    EXPECT_TRUE(second.expanded);
    EXPECT_EQ(second.text, first.text);
}

TEST_P(stored_test, empty_variable_counts_as_unset) {
    const stored_case& c = GetParam();
    ASSERT_TRUE(SetEnvironmentVariableW(c.variable, L""));
    const expansion result = expand(c.spec);
    ASSERT_TRUE(result.expanded);
    EXPECT_FALSE(result.text.empty());
    EXPECT_EQ(environment_value(c.variable), result.text);
}

TEST_P(stored_test, inherited_value_is_used_unchanged) {
    const stored_case& c = GetParam();
    ASSERT_TRUE(SetEnvironmentVariableW(c.variable, L"not/a+number="));
    const expansion result = expand(c.spec);
    EXPECT_TRUE(result.expanded);
    EXPECT_EQ(result.text, L"not/a+number=");
}

TEST_P(stored_test, made_value_is_stored_even_when_it_does_not_fit) {
    const stored_case& c = GetParam();
    EXPECT_FALSE(expand(c.spec, 2).expanded);
    EXPECT_FALSE(environment_value(c.variable).empty());
}

INSTANTIATE_TEST_SUITE_P(table, stored_test, testing::ValuesIn(stored_cases));

TEST_F(expand_test, made_random_suffix_is_eleven_base64url_characters) {
    const expansion result = expand(L"{RANDOM}");
    ASSERT_TRUE(result.expanded);
    EXPECT_EQ(result.text.size(), random_suffix_length);
    EXPECT_EQ(result.text.find_first_not_of(base64url_alphabet), std::wstring::npos);
}

TEST_F(expand_test, names_too_long_for_any_variable) {
    const std::wstring longest(spec_name_capacity - 1, L'N');
    const std::wstring too_long(spec_name_capacity + 1, L'N');
    EXPECT_FALSE(expand((L"{" + longest + L"}").c_str()).expanded);
    EXPECT_FALSE(expand((L"{" + too_long + L"}").c_str()).expanded);
    // A later "{" discards the long name as it does any other.
    const expansion discarded = expand((L"{" + too_long + L"{TEMP}").c_str());
    EXPECT_TRUE(discarded.expanded);
    EXPECT_EQ(discarded.text, L"C:\\Temp");
    // So does the end of the path template.
    const expansion unclosed = expand((L"ab{" + too_long).c_str());
    EXPECT_TRUE(unclosed.expanded);
    EXPECT_EQ(unclosed.text, L"ab");
}

// {HOME} and {CACHE_DIR} come from the shell; there is no fake for them.
struct folder_case {
    const wchar_t* spec;
    int folder_id;
};

const folder_case folder_cases[] = {
    {L"{HOME}", CSIDL_PROFILE},
    {L"{cache_dir}", CSIDL_LOCAL_APPDATA},
};

using folder_test = expand_table_test<folder_case>;

TEST_P(folder_test, is_the_shell_folder_without_trailing_backslash) {
    const folder_case& c = GetParam();
    wchar_t folder[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathW(nullptr, c.folder_id, nullptr, SHGFP_TYPE_CURRENT, folder), S_OK);
    std::wstring expected = folder;
    while (!expected.empty() && expected.back() == L'\\') {
        expected.pop_back();
    }
    const expansion result = expand((std::wstring(c.spec) + L"\\").c_str());
    EXPECT_TRUE(result.expanded);
    EXPECT_EQ(result.text, expected + L"\\");
    EXPECT_FALSE(expand(c.spec, expected.size()).expanded);
}

INSTANTIATE_TEST_SUITE_P(table, folder_test, testing::ValuesIn(folder_cases));

// {HOME} and {CACHE_DIR} take %USERPROFILE% and %LOCALAPPDATA% as the
// system sets them for the user, and the shell's folder when the variable
// names no existing folder by a full path.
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
        wchar_t shell[MAX_PATH];
        ASSERT_EQ(SHGetFolderPathW(nullptr, source.folder_id, nullptr, SHGFP_TYPE_CURRENT, shell), S_OK);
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
            wchar_t output[path_capacity];
            ASSERT_TRUE(expand_path_spec(output, source.spec, path_capacity));
            EXPECT_EQ(std::wstring(output), c.expected);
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
