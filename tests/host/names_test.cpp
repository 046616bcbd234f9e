// Entry names: UTF-8 to UTF-16, the names Windows can hold, letter case.
#include <gtest/gtest.h>

#include "packer/names.h"

namespace {

struct conversion_case {
    std::string utf8;
    bool valid;
    std::u16string utf16;
};

TEST(Utf8ToUtf16, ConvertsValidAndRefusesMalformedText) {
    const conversion_case cases[] = {
        {"", true, u""},
        {"a\\b.txt", true, u"a\\b.txt"},
        {"\xC3\xA9", true, u"\u00E9"},
        {"\xE2\x82\xAC", true, u"\u20AC"},
        {"\xF0\x9F\x98\x80", true, u"\U0001F600"},  // outside the BMP: a surrogate pair
        {"\xF4\x8F\xBF\xBF", true, u"\U0010FFFF"},
        {"\xFF", false, u""},
        {"\xC3", false, u""},                  // cut short
        {"\xC3\x28", false, u""},              // bad continuation byte
        {"\xC0\xAF", false, u""},              // overlong "/"
        {"\xE0\x80\xAF", false, u""},          // overlong "/"
        {"\xED\xA0\x80", false, u""},          // a surrogate code point
        {"\xF4\x90\x80\x80", false, u""},      // past U+10FFFF
    };
    for (const conversion_case& c : cases) {
        std::u16string units;
        EXPECT_EQ(utf8_to_utf16(c.utf8, units), c.valid) << c.utf8;
        if (c.valid) {
            EXPECT_EQ(units, c.utf16) << c.utf8;
            std::string back;
            EXPECT_TRUE(utf16_to_utf8(units, back));
            EXPECT_EQ(back, c.utf8);
        }
    }
}

TEST(Utf16ToUtf8, RefusesUnpairedSurrogatesAndShowsThemAsReplacement) {
    const std::u16string unpaired[] = {std::u16string(1, char16_t(0xD83D)), std::u16string(1, char16_t(0xDE00)),
                                       std::u16string{char16_t(0xD83D), u'a'}};
    for (const std::u16string& units : unpaired) {
        std::string text;
        EXPECT_FALSE(utf16_to_utf8(units, text));
    }
    EXPECT_EQ(utf16_to_display(std::u16string{u'a', char16_t(0xDE00), u'b'}), "a\xEF\xBF\xBD" "b");
}

struct name_case {
    std::u16string name;
    const char* reason;  // empty when Windows can hold the name
};

TEST(CheckWindowsName, AcceptsOrRefusesWithTheReason) {
    const name_case cases[] = {
        {u"readme.txt", ""},
        {u".hidden", ""},
        {u"a b", ""},
        {u"CONSOLE", ""},
        {u"CON_x.txt", ""},
        {u"COM0", ""},
        {u"COM10", ""},
        {u"LPT", ""},
        {u"x.CON", ""},
        {u"\u00E9t\u00E9", ""},
        {u"", "empty name"},
        {u"CON", "reserved device name"},
        {u"con", "reserved device name"},
        {u"Prn.txt", "reserved device name"},
        {u"aux.tar.gz", "reserved device name"},
        {u"NUL", "reserved device name"},
        {u"nul .txt", "reserved device name"},
        {u"COM1", "reserved device name"},
        {u"com9.log", "reserved device name"},
        {u"LPT1", "reserved device name"},
        {u"lpt9.txt", "reserved device name"},
        {u"COM\u00B9", "reserved device name"},
        {u"a<b", "character < not allowed in a Windows name"},
        {u"a>b", "character > not allowed in a Windows name"},
        {u"a:b", "character : not allowed in a Windows name"},
        {u"a\"b", "character \" not allowed in a Windows name"},
        {u"a/b", "character / not allowed in a Windows name"},
        {u"a\\b", "character \\ not allowed in a Windows name"},
        {u"a|b", "character | not allowed in a Windows name"},
        {u"a?b", "character ? not allowed in a Windows name"},
        {u"a*b", "character * not allowed in a Windows name"},
        {u"a\x01" "b", "control character in name"},
        {u"a\x1F" "b", "control character in name"},
        {u"tab\t", "control character in name"},
        {u"name.", "name ends in a dot or blank"},
        {u"name ", "name ends in a dot or blank"},
        {u".", "name ends in a dot or blank"},
        {u"..", "name ends in a dot or blank"},
    };
    for (const name_case& c : cases) {
        std::string reason;
        const bool expected_valid = std::string(c.reason).empty();
        EXPECT_EQ(check_windows_name(c.name, reason), expected_valid) << utf16_to_display(c.name);
        if (!expected_valid) {
            EXPECT_EQ(reason, c.reason) << utf16_to_display(c.name);
        }
    }
}

struct fold_case {
    char16_t small;
    char16_t capital;
};

TEST(FoldLetterCase, PairsSmallAndCapitalLetters) {
    const fold_case pairs[] = {
        {u'a', u'A'},           {u'z', u'Z'},           {u'\u00E0', u'\u00C0'}, {u'\u00FE', u'\u00DE'},
        {u'\u00FF', u'\u0178'}, {u'\u0101', u'\u0100'}, {u'\u0133', u'\u0132'}, {u'\u013A', u'\u0139'},
        {u'\u0148', u'\u0147'}, {u'\u014B', u'\u014A'}, {u'\u017E', u'\u017D'}, {u'\u03B1', u'\u0391'},
        {u'\u03C2', u'\u03A3'}, {u'\u03C3', u'\u03A3'}, {u'\u0430', u'\u0410'}, {u'\u0451', u'\u0401'},
    };
    for (const fold_case& pair : pairs) {
        EXPECT_EQ(fold_letter_case(pair.small), pair.capital) << std::hex << unsigned(pair.small);
        EXPECT_EQ(fold_letter_case(pair.capital), pair.capital) << std::hex << unsigned(pair.capital);
    }
    // Neighbours of the letter ranges and letters without a simple partner.
    const char16_t unchanged[] = {u'@', u'[', u'`', u'{', u'_', u'0', u'\u00F7', u'\u00D7', u'\u00DF',
                                  u'\u0130', u'\u0131', u'\u0138', u'\u0149', u'\u017F', u'\u4E2D'};
    for (char16_t unit : unchanged) {
        EXPECT_EQ(fold_letter_case(unit), unit) << std::hex << unsigned(unit);
    }
}

}  // namespace
