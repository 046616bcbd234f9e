// Entry names: converting the host's UTF-8 file names to the UTF-16 names
// the launcher hands to Windows and back, and the rules Windows sets for a
// name.
#pragma once

#include <cstddef>
#include <string>

#include "payload/format.h"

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

// Checks one path component against what Windows can hold: not empty, no
// control character or < > : " / \ | ? *, no trailing dot or blank, and not a
// reserved device name (CON PRN AUX NUL COM1-9 LPT1-9, in any letter case,
// with or without an extension). Returns false with the reason otherwise.
bool check_windows_name(const std::u16string& component, std::string& reason);

// The letter-case folding that decides whether two names collide: ASCII,
// Latin-1, Latin Extended-A, basic Greek and basic Cyrillic letters map to
// their upper-case form; everything else maps to itself. Deliberately fixed
// rather than taken from the C library's locale, so that the packer accepts
// and refuses the same names on every host.
char16_t fold_letter_case(char16_t unit);
