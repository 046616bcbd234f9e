// Checking the cache folder's template against the launcher's expansion of
// path templates and the names Windows can make.
#include "packer/cache_template.h"

#include <algorithm>
#include <vector>

#include "packer/build_strings.h"
#include "packer/names.h"
#include "format/format.h"
#include "format/template_variables.h"

namespace {

using template_format::template_variable;

enum class variable_kind { full_path, per_run, company, product, version };

struct variable_use {
    template_variable variable;
    variable_kind kind;
};

// What the cache template may do with each variable that expand_path_spec
// knows, in the order the messages list them.
constexpr variable_use variable_uses[] = {
    {template_variable::cache_dir, variable_kind::full_path},
    {template_variable::home, variable_kind::full_path},
    {template_variable::temp, variable_kind::full_path},
    {template_variable::program_dir, variable_kind::full_path},
    {template_variable::program_base, variable_kind::full_path},
    {template_variable::program, variable_kind::full_path},
    {template_variable::company, variable_kind::company},
    {template_variable::product, variable_kind::product},
    {template_variable::version, variable_kind::version},
    {template_variable::file_version, variable_kind::version},
    {template_variable::product_version, variable_kind::version},
    {template_variable::pid, variable_kind::per_run},
    {template_variable::random, variable_kind::per_run},
    {template_variable::time, variable_kind::per_run},
    {template_variable::time_us, variable_kind::per_run},
};

constexpr char16_t variable_open = u'{';
constexpr char16_t variable_close = u'}';
constexpr char16_t separator = payload_format::name_separator;
constexpr char16_t drive_colon = u':';
constexpr char16_t forbidden_in_names[] = u"<>:\"/\\|?*";
// The longest name a Windows file system holds, in UTF-16 code units.
constexpr std::size_t longest_folder_name = 255;
// The last name is the start of three folders' names: the cache folder's
// (the identifier follows), and its siblings' that a first run unpacks
// into and moves a damaged folder to (the identifier, ".partial-", a
// process id of up to ten digits, "_" and an eleven-character random
// suffix), so it must leave room for the longest of them.
constexpr std::size_t sibling_suffix_length = 9 + 10 + 1 + 11;
constexpr std::size_t longest_last_folder_name =
    longest_folder_name - payload_format::identifier_digits - sibling_suffix_length;
// "\\" begins a network path; the two empty names it makes are no folders.
constexpr char16_t network_start[] = u"\\\\";
constexpr std::size_t network_empty_names = 2;

// One folder name of the template, between two "\".
struct folder_name {
    std::u16string text;     // with the texts in place of their variables
    std::u16string written;  // as the template has it
    // Holds a run-time value or a text not known yet; only what follows
    // tail_start in text comes after the last such value.
    bool unknown = false;
    std::size_t tail_start = 0;
};

struct template_reading {
    std::vector<folder_name> folders = std::vector<folder_name>(1);
    bool drive_letter = false;  // begins with a letter and ":"
    bool drive = false;         // begins with a drive, "C:\"
    bool network = false;       // begins with "\\"
    bool full_path = false;     // begins with either or with a full-path variable
};

bool is_ascii_letter(char16_t unit) {
    return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z');
}

// As the launcher matches a name: the whole of it, letters in any case.
const variable_use* find_variable(const std::u16string& name) {
    template_variable variable = template_variable::temp;
    if (!template_format::find_variable(name.data(), name.size(), variable)) {
        return nullptr;
    }
    return std::find_if(std::begin(variable_uses), std::end(variable_uses),
                        [variable](const variable_use& use) { return use.variable == variable; });
}

// The full-path variables, or else those of the build strings, as a
// message lists them: "{A}, {B} or {C}".
std::string variable_list(bool full_paths) {
    std::vector<std::string> names;
    for (const variable_use& use : variable_uses) {
        const bool full_path = use.kind == variable_kind::full_path;
        if (full_path == full_paths && use.kind != variable_kind::per_run) {
            names.push_back(std::string("{") + template_format::name_of(use.variable) + "}");
        }
    }
    std::string list;
    for (std::size_t index = 0; index < names.size(); ++index) {
        list += (index == 0 ? "" : index + 1 == names.size() ? " or " : ", ") + names[index];
    }
    return list;
}

std::string quoted(const std::u16string& units) {
    return "\"" + utf16_to_display(units) + "\"";
}

bool is_forbidden(char16_t unit) {
    return std::u16string(forbidden_in_names).find(unit) != std::u16string::npos;
}

// A character of the template's own text at position at.
bool add_literal(char16_t unit, std::size_t at, template_reading& reading, std::string& reason) {
    if (unit == separator) {
        reading.folders.emplace_back();
        return true;
    }
    // The colon after a leading letter is the drive's; one that no "\"
    // follows is left to the check of the start, which says more.
    if (unit == drive_colon && !(reading.drive_letter && at == 1)) {
        reason = "holds \":\", which Windows allows only right after a drive letter at its start";
        return false;
    }
    if (unit != drive_colon && is_forbidden(unit)) {
        reason = "holds " + quoted(std::u16string(1, unit)) + ", which Windows does not allow in a folder name" +
                 (unit == u'/' ? "; \"\\\" separates folders" : "");
        return false;
    }
    reading.folders.back().text += unit;
    reading.folders.back().written += unit;
    return true;
}

// The text a variable stands for, or null when it is not known before the
// run or not yet.
const std::string* text_of(variable_kind kind, const template_texts& texts) {
    switch (kind) {
    case variable_kind::company:
        return texts.company;
    case variable_kind::product:
        return texts.product;
    case variable_kind::version:
        return texts.version;
    case variable_kind::full_path:
    case variable_kind::per_run:
        break;
    }
    return nullptr;  // known only when the executable runs
}

// The variable name between "{" and "}", the "{" at position at.
bool add_variable(const std::u16string& name, std::size_t at, const template_texts& texts, template_reading& reading,
                  std::string& reason) {
    const std::string shown = "{" + utf16_to_display(name) + "}";
    const variable_use* const variable = find_variable(name);
    if (variable == nullptr) {
        reason = "names no variable: " + shown + "; it may begin with " + variable_list(true) +
                 " and hold " + variable_list(false);
        return false;
    }
    if (variable->kind == variable_kind::per_run) {
        reason = "uses " + shown + ", which changes with every run, so that no run would find the folder that an "
                 "earlier one unpacked";
        return false;
    }
    folder_name& folder = reading.folders.back();
    folder.written += u"{" + name + u"}";
    if (variable->kind == variable_kind::full_path) {
        if (at != 0) {
            reason = "uses " + shown + " past its start; it gives a full path, which can only begin the folder";
            return false;
        }
        reading.full_path = true;
    }
    const std::string* const text = text_of(variable->kind, texts);
    if (text == nullptr) {
        folder.unknown = true;
        folder.tail_start = folder.text.size();
        return true;
    }
    std::u16string units;
    utf8_to_utf16(*text, units);  // cannot fail: the texts are checked build strings
    for (char16_t unit : units) {
        if (is_forbidden(unit)) {
            reason = "takes " + shown + " as " + quoted(units) + ", which holds " + quoted(std::u16string(1, unit)) +
                     ", a character not allowed in a folder name";
            return false;
        }
    }
    folder.text += units;
    return true;
}

// Splits the template into folder names, the texts in place of their
// variables, reading "{" and "}" as expand_path_spec does.
bool read_template(const std::u16string& units, const template_texts& texts, template_reading& reading,
                   std::string& reason) {
    constexpr std::size_t drive_letter_length = 2;  // "C:"
    reading.drive_letter =
        units.size() >= drive_letter_length && is_ascii_letter(units[0]) && units[1] == drive_colon;
    reading.drive =
        reading.drive_letter && units.size() > drive_letter_length && units[drive_letter_length] == separator;
    reading.network = units.rfind(network_start, 0) == 0;
    reading.full_path = reading.drive || reading.network;
    std::size_t open = std::u16string::npos;  // where the variable being read begins
    for (std::size_t at = 0; at < units.size(); ++at) {
        const char16_t unit = units[at];
        if (unit == variable_open && open != std::u16string::npos) {
            reason = "has \"{\" inside the variable name " + quoted(units.substr(open, at + 1 - open)) +
                     "; \"{\" only begins a variable such as {CACHE_DIR}";
            return false;
        }
        if (unit == variable_open) {
            open = at;
        } else if (open != std::u16string::npos && unit == variable_close) {
            if (!add_variable(units.substr(open + 1, at - open - 1), open, texts, reading, reason)) {
                return false;
            }
            open = std::u16string::npos;
        } else if (open == std::u16string::npos && !add_literal(unit, at, reading, reason)) {
            return false;
        }
    }
    if (open != std::u16string::npos) {
        reason = "leaves the variable name " + quoted(units.substr(open)) + " open; a \"}\" must close it";
        return false;
    }
    return true;
}

std::string describe_folder(const folder_name& folder, bool last) {
    std::string text = "has the folder name " + quoted(folder.unknown ? folder.written : folder.text);
    if (!folder.unknown && folder.written != folder.text) {
        text += " (written " + quoted(folder.written) + ")";
    }
    return text + (last ? " before the identifier" : "");
}

// Whether the name, as far as it is known, fits: a run-time value can only
// make it longer.
bool check_folder_length(const folder_name& folder, bool last, std::string& why) {
    const std::size_t most = last ? longest_last_folder_name : longest_folder_name;
    if (folder.text.size() <= most) {
        return true;
    }
    why = "name is longer than " + std::to_string(most) + " UTF-16 code units" +
          (last ? ", which leaves no room for the identifier and the suffix of a first run's folder" : "");
    return false;
}

bool check_folder(const folder_name& folder, bool last, std::string& reason) {
    std::string why;
    if (!check_folder_length(folder, last, why)) {
        reason = describe_folder(folder, last) + ": " + why;
        return false;
    }
    if (folder.unknown) {
        // Whatever the value, a dot or blank after it ends the name.
        const std::u16string tail = folder.text.substr(folder.tail_start);
        if (last || tail.empty() || (tail.back() != u'.' && tail.back() != u' ')) {
            return true;
        }
        why = "name ends in a dot or blank";
    } else {
        // Any digits give the same answer: they end the name, and they can
        // make no device name of it, since only what comes before a dot, if
        // any, can be one, and no device name has 16 characters.
        const std::u16string identifier(payload_format::identifier_digits, u'0');
        if (check_windows_name(last ? folder.text + identifier : folder.text, why)) {
            return true;
        }
    }
    reason = describe_folder(folder, last) + ": " + why;
    return false;
}

}  // namespace

