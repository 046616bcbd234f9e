// Entry names: converting the host's UTF-8 file names to the UTF-16 names
// the launcher hands to Windows and back, and the rules Windows sets for a
// name.
#pragma once

#include <cstddef>
#include <string>

#include "format/format.h"

// Entry names are at most this many code units: the launcher's name buffer
// holds one more for the terminator.
inline constexpr std::size_t longest_entry_name = payload_format::entry_name_capacity - 1;

// Converts UTF-8 to UTF-16. Returns false for malformed UTF-8, overlong forms,
// surrogate code points and values past U+10FFFF.
bool utf8_to_utf16(const std::string& text, std::u16string& units);

// Converts UTF-16 to UTF-8. Returns false for an unpaired surrogate; text
// then holds the conversion up to it.
bool utf16_to_utf8(const std::u16string& units, std::string& text);

// Converts UTF-16 to UTF-8 for display: an unpaired surrogate becomes U+FFFD.
std::string utf16_to_display(const std::u16string& units);

// Whether unit is a control character: C0 (below U+0020), DEL (U+007F) or
// C1 (U+0080-U+009F).
bool is_control_character(char16_t unit);

// Converts UTF-16 to UTF-8 for a listing, one name a line, that neither a
// name nor a terminal can misread: a control character (below U+0020, and
// U+007F) becomes \xNN, one of U+0080-U+009F \u{NNNN}, both in upper-case
// hexadecimal, and a backslash that would read as the start of such an
// escape (followed by "u{", or by "x" and two hexadecimal digits of a value
// below 0x20, 0x5C or 0x7F) becomes \x5C. Every other backslash is itself,
// so "bin\x64\app.dll" stays as it is. An unpaired surrogate becomes U+FFFD.
std::string utf16_to_listing(const std::u16string& units);

// Checks one path component against what Windows can hold: not empty, no
// control character or < > : " / \ | ? *, no trailing dot or blank, and not a
// reserved device name (CON PRN AUX NUL CONIN$ CONOUT$ COM1-9 LPT1-9, in any
// letter case, with or without an extension). Returns false with the reason
// otherwise.
bool check_windows_name(const std::u16string& component, std::string& reason);

// Whether a name is a valid short (8.3) name, one for which Windows makes no
// short name of its own: a base of 1 to 8 characters, at most one dot and an
// extension of at most 3, all ASCII letters, digits or ! # $ % & ' ( ) - @ ^
// _ ` { } ~.
bool is_short_name(const std::u16string& name);

// Whether a name has the shape of a short name that Windows may give to a
// long one: a base of at most 8 characters holding a "~" followed by a
// letter or digit ("ABCD~1", "ABCD~AUF.TXT"), at most one dot, an extension
// of at most 3.
bool has_short_name_shape(const std::u16string& name);

// The letter-case folding that decides whether two names collide, as
// Windows decides it: each UTF-16 code unit maps to its simple upper-case
// form (UnicodeData's, as NTFS's upcase table holds it for the BMP); one
// without such a form, a surrogate included, maps to itself. So "ß" stays,
// and the dotless "ı" becomes "I". Deliberately a fixed table
// (case_table.inc) rather than the C library's locale, so that the packer
// accepts and refuses the same names on every host.
char16_t fold_letter_case(char16_t unit);

// A name with fold_letter_case applied to each code unit: two names are one
// to Windows exactly when their folded forms are equal.
std::u16string folded_name(const std::u16string& name);
