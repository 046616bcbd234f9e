// Entry names: UTF-8 file names of the host turned into the UTF-16 names that
// the launcher hands to Windows, and the rules Windows sets for them.
#include "packer/names.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <iterator>

namespace {

constexpr char32_t replacement_character = 0xFFFD;
constexpr char32_t largest_code_point = 0x10FFFF;
constexpr char32_t first_surrogate = 0xD800;
constexpr char32_t first_low_surrogate = 0xDC00;
constexpr char32_t last_surrogate = 0xDFFF;
constexpr char32_t first_supplementary = 0x10000;
constexpr char16_t first_control_allowed = 0x20;
constexpr char16_t delete_character = 0x7F;
constexpr char16_t first_c1_control = 0x80;
constexpr char16_t last_c1_control = 0x9F;
constexpr std::size_t short_base_length = 8;
constexpr std::size_t short_extension_length = 3;

// A run of characters that fold_letter_case maps: every stride-th one from
// first to last maps to itself plus delta.
struct case_run {
    char16_t first;
    char16_t last;
    int stride;
    int delta;
};

// The simple upper-case mapping of the BMP, which is what NTFS's upcase
// table holds, written once by case_table.py so that the packer does not
// depend on the host's locale. Sorted, and the runs do not overlap.
constexpr case_run case_runs[] = {
#include "packer/case_table.inc"
};

bool is_surrogate(char32_t point) {
    return point >= first_surrogate && point <= last_surrogate;
}

// Smallest code point that needs a sequence of the given length; anything
// smaller in that length is an overlong form.
constexpr char32_t smallest_for_length[5] = {0, 0, 0x80, 0x800, 0x10000};

std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        return 2;
    }
    if ((lead & 0xF0) == 0xE0) {
        return 3;
    }
    if ((lead & 0xF8) == 0xF0) {
        return 4;
    }
    return 0;
}

void append_code_point(std::u16string& units, char32_t point) {
    if (point < first_supplementary) {
        units += static_cast<char16_t>(point);
        return;
    }
    const char32_t offset = point - first_supplementary;
    units += static_cast<char16_t>(first_surrogate + (offset >> 10));
    units += static_cast<char16_t>(first_low_surrogate + (offset & 0x3FF));
}

void append_utf8(std::string& text, char32_t point) {
    if (point < 0x80) {
        text += static_cast<char>(point);
    } else if (point < 0x800) {
        text += static_cast<char>(0xC0 | (point >> 6));
        text += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < first_supplementary) {
        text += static_cast<char>(0xE0 | (point >> 12));
        text += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (point >> 18));
        text += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (point & 0x3F));
    }
}

// Decodes the code point at units[at], advancing at past it. Returns false for
// an unpaired surrogate, leaving at on it.
bool next_utf16_point(const std::u16string& units, std::size_t& at, char32_t& point) {
    const char32_t first = units[at];
    if (!is_surrogate(first)) {
        point = first;
        ++at;
        return true;
    }
    if (first >= first_low_surrogate || at + 1 >= units.size()) {
        return false;
    }
    const char32_t second = units[at + 1];
    if (second < first_low_surrogate || second > last_surrogate) {
        return false;
    }
    point = first_supplementary + ((first - first_surrogate) << 10) + (second - first_low_surrogate);
    at += 2;
    return true;
}

// unit is the character c of a device name, letters in either case.
bool is_ascii_letter_equal(char16_t unit, char c) {
    const bool letter = c >= 'A' && c <= 'Z';
    return unit == static_cast<char16_t>(c) || (letter && unit == static_cast<char16_t>(c + ('a' - 'A')));
}

bool starts_with_letters(const std::u16string& text, const char* letters) {
    std::size_t at = 0;
    for (; letters[at] != '\0'; ++at) {
        if (at >= text.size() || !is_ascii_letter_equal(text[at], letters[at])) {
            return false;
        }
    }
    return true;
}

