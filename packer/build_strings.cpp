// Checking the build-time strings and reading the numeric version.
#include "packer/build_strings.h"

#include <algorithm>

#include "packer/names.h"

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Reads one decimal number at cursor, advancing past it. Returns false when
// there is no digit or the number is past largest_version_number.
bool read_version_number(const char*& cursor, std::uint16_t& number) {
    if (!is_digit(*cursor)) {
        return false;
    }
    unsigned long value = 0;
    for (; is_digit(*cursor); ++cursor) {
        value = value * 10 + static_cast<unsigned long>(*cursor - '0');
        if (value > largest_version_number) {
            return false;
        }
    }
    number = static_cast<std::uint16_t>(value);
    return true;
}

}  // namespace

bool check_build_string(const std::string& text, std::string& reason) {
    std::u16string units;
    if (!utf8_to_utf16(text, units)) {
        reason = "is not UTF-8 text";
        return false;
    }
    // No control character shows as text where Windows shows these.
    if (std::any_of(units.begin(), units.end(), is_control_character)) {
        reason = "holds a control character";
        return false;
    }
    if (units.size() > longest_build_string) {
        reason = "is longer than " + std::to_string(longest_build_string) + " UTF-16 code units";
        return false;
    }
    return true;
}

bool read_version_numbers(const std::string& version, version_number_parts& parts) {
    parts = {0, 0, 0, 0};
    const char* cursor = version.c_str();
    for (std::size_t index = 0; index < parts.size(); ++index) {
        if (!read_version_number(cursor, parts[index])) {
            return false;
        }
        // A dot continues the numbers only up to the fourth; one after it,
        // like a dot that no digit follows, is left to the check below.
        if (index + 1 == parts.size() || cursor[0] != '.' || !is_digit(cursor[1])) {
            break;
        }
        ++cursor;
    }
    // What follows the numbers must not look like more of them, so that
    // "1.2.3.4.5", "1..2" and "1." are not read as something else.
    return *cursor != '.' && !is_digit(*cursor);
}