bool check_cache_template(const std::string& text, const template_texts& texts, std::string& reason,
                          template_use use) {
    if (!check_build_string(text, reason)) {
        return false;
    }
    std::u16string units;
    utf8_to_utf16(text, units);  // cannot fail: check_build_string took it
    template_reading reading;
    if (!read_template(units, texts, reading, reason)) {
        return false;
    }
    if (!reading.full_path) {
        reason = "must begin with a full path: " + variable_list(true) +
                 ", a drive such as C:\\ or a share such as \\\\server\\share; a relative folder would depend on the "
                 "current directory";
        return false;
    }
    // A drive's own name, "C:", and the empty names of "\\" are no folders to make.
    const std::size_t first = reading.drive ? 1 : reading.network ? network_empty_names : 0;
    for (std::size_t index = first; index < reading.folders.size(); ++index) {
        const bool last = use == template_use::cache_folder && index + 1 == reading.folders.size();
        if (!check_folder(reading.folders[index], last, reason)) {
            return false;
        }
    }
    return true;
}

bool template_may_be_shared(const std::string& text) {
    const bool drive = text.size() > 2 && is_ascii_letter(text[0]) && text[1] == ':' && text[2] == '\\';
    if (drive || text.rfind("\\\\", 0) == 0) {
        return true;
    }
    const std::size_t close = text.find('}');
    template_variable variable = template_variable::temp;
    return text.rfind('{', 0) == 0 && close != std::string::npos &&
           template_format::find_variable(text.data() + 1, close - 1, variable) &&
           (variable == template_variable::program_dir || variable == template_variable::program_base ||
            variable == template_variable::program);
}
