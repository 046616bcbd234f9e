// The names that runs give their folders, read back exactly as the launcher
// writes them: the prefix, the process id as "%ld" writes it, the six digits
// of {TIME_US} as "%06ld" writes them, and a random suffix; and a cache
// folder's: what its template gave, then the identifier's digits.
#include "target.h"

#include "format/format.h"

#include <cstddef>
#include <cwchar>

namespace {

// The longest process id that "%ld" writes for the 32-bit ids of Windows,
// and the largest value that it writes without a sign.
constexpr std::ptrdiff_t process_id_digits = 10;
constexpr std::uint64_t largest_process_id = 0x7FFFFFFF;
constexpr std::ptrdiff_t time_us_digits = 6;
constexpr std::uint64_t padding_mask = (std::uint64_t{1} << random_suffix_padding_bits) - 1;

bool is_digit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}

// Whether text is, up to its terminator, a suffix that make_random_suffix
// could have written.
bool is_random_suffix(const wchar_t* text) {
    if (std::wcsspn(text, random_suffix_alphabet) != random_suffix_length || text[random_suffix_length] != L'\0') {
        return false;
    }
    const wchar_t last[] = {text[random_suffix_length - 1], L'\0'};
    const auto value = static_cast<std::uint64_t>(std::wcspbrk(random_suffix_alphabet, last) - random_suffix_alphabet);
    return (value & padding_mask) == 0;
}

// Whether the length units of text are what pattern gives, each "*" of it
// any run of units, none included.
bool matches_pattern(const wchar_t* text, std::size_t length, const wchar_t* pattern) {
    std::size_t at = 0;
    const wchar_t* wildcard = nullptr;
    std::size_t wildcard_at = 0;
    while (at < length) {
        if (*pattern == L'*') {
            wildcard = pattern++;
            wildcard_at = at;
        } else if (*pattern != L'\0' && *pattern == text[at]) {
            ++pattern;
            ++at;
        } else if (wildcard != nullptr) {
            // The last "*" takes one unit more, and the rest is tried again.
            pattern = wildcard + 1;
            at = ++wildcard_at;
        } else {
            return false;
        }
    }
    while (*pattern == L'*') {
        ++pattern;
    }
    return *pattern == L'\0';
}

// The value of a lower-case hexadecimal digit; false for anything else.
bool read_hex_digit(wchar_t c, std::uint64_t& value) {
    if (is_digit(c)) {
        value = static_cast<std::uint64_t>(c - L'0');
        return true;
    }
    if (c >= L'a' && c <= L'f') {
        value = static_cast<std::uint64_t>(c - L'a' + 10);
        return true;
    }
    return false;
}

}  // namespace

bool read_cache_folder_name(const wchar_t* name, const wchar_t* pattern, std::uint64_t& identifier) {
    const std::size_t length = std::wcslen(name);
    if (length < payload_format::identifier_digits) {
        return false;
    }
    const std::size_t stem = length - payload_format::identifier_digits;
    std::uint64_t value = 0;
    for (std::size_t index = stem; index < length; ++index) {
        std::uint64_t digit = 0;
        if (!read_hex_digit(name[index], digit)) {
            return false;
        }
        value = value << 4 | digit;
    }
    if (!matches_pattern(name, stem, pattern)) {
        return false;
    }
    identifier = value;
    return true;
}

bool read_run_folder_name(const wchar_t* name, const wchar_t* prefix, run_folder_shape shape,
                          std::uint32_t& process_id) {
    const std::size_t prefix_length = std::wcslen(prefix);
    if (std::wcsncmp(name, prefix, prefix_length) != 0) {
        return false;
    }
    const wchar_t* const digits = name + prefix_length;
    const wchar_t* rest = digits;
    std::uint64_t value = 0;
    for (; is_digit(*rest) && rest - digits < process_id_digits; ++rest) {
        value = value * 10 + static_cast<std::uint64_t>(*rest - L'0');
    }
    if (rest == digits || *digits == L'0' || value > largest_process_id || *rest++ != L'_') {
        return false;
    }
    if (shape == run_folder_shape::per_run) {
        for (const wchar_t* const time_digits = rest; rest - time_digits < time_us_digits; ++rest) {
            if (!is_digit(*rest)) {
                return false;
            }
        }
        if (*rest++ != L'_') {
            return false;
        }
    }
    process_id = static_cast<std::uint32_t>(value);
    return is_random_suffix(rest);
}