// COM and LPT take a digit 1-9, or a superscript one, two or three, which
// Windows treats the same way.
bool is_device_digit(char16_t unit) {
    return (unit >= u'1' && unit <= u'9') || unit == u'\u00B9' || unit == u'\u00B2' || unit == u'\u00B3';
}

// Windows opens the device for these names even with an extension, so the
// part before the first dot, without trailing blanks, is what counts.
bool is_reserved_device_name(const std::u16string& component) {
    std::u16string base = component.substr(0, component.find(u'.'));
    while (!base.empty() && base.back() == u' ') {
        base.pop_back();
    }
    // The console's input and output buffers are devices too.
    static const char* const plain_devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* device : plain_devices) {
        if (base.size() == std::char_traits<char>::length(device) && starts_with_letters(base, device)) {
            return true;
        }
    }
    static const char* const numbered_devices[] = {"COM", "LPT"};
    for (const char* device : numbered_devices) {
        if (base.size() == 4 && starts_with_letters(base, device) && is_device_digit(base[3])) {
            return true;
        }
    }
    return false;
}

bool is_ascii_letter_or_digit(char16_t unit) {
    return (unit >= u'0' && unit <= u'9') || (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z');
}

// The base (before the first dot) and the extension of a name, and whether
// these lengths could be those of a short name: a base of 1 to 8, at most one
// dot, an extension of at most 3.
bool has_short_name_lengths(const std::u16string& name, std::u16string& base, std::u16string& extension) {
    const std::size_t dot = name.find(u'.');
    base = name.substr(0, dot);
    extension = dot == std::u16string::npos ? u"" : name.substr(dot + 1);
    return !base.empty() && base.size() <= short_base_length && extension.size() <= short_extension_length &&
           extension.find(u'.') == std::u16string::npos;
}

// What utf16_to_listing writes as \xNN.
bool is_listing_escaped(char16_t unit) {
    return unit < first_control_allowed || unit == delete_character;
}

int hex_digit_value(char16_t unit) {
    if (unit >= u'0' && unit <= u'9') {
        return unit - u'0';
    }
    if (unit >= u'A' && unit <= u'F') {
        return unit - u'A' + 10;
    }
    if (unit >= u'a' && unit <= u'f') {
        return unit - u'a' + 10;
    }
    return -1;
}

// Whether the text at units[at] would read as an escape if a backslash came
// before it: "x" and two hexadecimal digits of a value that utf16_to_listing
// escapes (a backslash included), or "u{". Other text after a backslash,
// such as a folder "x64" after the separator, reads as itself.
bool looks_like_escape(const std::u16string& units, std::size_t at) {
    if (at + 1 < units.size() && units[at] == u'u' && units[at + 1] == u'{') {
        return true;
    }
    if (at + 2 >= units.size() || units[at] != u'x') {
        return false;
    }
    const int high = hex_digit_value(units[at + 1]);
    const int low = hex_digit_value(units[at + 2]);
    if (high < 0 || low < 0) {
        return false;
    }
    const char16_t value = static_cast<char16_t>(high * 16 + low);
    return is_listing_escaped(value) || value == u'\\';
}

}  // namespace

bool utf8_to_utf16(const std::string& text, std::u16string& units) {
    units.clear();
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = sequence_length(lead);
        if (length == 0 || at + length > text.size()) {
            return false;
        }
        char32_t point = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char trail = static_cast<unsigned char>(text[at + k]);
            if ((trail & 0xC0) != 0x80) {
                return false;
            }
            point = (point << 6) | (trail & 0x3F);
        }
        if (point < smallest_for_length[length] || point > largest_code_point || is_surrogate(point)) {
            return false;
        }
        append_code_point(units, point);
        at += length;
    }
    return true;
}

bool utf16_to_utf8(const std::u16string& units, std::string& text) {
    text.clear();
    for (std::size_t at = 0; at < units.size();) {
        char32_t point = 0;
        if (!next_utf16_point(units, at, point)) {
            return false;
        }
        append_utf8(text, point);
    }
    return true;
}

