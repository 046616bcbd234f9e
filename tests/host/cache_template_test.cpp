// The cache folder's template as the packer accepts or refuses it, with the
// texts that stand for {COMPANY}, {PRODUCT} and {VERSION}.
#include <gtest/gtest.h>

#include <optional>

#include "packer/cache_template.h"

namespace {

// Checks the packer's two judgements of a cache folder's template: whether check_cache_template
// accepts it, with the exact text of the refusal, and whether template_may_be_shared counts its
// start as a place others may write to. The first test walks the rows of template_cases(), where
// an empty reason stands for acceptance. Company, product and version have defaults that suit most
// templates, so a row names them only when they matter. Rows are filled in field order, so one
// that changes the product must also give a company, and one that changes the version must give
// both.
struct template_case {
    std::string text;
    std::string reason;  // empty when accepted
    std::string company = "Company";
    // std::nullopt reaches the checker as a null pointer, and a refusal then shows the variable
    // itself, as in "{PRODUCT}.". An empty string would be something else: a known text, which
    // leaves an empty folder name, as the row with an empty company shows.
    std::optional<std::string> product = "Product";  // none: not known yet
    std::string version = "1.2.3.4";
};

const std::string dot_or_blank = "name ends in a dot or blank";

// Returns the rows by value, with the long messages put together from the fragments below. A
// fragment that several rows share is written once, so a change of the packer's wording is
// followed in one place.
std::vector<template_case> template_cases() {
    const std::string start =
        "must begin with a full path: {CACHE_DIR}, {HOME}, {TEMP}, {PROGRAM_DIR}, {PROGRAM_BASE} or {PROGRAM}, a "
        "drive such as C:\\ or a share such as \\\\server\\share; a relative folder would depend on the current "
        "directory";
    // This and the fragments below start with their own comma, semicolon or blank, because they
    // are appended directly after a quoted variable, name or character.
    const std::string no_variable =
        "; it may begin with {CACHE_DIR}, {HOME}, {TEMP}, {PROGRAM_DIR}, {PROGRAM_BASE} or {PROGRAM} and hold "
        "{COMPANY}, {PRODUCT}, {VERSION}, {FILE_VERSION} or {PRODUCT_VERSION}";
    const std::string per_run = ", which changes with every run, so that no run would find the folder that an "
                                "earlier one unpacked";
    const std::string past_start = " past its start; it gives a full path, which can only begin the folder";
    const std::string brace = "; \"{\" only begins a variable such as {CACHE_DIR}";
    const std::string windows = ", which Windows does not allow in a folder name";
    const std::string in_text = ", a character not allowed in a folder name";
    // A folder name holds 255 code units, so 208 for the written part leaves 255 - 208 = 47 for
    // what is added at run time.
    const std::string no_room = "name is longer than 208 UTF-16 code units, which leaves no room for the identifier "
                                "and the suffix of a first run's folder";
    // The limits are tested from both sides. The five long names make 3 + 4 * 251 + 17 = 1024 code
    // units and pass, while 3 + 1022 = 1025 are refused; an inner name passes with 255 and fails
    // with 256, the last one passes with 208 and fails with 209. An unknown product adds nothing
    // to these lengths. The literal "Pr\xC3\xB6" "dukt" is split because a hex escape takes in
    // every hex digit that follows, and d is one.
    return {
        // Accepted.
        {default_cache_template, ""},
        {default_cache_template, "", "", "Pr\xC3\xB6" "dukt \xE2\x98\x83", "1.2.3-beta"},
        {"{cache_dir}\\Apps\\{Company}\\{PRODUCT} {file_version}\\", ""},
        {"{HOME}\\.cache\\{PRODUCT_VERSION}-", ""},
        {"{TEMP}", ""},
        {"{PROGRAM_DIR}\\cache-", ""},
        {"{PROGRAM_BASE}.cache-", ""},
        {"{PROGRAM}\\x", ""},
        {"C:\\", ""},
        {"d:\\Caches\\app.", ""},        // the identifier follows the last name
        {"C:\\x\\..", ""},
        {"C:\\x\\CON", ""},              // CON and 16 digits is no device name
        {"\\\\server\\share\\apps\\", ""},
        {"C:\\a}b\\{PRODUCT}", "", "C", "a{b}"},  // "}" alone is text; a text is never expanded again
        {"C:\\" + std::string(250, 'a') + "\\" + std::string(250, 'b') + "\\" + std::string(250, 'c') + "\\" +
             std::string(250, 'd') + "\\" + std::string(17, 'e'),
         ""},
        {"C:\\" + std::string(255, 'a') + "\\" + std::string(208, 'b'), ""},
        {"{CACHE_DIR}\\{PRODUCT}" + std::string(208, 'b'), "", "Company", std::nullopt},
        {"{CACHE_DIR}\\{PRODUCT}\\x", "", "Company", std::nullopt},
        // What any build string may not be.
        {"C:\\\xFF", "is not UTF-8 text"},
        {"C:\\a\tb", "holds a control character"},
        {"C:\\" + std::string(1022, 'a'), "is longer than 1024 UTF-16 code units"},
        // Variables as the launcher reads them.
        {"{CACHE_DIR}\\{APPDATA}", "names no variable: {APPDATA}" + no_variable},
        {"C:\\{}", "names no variable: {}" + no_variable},
        {"{ CACHE_DIR}", "names no variable: { CACHE_DIR}" + no_variable},
        {"C:\\x\\{TEMP", "leaves the variable name \"{TEMP\" open; a \"}\" must close it"},
        {"{CACHE_DIR}\\{PRO{DUCT}", "has \"{\" inside the variable name \"{PRO{\"" + brace},
        {"{HOME}\\{PID}", "uses {PID}" + per_run},
        {"{HOME}\\{random}", "uses {random}" + per_run},
        {"C:\\x\\{TIME}", "uses {TIME}" + per_run},
        {"C:\\x\\{Time_Us}", "uses {Time_Us}" + per_run},
        // The start.
        {"cache\\{PRODUCT}", start},
        {"\\cache\\{PRODUCT}", start},
        {"C:cache", start},
        {"{PRODUCT}\\x", start},
        {"", start},
        {"{CACHE_DIR}\\{HOME}", "uses {HOME}" + past_start},
        {"C:\\{PROGRAM_DIR}", "uses {PROGRAM_DIR}" + past_start},
        // Characters.
        {"C:\\a<b", "holds \"<\"" + windows},
        {"C:\\a>b", "holds \">\"" + windows},
        {"C:\\a\"b", "holds \"\"\"" + windows},
        {"C:\\a|b", "holds \"|\"" + windows},
        {"C:\\a?b", "holds \"?\"" + windows},
        {"C:\\a*b", "holds \"*\"" + windows},
        {"C:\\a/b", "holds \"/\"" + windows + "; \"\\\" separates folders"},
        {"C:\\a:b", "holds \":\", which Windows allows only right after a drive letter at its start"},
        {"{CACHE_DIR}:x", "holds \":\", which Windows allows only right after a drive letter at its start"},
        {"C:\\{PRODUCT}", "takes {PRODUCT} as \"a:b\", which holds \":\"" + in_text, "C", "a:b"},
        {"C:\\{PRODUCT}\\x", "takes {PRODUCT} as \"bin\\app\", which holds \"\\\"" + in_text, "C", "bin\\app"},
        {"C:\\{COMPANY}", "takes {COMPANY} as \"A/B\", which holds \"/\"" + in_text, "A/B"},
        {"C:\\{FILE_VERSION}", "takes {FILE_VERSION} as \"1.0 <beta>\", which holds \"<\"" + in_text, "C", "P",
         "1.0 <beta>"},
        // Folder names.
        {"C:\\x\\\\y", "has the folder name \"\": empty name"},
        {"{CACHE_DIR}\\\\x", "has the folder name \"\": empty name"},
        {"\\\\server\\\\x", "has the folder name \"\": empty name"},
        {"C:\\.\\x", "has the folder name \".\": " + dot_or_blank},
        {"C:\\..\\x", "has the folder name \"..\": " + dot_or_blank},
        {"C:\\x \\y", "has the folder name \"x \": " + dot_or_blank},
        {"C:\\nul\\x", "has the folder name \"nul\": reserved device name"},
        {"C:\\Aux.log\\x", "has the folder name \"Aux.log\": reserved device name"},
        {"C:\\x\\CON.", "has the folder name \"CON.\" before the identifier: reserved device name"},
        {"{CACHE_DIR}.\\x", "has the folder name \"{CACHE_DIR}.\": " + dot_or_blank},
        {"{CACHE_DIR}\\{PRODUCT}.\\x", "has the folder name \"{PRODUCT}.\": " + dot_or_blank, "C", std::nullopt},
        {"{CACHE_DIR}\\{COMPANY}\\{PRODUCT}", "has the folder name \"\" (written \"{COMPANY}\"): empty name", ""},
        {default_cache_template, "has the folder name \"app.\" (written \"{PRODUCT}\"): " + dot_or_blank, "", "app."},
        {default_cache_template, "has the folder name \"lpt1\" (written \"{PRODUCT}\"): reserved device name", "",
         "lpt1"},
        // Lengths: a name holds 255 code units, and the last leaves room
        // for the identifier and a sibling's suffix, whatever a run-time
        // value adds to the known part.
        {"C:\\" + std::string(256, 'a') + "\\x",
         "has the folder name \"" + std::string(256, 'a') + "\": name is longer than 255 UTF-16 code units"},
        {"C:\\x\\" + std::string(209, 'b'),
         "has the folder name \"" + std::string(209, 'b') + "\" before the identifier: " + no_room},
        {"{CACHE_DIR}\\{PRODUCT}" + std::string(209, 'b'),
         "has the folder name \"{PRODUCT}" + std::string(209, 'b') + "\" before the identifier: " + no_room, "C",
         std::nullopt},
        {"{CACHE_DIR}\\{PRODUCT}\\x", "has the folder name \"" + std::string(256, 'p') +
         "\" (written \"{PRODUCT}\"): name is longer than 255 UTF-16 code units", "C", std::string(256, 'p')},
        {"{CACHE_DIR}\\{VERSION}\\x", "has the folder name \"2.0 beta \" (written \"{VERSION}\"): " + dot_or_blank,
         "C", "P", "2.0 beta "},
    };
}

TEST(check_cache_template, accepts_or_refuses_with_the_reason) {
    for (const template_case& c : template_cases()) {
        // The rows share one loop, so a failure needs the template and the three texts to tell
        // which row it belongs to.
        SCOPED_TRACE(c.text + " with " + c.company + " / " + c.product.value_or("(unknown)") + " / " + c.version);
        std::string reason;
        // The texts go in as pointers into the row, which stays alive during the call. Only the
        // product can be null here.
        const bool accepted = check_cache_template(
            c.text, {&c.company, c.product ? &*c.product : nullptr, &c.version}, reason);
        // A row without a reason must be accepted and a row with one refused, so the verdict is
        // checked even where no text is compared.
        EXPECT_EQ(accepted, c.reason.empty());
        // The reason counts only after a refusal; what the string holds after an acceptance is
        // left open. When a template meant to pass is refused, this comparison also prints the
        // unexpected reason.
        if (!accepted) {
            EXPECT_EQ(reason, c.reason);
        }
    }
}

// Where other accounts may be able to write: beside the executable, on a
// drive named by its letter, on a share.
TEST(template_may_be_shared, the_programs_folder_a_drive_or_a_share) {
    // Only the start decides: {TEMP}\{PROGRAM_DIR} is not shared although a later part names the
    // program's folder. Variables match in either letter case but as whole names, so
    // {PROGRAM_DIRECTORY} and the unclosed {PROGRAM_DIR do not count. A drive needs a letter, a
    // colon and a backslash, which "C:", "C:x" and "1:\x" lack. Some of these texts are no valid
    // templates; the function must still answer false for them.
    const std::pair<const char*, bool> cases[] = {
        {"{PROGRAM_DIR}\\cache-", true},
        {"{program_dir}\\cache-", true},
        {"{PROGRAM_BASE}.cache-", true},
        {"{Program}\\x", true},
        {"C:\\ProgramData\\app-", true},
        {"d:\\", true},
        {"\\\\server\\share\\", true},
        {default_cache_template, false},
        {"{HOME}\\.cache\\", false},
        {"{TEMP}\\{PROGRAM_DIR}", false},
        {"{PROGRAM_DIRECTORY}\\x", false},
        {"{PROGRAM_DIR", false},
        {"C:", false},
        {"C:x", false},
        {"1:\\x", false},
        {"\\x", false},
        {"", false},
    };
    for (const auto& [text, shared] : cases) {
        EXPECT_EQ(template_may_be_shared(text), shared) << text;
    }
}

}  // namespace
