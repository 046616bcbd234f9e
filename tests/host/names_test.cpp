// Entry names: UTF-8 to UTF-16, the names Windows can hold, letter case.
#include <gtest/gtest.h>

#include "packer/names.h"

namespace {

struct conversion_case {
    std::string utf8;
    bool valid;
    std::u16string utf16;
};

TEST(utf8_to_utf16, converts_valid_and_refuses_malformed_text) {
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

TEST(utf16_to_utf8, refuses_unpaired_surrogates_and_shows_them_as_replacement) {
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

TEST(utf16_to_listing, escapes_what_could_fake_a_line_or_reach_the_terminal) {
    const struct {
        std::u16string name;
        std::string shown;
    } cases[] = {
        {u"bin\\app.dll", "bin\\app.dll"},
        {u"bin\\x64\\app.dll", "bin\\x64\\app.dll"},    // an escape of "d" is never written
        {u"a\nb", "a\\x0Ab"},
        {u"tab\t", "tab\\x09"},
        {std::u16string(1, u'\0'), "\\x00"},
        {u"\x1B[31mred", "\\x1B[31mred"},
        {u"\x7F", "\\x7F"},
        {u"\u0080\u0085\u009F", "\\u{0080}\\u{0085}\\u{009F}"},
        {u"\u00A0\u00E9", "\xC2\xA0\xC3\xA9"},  // past the C1 controls: itself
        {u"dir\\x0A", "dir\\x5Cx0A"},            // looks like the line break escaped
        {u"dir\\x1b", "dir\\x5Cx1b"},
        {u"dir\\x7f", "dir\\x5Cx7f"},
        {u"dir\\x5C", "dir\\x5Cx5C"},            // looks like an escaped backslash
        {u"dir\\u{0085}", "dir\\x5Cu{0085}"},
        {u"dir\\x20", "dir\\x20"},
        {u"dir\\x1", "dir\\x1"},
        {u"dir\\u", "dir\\u"},
        {u"end\\", "end\\"},
        {std::u16string{u'a', char16_t(0xD83D)}, "a\xEF\xBF\xBD"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf16_to_listing(c.name), c.shown) << c.shown;
    }
}

TEST(check_windows_name, accepts_or_refuses_with_the_reason) {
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
        {u"CONIN$", "reserved device name"},
        {u"conout$", "reserved device name"},
        {u"Conin$.txt", "reserved device name"},
        {u"CONOUT$ .log", "reserved device name"},
        {u"CONIN", ""},
        {u"CONOUT", ""},
        {u"CONIND", ""},   // "$" is no letter: it has no other case
        {u"CONOUT$X", ""},
        {u"CONERR$", ""},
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

TEST(short_names, tells_valid_short_names_and_their_shape) {
    const struct {
        std::u16string name;
        bool short_name;
        bool shape;
    } cases[] = {
        {u"README.TXT", true, false},
        {u"readme.txt", true, false},
        {u"ABCDEFGH.TXT", true, false},
        {u"A", true, false},
        {u"A.B", true, false},
        {u"!#$%&'()", true, false},
        {u"-@^_`{}~.~", true, false},
        {u"ABCD~1.TXT", true, true},
        {u"ABCD~AUF.TXT", true, true},
        {u"PROGRA~1", true, true},
        {u"~TMP", true, true},
        {u"A~Z", true, true},
        {u"ABCDEF~1.T", true, true},
        {u"A~.TXT", true, false},       // no letter or digit after the tilde
        {u"A~-1.TXT", true, false},
        {u"AB.C~1", true, false},       // the tilde in the extension
        {u"ABCDEFGHI.TXT", false, false},
        {u"ABCDEF~12.TXT", false, false},  // a base of 9
        {u"ABCD~1.TEXT", false, false},  // an extension of 4
        {u"ABC~1.D.E", false, false},
        {u"A B.TXT", false, false},
        {u"A+B.TXT", false, false},
        {u"A,B", false, false},
        {u"A;B=C", false, false},
        {u"A[1]", false, false},
        {u".ENV", false, false},
        {u"\u00C4~1.TXT", false, true},  // a shape with a character no short name holds
        {u"\u00C4.TXT", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_short_name(c.name), c.short_name) << utf16_to_display(c.name);
        EXPECT_EQ(has_short_name_shape(c.name), c.shape) << utf16_to_display(c.name);
    }
}

struct fold_case {
    char16_t small;
    char16_t capital;
};

TEST(fold_letter_case, pairs_small_and_capital_letters) {
    const fold_case pairs[] = {
        {u'a', u'A'},           {u'z', u'Z'},           {u'\u00E0', u'\u00C0'}, {u'\u00FE', u'\u00DE'},
        {u'\u00FF', u'\u0178'}, {u'\u0101', u'\u0100'}, {u'\u0133', u'\u0132'}, {u'\u013A', u'\u0139'},
        {u'\u0148', u'\u0147'}, {u'\u014B', u'\u014A'}, {u'\u017E', u'\u017D'}, {u'\u03B1', u'\u0391'},
        {u'\u03C2', u'\u03A3'}, {u'\u03C3', u'\u03A3'}, {u'\u0430', u'\u0410'}, {u'\u0451', u'\u0401'},
        // Beyond the blocks above: Greek with tonos, Latin Extended-B, the
        // digraph's three forms, Armenian, Cyrillic Extended, Latin Extended
        // Additional, circled letters, Roman numerals, fullwidth letters,
        // Greek Extended with its own simple capital, and the last BMP pair.
        {u'\u03AC', u'\u0386'}, {u'\u0180', u'\u0243'}, {u'\u01C6', u'\u01C4'}, {u'\u01C5', u'\u01C4'},
        {u'\u0561', u'\u0531'}, {u'\u0461', u'\u0460'}, {u'\u1E01', u'\u1E00'}, {u'\u24D0', u'\u24B6'},
        {u'\u2170', u'\u2160'}, {u'\uFF41', u'\uFF21'}, {u'\uFF5A', u'\uFF3A'}, {u'\u1F80', u'\u1F88'},
        {u'\u1FB3', u'\u1FBC'}, {u'\uA7F6', u'\uA7F5'},
        // Letters whose simple capital is an ASCII or Greek letter: the
        // dotless i, the long s, the micro sign.
        {u'\u0131', u'I'},      {u'\u017F', u'S'},      {u'\u00B5', u'\u039C'},
    };
    for (const fold_case& pair : pairs) {
        EXPECT_EQ(fold_letter_case(pair.small), pair.capital) << std::hex << unsigned(pair.small);
        EXPECT_EQ(fold_letter_case(pair.capital), pair.capital) << std::hex << unsigned(pair.capital);
    }
    // Neighbours of the letter ranges, letters without a simple capital (the
    // sharp s, whose capital is two letters, the dotted capital I, the kra,
    // the n with apostrophe, the fullwidth neighbours of the letters),
    // surrogates, which Windows compares unit by unit, and the last units.
    const char16_t unchanged[] = {u'@',      u'[',      u'`',      u'{',      u'_',      u'0',
                                  u'\u00F7', u'\u00D7', u'\u00DF', u'\u0130', u'\u0138', u'\u0149',
                                  u'\u1E9E', u'\u4E2D', u'\uFF20', u'\uFF40', u'\uFF5B', char16_t(0xD801),
                                  char16_t(0xDC28), u'\uFFFF'};
    for (char16_t unit : unchanged) {
        EXPECT_EQ(fold_letter_case(unit), unit) << std::hex << unsigned(unit);
    }
}

}  // namespace
