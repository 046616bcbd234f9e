// Entry names: UTF-8 file names of the host turned into the UTF-16 names that
// the launcher hands to Windows, and the rules Windows sets for them.
#include "packer/names.h"

#include <cstddef>

namespace {

constexpr char32_t replacement_character = 0xFFFD;
constexpr char32_t largest_code_point = 0x10FFFF;
constexpr char32_t first_surrogate = 0xD800;
constexpr char32_t first_low_surrogate = 0xDC00;
constexpr char32_t last_surrogate = 0xDFFF;
constexpr char32_t first_supplementary = 0x10000;
constexpr char16_t first_control_allowed = 0x20;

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

bool is_ascii_letter_equal(char16_t unit, char letter) {
    return unit < 0x80 && (unit == static_cast<char16_t>(letter) || unit == static_cast<char16_t>(letter + ('a' - 'A')));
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
    static const char* const plain_devices[] = {"CON", "PRN", "AUX", "NUL"};
    for (const char* device : plain_devices) {
        if (base.size() == 3 && starts_with_letters(base, device)) {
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

std::string utf16_to_display(const std::u16string& units) {
    std::string text;
    for (std::size_t at = 0; at < units.size();) {
        char32_t point = 0;
        if (!next_utf16_point(units, at, point)) {
            point = replacement_character;
            ++at;
        }
        append_utf8(text, point);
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

char16_t fold_letter_case(char16_t unit) {
    const auto minus = [unit](int delta) { return static_cast<char16_t>(unit - delta); };
    if (unit >= u'a' && unit <= u'z') {
        return minus(0x20);
    }
    // Latin-1: à-þ except the division sign; ÿ's capital lives in Extended-A.
    if (unit >= 0xE0 && unit <= 0xFE && unit != 0xF7) {
        return minus(0x20);
    }
    if (unit == 0xFF) {
        return 0x178;
    }
    // Latin Extended-A pairs capital and small letter side by side; the dotted
    // and dotless i (0x130, 0x131) have no partner in simple folding.
    if ((unit >= 0x100 && unit <= 0x12F) || (unit >= 0x132 && unit <= 0x137) || (unit >= 0x14A && unit <= 0x177)) {
        return static_cast<char16_t>(unit & ~1u);
    }
    if ((unit >= 0x139 && unit <= 0x148) || (unit >= 0x179 && unit <= 0x17E)) {
        return (unit & 1u) != 0 ? unit : minus(1);
    }
    if (unit == 0x3C2) {  // final sigma
        return 0x3A3;
    }
    if (unit >= 0x3B1 && unit <= 0x3C9) {
        return minus(0x20);
    }
    if (unit >= 0x430 && unit <= 0x44F) {
        return minus(0x20);
    }
    if (unit >= 0x450 && unit <= 0x45F) {
        return minus(0x50);
    }
    return unit;
}
