// The cache folder's template, which the launcher expands at every run
// (expand_path_spec) and then follows with the content identifier's digits.
// It is checked when the executable is packed, so that it names the same
// folder on every run, and one that Windows can make, rather than failing
// on the user's machine.
#pragma once

#include <string>

// The template of --cache without --target-dir: below the user's local
// application data folder, one folder for each product and version.
inline constexpr char default_cache_template[] = "{CACHE_DIR}\\onefile\\{PRODUCT}\\{VERSION}-";

// The texts that {COMPANY}, {PRODUCT} and {VERSION} ({FILE_VERSION} and
// {PRODUCT_VERSION} too) stand for. A null one is not known yet, as the
// product before the main module is found: a folder name that holds it
// passes as one that holds a run-time value does.
struct template_texts {
    const std::string* company;
    const std::string* product;
    const std::string* version;
};

// What a template names: the cache folder, whose last name the identifier
// follows, or the folder that holds the per-run folders, whose every name is
// whole.
enum class template_use { cache_folder, run_folders };

// Checks a cache folder's template with the texts in place of their
// variables. Returns false with reason completing a sentence that names the
// template ("--target-dir uses {PID}, which ...") for:
// - what check_build_string refuses: not UTF-8, a control character, more
//   than 1024 UTF-16 code units;
// - a "{" inside a variable name, a name that no "}" closes, and a name that
//   is no variable, an empty one included (expand_path_spec would drop the
//   first two silently and fail the run on the third);
// - {PID}, {RANDOM}, {TIME} and {TIME_US}, which change with every run;
// - a start other than a variable that gives a full path ({CACHE_DIR},
//   {HOME}, {TEMP}, {PROGRAM_DIR}, {PROGRAM_BASE}, {PROGRAM}), a drive
//   ("C:\") or "\\"; and such a variable anywhere but at the start;
// - a character that Windows does not allow in a name (< > " / | ? *, and
//   ":" but right after a leading drive letter), and a text holding one of
//   them or "\";
// - a folder name, split at "\", that check_windows_name refuses once the
//   texts stand in for their variables: an empty one (but the two after a
//   leading "\\"), one that ends in a dot or blank ("." and ".." too), a
//   reserved device name. In a name that holds a run-time value only what
//   follows the value is checked, and the last name is checked with the
//   identifier's digits after it, so that it may be empty or end in a dot.
//   For the per-run folders' folder (use run_folders) every name is checked
//   whole, the last one included.
bool check_cache_template(const std::string& text, const template_texts& texts, std::string& reason,
                          template_use use = template_use::cache_folder);

// Whether the folder that a template names may lie where other accounts
// can write: it begins with {PROGRAM_DIR}, {PROGRAM_BASE} or {PROGRAM} (in
// any letter case), which lie beside the executable wherever that was put,
// with a drive ("C:\"), or with a share ("\\"). Looks at the start only.
bool template_may_be_shared(const std::string& text);
