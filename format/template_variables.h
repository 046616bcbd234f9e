// The variables that path templates name, each by its name: what the
// launcher's expansion knows and the packer's check of a cache template
// accepts. A name matches as a whole, its ASCII letters in any case. Plain
// C++ without any platform header.
#pragma once

#include <cstddef>

namespace template_format {

enum class template_variable {
    temp,
    program,
    program_base,
    program_dir,
    pid,
    home,
    cache_dir,
    company,
    product,
    version,
    file_version,
    product_version,
    random,
    time_us,
    time,
};

struct variable_name {
    const char* name;
    template_variable variable;
};

inline constexpr variable_name variable_names[] = {
    {"TEMP", template_variable::temp},
    {"PROGRAM", template_variable::program},
    {"PROGRAM_BASE", template_variable::program_base},
    {"PROGRAM_DIR", template_variable::program_dir},
    {"PID", template_variable::pid},
    {"HOME", template_variable::home},
    {"CACHE_DIR", template_variable::cache_dir},
    {"COMPANY", template_variable::company},
    {"PRODUCT", template_variable::product},
    {"VERSION", template_variable::version},
    {"FILE_VERSION", template_variable::file_version},
    {"PRODUCT_VERSION", template_variable::product_version},
    {"RANDOM", template_variable::random},
    {"TIME_US", template_variable::time_us},
    {"TIME", template_variable::time},
};

// The name of variable, in capitals.
inline const char* name_of(template_variable variable) {
    for (const variable_name& entry : variable_names) {
        if (entry.variable == variable) {
            return entry.name;
        }
    }
    return "";  // not reached: the table names every variable
}

// Whether the length code units at units spell name, ASCII letters in any
// case.
template <typename Unit>
bool spells(const Unit* units, std::size_t length, const char* name) {
    std::size_t index = 0;
    for (; index < length && name[index] != '\0'; ++index) {
        const Unit unit = units[index];
        const Unit upper = unit >= 'a' && unit <= 'z' ? static_cast<Unit>(unit - 'a' + 'A') : unit;
        if (upper != static_cast<Unit>(name[index])) {
            return false;
        }
    }
    return index == length && name[index] == '\0';
}

// Sets variable to the one that the length code units at units name; false
// when none does (an empty name, or one longer than any, among them).
template <typename Unit>
bool find_variable(const Unit* units, std::size_t length, template_variable& variable) {
    for (const variable_name& entry : variable_names) {
        if (spells(units, length, entry.name)) {
            variable = entry.variable;
            return true;
        }
    }
    return false;
}

}  // namespace template_format