namespace {

// Appends the code point at `at` in UTF-8, an unpaired surrogate as U+FFFD,
// and moves past it.
void append_display_point(const std::u16string& units, std::size_t& at, std::string& text) {
    char32_t point = 0;
    if (!next_utf16_point(units, at, point)) {
        point = replacement_character;
        ++at;
    }
    append_utf8(text, point);
}

}  // namespace

std::string utf16_to_display(const std::u16string& units) {
    std::string text;
    for (std::size_t at = 0; at < units.size();) {
        append_display_point(units, at, text);
    }
    return text;
}

bool is_control_character(char16_t unit) {
    return unit < first_control_allowed || (unit >= delete_character && unit <= last_c1_control);
}

std::string utf16_to_listing(const std::u16string& units) {
    std::string text;
    for (std::size_t at = 0; at < units.size();) {
        const char16_t unit = units[at];
        char escaped[sizeof "\\u{FFFF}"] = {};
        if (is_listing_escaped(unit) || (unit == u'\\' && looks_like_escape(units, at + 1))) {
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(unit));
        } else if (unit >= first_c1_control && unit <= last_c1_control) {
            std::snprintf(escaped, sizeof escaped, "\\u{%04X}", static_cast<unsigned>(unit));
        }
        if (escaped[0] != '\0') {
            text += escaped;
            ++at;
        } else {
            append_display_point(units, at, text);
        }
    }
    return text;
}

bool check_windows_name(const std::u16string& component, std::string& reason) {
    if (component.empty()) {
        reason = "empty name";
        return false;
    }
    static const char16_t forbidden[] = u"<>:\"/\\|?*";
    for (char16_t unit : component) {
        if (unit < first_control_allowed) {
            reason = "control character in name";
            return false;
        }
        if (std::char_traits<char16_t>::find(forbidden, sizeof(forbidden) / sizeof(forbidden[0]) - 1, unit) != nullptr) {
            reason = std::string("character ") + static_cast<char>(unit) + " not allowed in a Windows name";
            return false;
        }
    }
    if (component.back() == u'.' || component.back() == u' ') {
        reason = "name ends in a dot or blank";
        return false;
    }
    if (is_reserved_device_name(component)) {
        reason = "reserved device name";
        return false;
    }
    return true;
}

bool is_short_name(const std::u16string& name) {
    std::u16string base;
    std::u16string extension;
    if (!has_short_name_lengths(name, base, extension)) {
        return false;
    }
    static const std::u16string punctuation = u"!#$%&'()-@^_`{}~";
    const auto allowed = [](char16_t unit) {
        return is_ascii_letter_or_digit(unit) || punctuation.find(unit) != std::u16string::npos;
    };
    return std::all_of(base.begin(), base.end(), allowed) && std::all_of(extension.begin(), extension.end(), allowed);
}

bool has_short_name_shape(const std::u16string& name) {
    std::u16string base;
    std::u16string extension;
    if (!has_short_name_lengths(name, base, extension)) {
        return false;
    }
    for (std::size_t tilde = base.find(u'~'); tilde != std::u16string::npos; tilde = base.find(u'~', tilde + 1)) {
        if (tilde + 1 < base.size() && is_ascii_letter_or_digit(base[tilde + 1])) {
            return true;
        }
    }
    return false;
}

char16_t fold_letter_case(char16_t unit) {
    // The first run that ends at or after unit is the only one that can hold it.
    const case_run* const end = std::end(case_runs);
    const case_run* const run =
        std::lower_bound(std::begin(case_runs), end, unit, [](const case_run& r, char16_t u) { return r.last < u; });
    if (run == end || unit < run->first || (unit - run->first) % run->stride != 0) {
        return unit;
    }
    return static_cast<char16_t>(unit + run->delta);
}

std::u16string folded_name(const std::u16string& name) {
    std::u16string result = name;
    std::transform(result.begin(), result.end(), result.begin(), fold_letter_case);
    return result;
}
