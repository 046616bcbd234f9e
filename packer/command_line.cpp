// The `onefile` command line: pack, list and extract.
#include "packer/command_line.h"

#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "packer/app_tree.h"
#include "packer/attached_reader.h"
#include "packer/attached_writer.h"
#include "packer/files.h"
#include "packer/host.h"
#include "packer/build_strings.h"
#include "packer/cache_template.h"
#include "packer/executable.h"
#include "packer/missing_dlls.h"
#include "packer/names.h"
#include "packer/pe_image.h"
#include "packer/program_identity.h"
#include "format/format.h"

namespace fs = std::filesystem;

namespace {

constexpr int status_success = 0;
constexpr int status_failure = 1;
constexpr int status_usage = 2;

constexpr char default_version[] = "1.0.0.0";

// Each command's usage without "usage: ", whose width the lines after the
// first are indented by.
constexpr char pack_usage[] =
    "onefile pack APP_DIR -o OUT.exe [--main NAME] [--company TEXT] [--product TEXT]\n"
    "                    [--version TEXT] [--description TEXT] [--copyright TEXT]\n"
    "                    [--original-filename NAME] [--icon FILE.ico]\n"
    "                    [--manifest FILE] [--level N] [--console]\n"
    "                    [--cache] [--target-dir TEMPLATE] [--splash IMAGE] [-q]\n";
constexpr char list_usage[] = "onefile list EXE\n";
constexpr char extract_usage[] = "onefile extract EXE DIR\n";
constexpr char usage_start[] = "usage: ";
constexpr char usage_next[] = "       ";

constexpr char pack_help[] =
    "pack     turns the application directory APP_DIR into the one executable OUT.exe.\n"
    "         Every file below APP_DIR is carried; empty directories are not.\n"
    "         Symbolic links are followed when they lead inside APP_DIR; a link that\n"
    "         points outside APP_DIR is refused, and so is a dangling link.\n"
    "  -o OUT.exe       the executable to write; it appears only when everything succeeded\n"
    "                   and must lie outside APP_DIR and be neither the icon, the\n"
    "                   manifest nor the splash image, links resolved\n"
    "  --main NAME      the main module, a file of APP_DIR named by its path inside it,\n"
    "                   such as app.dll, bin/app.dll or tool.exe: a 64-bit DLL that\n"
    "                   exports run_code, or a 64-bit program (an .exe for windows or\n"
    "                   the console), as its headers say (default: the single top-level\n"
    "                   .dll that is a 64-bit DLL exporting run_code or, when there is\n"
    "                   none, the single top-level .exe that is a 64-bit program)\n"
    "         A program as the main module is not loaded into the launcher: each\n"
    "         run unpacks the application as for a DLL and starts the program\n"
    "         from there as a process of its own, with the executable's arguments.\n"
    "         The executable then shows the program's own icon and version\n"
    "         information (company, product, description, versions, copyright,\n"
    "         original file name), each option below replacing what it names,\n"
    "         and asks for the execution level that the program's manifest asks\n"
    "         for (highestAvailable, requireAdministrator). Resources of the\n"
    "         program that cannot be read get a warning and the defaults.\n"
    "  --company TEXT   company name in the version information (default: empty)\n"
    "                   Company, product, version, description, copyright and\n"
    "                   original file name are written as given, each at most 1024\n"
    "                   UTF-16 code units and without control characters.\n"
    "  --product TEXT   product name (default: the main module's name without extension)\n"
    "  --version TEXT   version string (default: 1.0.0.0); it begins with 1 to 4 dot-\n"
    "                   separated numbers 0-65535, which make the numeric version (the\n"
    "                   missing ones 0), and may go on with text that begins with neither\n"
    "                   a digit nor a dot: 1.2.3.4, 2.0-rc1 and 1.2.3.4 beta are accepted,\n"
    "                   v5.4, .1, 1..2, 1.2.3.4.5 and 70000 are not\n"
    "  --description TEXT\n"
    "                   the file description (FileDescription; default: the product)\n"
    "  --copyright TEXT the copyright notice (LegalCopyright; default: none)\n"
    "  --original-filename NAME\n"
    "                   the original file name (OriginalFilename; default: the\n"
    "                   output's file name, or a program's own where it has one)\n"
    "  --icon FILE.ico  the executable's icon (default: the launcher's own icon)\n"
    "  --manifest FILE  the executable's application manifest instead of the launcher's\n"
    "                   own (the README says what that declares): UTF-8 XML whose\n"
    "                   root element is assembly, written as given; for a program it\n"
    "                   also replaces the execution level taken from its manifest\n"
    "  --level N        zstd compression level 1-22 (default: 12). The frame uses a\n"
    "                   128 MiB window with long-distance matching and two threads;\n"
    "                   16 makes the payload about 5 % smaller and takes about three\n"
    "                   times as long, 19 about 7 % and ten times. The output does\n"
    "                   not depend on thread timing.\n"
    "  --console        build a command-line program: a shell waits for it, its output\n"
    "                   and the application's go to the console it was started from,\n"
    "                   and Ctrl+C and Ctrl+Break are the application's to handle\n"
    "                   (default: a windowed program, which a shell does not wait for;\n"
    "                   a program as the main module that is built for the console\n"
    "                   makes a command-line program without --console)\n"
    "  --cache          unpack once: the first run unpacks the application into a\n"
    "                   folder of the user's own, by default\n"
    "                   %LOCALAPPDATA%\\onefile\\PRODUCT\\VERSION-ID, where ID is 16\n"
    "                   hexadecimal digits that change with any name, size or byte\n"
    "                   of the files carried, and leaves it there; later runs start\n"
    "                   the application from it (default: a fresh folder below %TEMP%\n"
    "                   for every run, removed after it). A file or folder of APP_DIR\n"
    "                   named .onefile-complete is refused: that name holds the\n"
    "                   folder's record.\n"
    "  --target-dir TEMPLATE\n"
    "                   with --cache, the folder instead of the default, to which ID\n"
    "                   is appended; without it, the folder that holds the folder of\n"
    "                   each run instead of %TEMP% (TEMPLATE\\onefile_PID_TIME_RANDOM),\n"
    "                   for machines that allow code to run only from named folders:\n"
    "                   a full path, or one that begins with {CACHE_DIR}\n"
    "                   (%LOCALAPPDATA%), {HOME}, {TEMP}, {PROGRAM_DIR} (the folder of\n"
    "                   the executable), {PROGRAM_BASE} (its path without .exe) or\n"
    "                   {PROGRAM}, and that may hold {COMPANY}, {PRODUCT} and {VERSION}\n"
    "                   (also {FILE_VERSION}, {PRODUCT_VERSION}), the texts that the\n"
    "                   version information shows as company, product and product\n"
    "                   version; names in any letter case, and \\ between folders.\n"
    "                   Names that change with every run ({PID}, {RANDOM}, {TIME},\n"
    "                   {TIME_US}) are refused, and so are folder names Windows\n"
    "                   cannot make. The default is\n"
    "                   {CACHE_DIR}\\onefile\\{PRODUCT}\\{VERSION}-\n"
    "  --splash IMAGE   a PNG or BMP image of 1 to 1024 pixels each way that a run shows,\n"
    "                   at its own size and with its transparency, in a borderless\n"
    "                   window centred on the screen when its unpacking has not\n"
    "                   finished 0.5 s after the start, until the application is\n"
    "                   ready for input or has ended, and 5 s after the application's\n"
    "                   start at most. A fast run and a run from a complete cache\n"
    "                   show nothing (default: none)\n"
    "  -q, --quiet      no summary line and no progress; warnings and errors still show\n"
    "         A DLL that a carried module imports gets a warning when it is neither\n"
    "         carried where the loader looks for it (beside that module, beside the\n"
    "         main module or at the top of APP_DIR) nor one of Windows' own DLLs; the\n"
    "         pack goes on. When the pack succeeds, one line on standard error says\n"
    "         what it wrote: the executable and its size, the main module, the files\n"
    "         and bytes carried, and whether it unpacks for each run or into a cache.\n";

constexpr char list_help[] =
    "list     prints one line per file carried by EXE, in payload order: the size in\n"
    "         bytes, a tab and the name with \\ between components. In a name, a\n"
    "         control character is shown as \\xNN (below U+0020 and U+007F) or\n"
    "         \\u{NNNN} (U+0080-U+009F), and a \\ that would read as such an escape\n"
    "         as \\x5C; every other \\ is a separator. It reads the whole payload\n"
    "         and checks its checksum if it has one; when EXE is damaged it prints\n"
    "         nothing.\n";

constexpr char extract_help[] =
    "extract  writes every file carried by EXE below DIR, which it creates if needed;\n"
    "         it refuses to overwrite files and names that would leave DIR. It reads\n"
    "         the whole payload and checks its checksum if it has one; when anything\n"
    "         fails it removes what it wrote, leaving DIR as it was.\n";

constexpr char exit_status_help[] =
    "\n"
    "Exit status: 0 on success, 1 when the input is bad or a step fails (one line on\n"
    "standard error names the file and the reason), 2 for a usage error.\n";

// The options of pack, each with a value or without one: what the unknown
// option's message picks the nearest from.
constexpr const char* pack_value_options[] = {
    "-o", "--main", "--company", "--product", "--version", "--description", "--copyright",
    "--original-filename", "--icon", "--manifest", "--level", "--splash", "--target-dir"};
constexpr const char* pack_flag_options[] = {"--console", "--cache", "-q", "--quiet", "--help", "-h"};

// Every command's usage.
std::string usage_text() {
    return usage_start + std::string(pack_usage) + usage_next + list_usage + usage_next + extract_usage;
}

// The bytes of every file that a plan carries.
std::uint64_t carried_bytes(const app_plan& plan) {
    std::uint64_t total = 0;
    for (const payload_entry& entry : plan.entries) {
        total += entry.size;
    }
    return total;
}

struct pack_options {
    fs::path app_dir;
    fs::path output;
    std::string main_name;
    build_strings strings;
    bool company_given = false;
    bool product_given = false;
    bool version_given = false;
    // Set where given: the version information's FileDescription,
    // LegalCopyright and OriginalFilename.
    std::optional<std::string> description;
    std::optional<std::string> copyright;
    std::optional<std::string> original_filename;
    fs::path icon;
    fs::path manifest;
    fs::path splash;
    int level = default_compression_level;
    bool console = false;
    bool cache = false;
    bool target_dir_given = false;  // the template in strings.cache_template
    bool quiet = false;
    bool help = false;  // the other options are then not read
};

template <std::size_t count>
bool is_one_of(const std::string& text, const char* const (&list)[count]) {
    return std::any_of(std::begin(list), std::end(list), [&](const char* item) { return text == item; });
}

// The number of characters to insert, delete or replace to turn a into b.
std::size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The pack option nearest to an unknown one, when it differs in at most a
// third of the longer one's characters ("--consol", "--Cache", "-main");
// empty when none is that near.
std::string nearest_pack_option(const std::string& unknown) {
    std::vector<std::string> known(std::begin(pack_value_options), std::end(pack_value_options));
    known.insert(known.end(), std::begin(pack_flag_options), std::end(pack_flag_options));
    std::string nearest;
    std::size_t best = 0;
    for (const std::string& option : known) {
        const std::size_t distance = edit_distance(unknown, option);
        if (distance * 3 <= std::max(unknown.size(), option.size()) && (nearest.empty() || distance < best)) {
            nearest = option;
            best = distance;
        }
    }
    return nearest;
}

std::string unknown_option(const std::string& argument) {
    const std::string nearest = nearest_pack_option(argument);
    return "unknown option " + argument + (nearest.empty() ? "" : "; did you mean " + nearest + "?");
}

int failure(const std::string& error) {
    std::cerr << "onefile: error: " << error << '\n';
    return status_failure;
}

// Through the C library rather than std::cout, so that a listing or a help
// text lost to a full disk behind a redirection is a failure with the
// system's reason.
int write_standard_output(const std::string& text) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
        return failure(describe_failure("standard output", errno_reason("cannot write")));
    }
    return status_success;
}

bool parse_level(const char* text, int& level) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 1 || value > ZSTD_maxCLevel()) {
        return false;
    }
    level = static_cast<int>(value);
    return true;
}

bool is_utf8(const std::string& text) {
    std::u16string ignored;  // only whether it converts matters here
    return utf8_to_utf16(text, ignored);
}

bool is_build_string_option(const std::string& argument) {
    return argument == "--company" || argument == "--product" || argument == "--version" ||
           argument == "--description" || argument == "--copyright" || argument == "--original-filename";
}

// What --target-dir names: the cache folder with --cache, the folder of the
// per-run folders without.
template_use template_use_of(const pack_options& options) {
    return options.cache ? template_use::cache_folder : template_use::run_folders;
}

// The cache folder of --cache: its template, given or the default, checked
// here when given with the texts known so far. The product that is not
// given comes from the main module, so the folder names that hold it are
// checked only once that is found (check_cache_folder). Returns an empty
// string or the reason the options are not usable.
std::string choose_cache_template(pack_options& options) {
    if (!options.target_dir_given) {
        options.strings.cache_template = options.cache ? default_cache_template : "";
        return "";
    }
    const build_strings& strings = options.strings;
    std::string reason;
    if (!check_cache_template(strings.cache_template,
                              {&strings.company, options.product_given ? &strings.product : nullptr, &strings.version},
                              reason, template_use_of(options))) {
        return "--target-dir " + reason;
    }
    return "";
}

// Reads the pack command's arguments; returns an empty string or the reason
// they are not usable.
std::string parse_pack_options(int argc, char** argv, pack_options& options) {
    std::vector<std::string> positional;
    for (int index = 2; index < argc; ++index) {
        const std::string argument = argv[index];
        if (argument == "--help" || argument == "-h") {
            options.help = true;
            return "";
        }
        if (argument == "--console") {
            options.console = true;
            continue;
        }
        if (argument == "--cache") {
            options.cache = true;
            continue;
        }
        if (argument == "-q" || argument == "--quiet") {
            options.quiet = true;
            continue;
        }
        if (!is_one_of(argument, pack_value_options)) {
            if (argument.size() > 1 && argument[0] == '-') {
                return unknown_option(argument);
            }
            positional.push_back(argument);
            continue;
        }
        if (index + 1 >= argc) {
            return argument + " needs a value";
        }
        const std::string value = argv[++index];
        if (!is_utf8(value)) {
            return argument + " is not valid UTF-8";
        }
        std::string reason;
        if (is_build_string_option(argument) && !check_build_string(value, reason)) {
            return argument + " " + reason;
        }
        if (argument == "-o") {
            options.output = fs::u8path(value);
        } else if (argument == "--main") {
            options.main_name = value;
        } else if (argument == "--company") {
            options.strings.company = value;
            options.company_given = true;
        } else if (argument == "--product") {
            options.strings.product = value;
            options.product_given = true;
        } else if (argument == "--version") {
            version_number_parts ignored;  // read again when the executable is written; here only whether they can be matters
            if (!read_version_numbers(value, ignored)) {
                return std::string("--version ") + version_form;
            }
            options.strings.version = value;
            options.version_given = true;
        } else if (argument == "--description") {
            options.description = value;
        } else if (argument == "--copyright") {
            options.copyright = value;
        } else if (argument == "--original-filename") {
            options.original_filename = value;
        } else if (argument == "--icon") {
            options.icon = fs::u8path(value);
        } else if (argument == "--manifest") {
            options.manifest = fs::u8path(value);
        } else if (argument == "--splash") {
            options.splash = fs::u8path(value);
        } else if (argument == "--target-dir") {
            options.strings.cache_template = value;
            options.target_dir_given = true;
        } else if (!parse_level(value.c_str(), options.level)) {
            return "--level needs a number from 1 to " + std::to_string(ZSTD_maxCLevel());
        }
    }
    if (positional.size() != 1) {
        return "pack needs exactly one APP_DIR";
    }
    if (options.output.empty()) {
        return "pack needs -o OUT.exe";
    }
    options.app_dir = fs::u8path(positional[0]);
    return choose_cache_template(options);
}

// Found before compressing rather than when the output is written.
bool check_output_directory(const fs::path& output, std::string& error) {
    const fs::path directory = output.has_parent_path() ? output.parent_path() : fs::path(".");
    std::error_code failure;
    if (!fs::is_directory(directory, failure)) {
        error = describe_failure(output, "output directory missing");
        return false;
    }
    return true;
}

// The output replaces whatever file its name leads to, so it must lead to no
// file the pack reads: none inside the application directory (a main module
// overwritten by the executable made from it), not the icon and not the
// manifest or the splash image. Each is compared with every link resolved,
// and also as the same file by another name.
bool check_output_location(const pack_options& options, std::string& error) {
    std::error_code failure;
    const fs::path output = resolved_path(options.output, failure);
    const fs::path app = failure ? fs::path() : resolved_path(options.app_dir, failure);
    if (failure) {
        error = describe_failure(options.output, "cannot resolve: " + failure.message());
        return false;
    }
    if (is_inside(app, output)) {
        error = describe_failure(options.output, "output lies inside the application directory");
        return false;
    }
    for (const auto& [input, what] : {std::pair{&options.icon, "output is the icon file"},
                                      std::pair{&options.manifest, "output is the manifest file"},
                                      std::pair{&options.splash, "output is the splash image"}}) {
        std::error_code ignored;  // an output that does not exist yet is no input
        if (!input->empty() &&
            (resolved_path(*input, ignored) == output || fs::equivalent(*input, options.output, ignored))) {
            error = describe_failure(options.output, what);
            return false;
        }
    }
    return true;
}

// The main module's file name without its extension, also when it lies in
// a subfolder.
std::string default_product(const std::u16string& main_name) {
    const std::size_t separator = main_name.rfind(payload_format::name_separator);
    const std::u16string file = separator == std::u16string::npos ? main_name : main_name.substr(separator + 1);
    return utf16_to_display(file.substr(0, file.rfind(u'.')));
}

void show_warnings(const std::vector<std::string>& warnings) {
    for (const std::string& warning : warnings) {
        std::cerr << "onefile: warning: " << warning << '\n';
    }
}

// The cache folder's template with every text known: the default template,
// or a given one with the product taken from the main module. A message
// names the output, like the other texts' messages.
bool check_cache_folder(const executable_request& request, template_use use, std::string& error) {
    const build_strings& strings = request.strings;
    std::string reason;
    if (!check_cache_template(strings.cache_template, {&strings.company, &strings.product, &strings.version},
                              reason, use)) {
        error = describe_failure(request.output,
                                 (use == template_use::cache_folder ? "the cache folder " : "the folder ") +
                                     strings.cache_template + " " + reason +
                                                     "; give other texts with --product and --version, or another "
                                                     "folder with --target-dir");
        return false;
    }
    return true;
}

// A numeric version as text, "1.2.3.4".
std::string version_text(const version_number_parts& numbers) {
    return std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." + std::to_string(numbers[2]) + "." +
           std::to_string(numbers[3]);
}

// What a program lends the executable where the options leave it open: the
// texts of its version information, its icon and the execution level its
// manifest asks for. The fields' version, which the cache folder's
// {VERSION} names, is the one the version information shows as the
// product's.
void lend_program_identity(const pack_options& options, const program_identity& program,
                           executable_request& request) {
    const version_fields& found = program.version;
    build_strings& strings = request.strings;
    version_details& details = request.details;
    strings.company = options.company_given ? strings.company : found.company;
    strings.product = options.product_given || found.product.empty() ? strings.product : found.product;
    if (!options.version_given && program.has_version) {
        strings.version = !found.product_version.empty() ? found.product_version
                          : !found.file_version.empty()  ? found.file_version
                                                         : version_text(found.product_numbers);
        if (!found.file_version.empty()) {
            details.file_version = found.file_version;
        }
        details.numbers = std::pair{found.file_numbers, found.product_numbers};
    }
    if (!options.description && !found.description.empty()) {
        details.description = found.description;
    }
    details.copyright = options.copyright.value_or(found.copyright);
    if (!options.original_filename && !found.original_filename.empty()) {
        details.original_filename = found.original_filename;
    }
    if (options.icon.empty()) {
        request.icons = program.icons;
    }
    request.level = program.level;
}

// The output's own file name, which shipped programs carry as their
// original file name; a name that the version information cannot hold
// (not UTF-8, say) is left out rather than refused.
std::string default_original_filename(const fs::path& output) {
    const std::string name = path_text(output.filename());
    std::string reason;
    return check_build_string(name, reason) ? name : "";
}

// Writes the executable with the attached data streamed into it; what it
// wrote goes again on failure, also when SIGINT or SIGTERM ends the pack,
// which the watcher started first sees to.
bool build_executable(const pack_options& options, const app_plan& plan, std::uint64_t& size, std::string& error) {
    std::string reason;
    if (!watch_for_interruption(reason)) {
        error = describe_failure(options.output, reason);
        return false;
    }
    const bool show_progress =
        !options.quiet && standard_error_is_terminal() && carried_bytes(plan) > progress_threshold;
    const compression_settings settings{options.level, show_progress};
    const bool program = plan.main.kind == module_kind::program;
    // A console program stays one: the shell waits for the executable and
    // the program gets the console it was started from.
    executable_request request{options.strings, options.icon, options.output, options.console || plan.main.console,
                               program};
    request.splash = options.splash;
    if (!options.product_given) {
        request.strings.product = default_product(plan.entries.front().name);
    }
    request.details = {options.description, {}, options.copyright.value_or(""),
                       options.original_filename.value_or(default_original_filename(options.output)), {}};
    request.manifest = options.manifest;
    if (program) {
        std::vector<std::string> warnings;
        lend_program_identity(options, read_program_identity(plan.entries.front().source, warnings), request);
        show_warnings(warnings);
    }
    stub_image stub;
    request.run_folders_place = !options.cache && options.target_dir_given;
    const bool has_template = options.cache || options.target_dir_given;
    if ((has_template && !check_cache_folder(request, template_use_of(options), error)) ||
        !read_stub(support_directory() / stub_file_name, stub, error)) {
        return false;
    }
    // Once the folder is known to be good.
    if (template_may_be_shared(request.strings.cache_template)) {
        show_warnings({"--target-dir " + request.strings.cache_template +
                       " may lie where other accounts can write; the folder must be writable by the user alone, "
                       "since whoever can write there can change what the program runs"});
    }
    return write_executable(
        stub, request,
        [&plan, &settings](image_output& output, std::uint64_t& identifier, std::string& failure) {
            return write_attached_data(plan.entries, settings, output, identifier, failure);
        },
        error, &size);
}

// What a pack wrote, in one line: "onefile: wrote app.exe (182272 bytes):
// main module app.dll, 3 files of 204811 bytes, unpacked for each run";
// a program as the main module is named so.
std::string summary_line(const pack_options& options, const app_plan& plan, std::uint64_t size) {
    const std::size_t files = plan.entries.size();
    const bool program = plan.main.kind == module_kind::program;
    return "onefile: wrote " + path_text(options.output) + " (" + std::to_string(size) +
           " bytes): main module " + path_text(entry_path({}, plan.entries.front().name)) +
           (program ? " (a program, started as a process of its own)" : "") + ", " +
           std::to_string(files) + (files == 1 ? " file of " : " files of ") + std::to_string(carried_bytes(plan)) +
           " bytes, " + (options.cache ? "unpacked once into a cache folder" : "unpacked for each run");
}

int pack_command(int argc, char** argv) {
    pack_options options;
    options.strings.version = default_version;
    const std::string problem = parse_pack_options(argc, argv, options);
    if (!problem.empty()) {
        return usage_error(problem);
    }
    if (options.help) {
        return write_standard_output(usage_start + std::string(pack_usage) + "\n" + pack_help + exit_status_help);
    }
    app_plan plan;
    std::string error;
    if (!plan_app(options.app_dir, options.main_name, plan, error)) {
        return failure(error);
    }
    show_warnings(plan.warnings);
    if (options.cache && !check_cache_record_name(options.app_dir, plan, error)) {
        return failure(error);
    }
    if (!check_output_directory(options.output, error) || !check_output_location(options, error)) {
        return failure(error);
    }
    // Once the input is known to be good, and before the long part.
    show_warnings(find_missing_dlls(options.app_dir, plan));
    std::uint64_t size = 0;
    if (!build_executable(options, plan, size, error)) {
        return failure(error);
    }
    if (!options.quiet) {
        std::cerr << summary_line(options, plan, size) << '\n';
    }
    return status_success;
}

// Whether a command's arguments ask for its help.
bool asks_for_help(int argc, char** argv) {
    for (int index = 2; index < argc; ++index) {
        if (std::strcmp(argv[index], "--help") == 0 || std::strcmp(argv[index], "-h") == 0) {
            return true;
        }
    }
    return false;
}

int list_command(int argc, char** argv) {
    if (asks_for_help(argc, argv)) {
        return write_standard_output(usage_start + std::string(list_usage) + "\n" + list_help + exit_status_help);
    }
    if (argc != 3) {
        return usage_error("list needs exactly one EXE");
    }
    std::string error;
    std::ostringstream listing;
    if (!list_entries(fs::u8path(argv[2]), listing, error)) {
        return failure(error);
    }
    return write_standard_output(listing.str());
}

int extract_command(int argc, char** argv) {
    if (asks_for_help(argc, argv)) {
        return write_standard_output(usage_start + std::string(extract_usage) + "\n" + extract_help +
                                     exit_status_help);
    }
    if (argc != 4) {
        return usage_error("extract needs EXE and DIR");
    }
    std::string error;
    if (!extract_entries(fs::u8path(argv[2]), fs::u8path(argv[3]), error)) {
        return failure(error);
    }
    return status_success;
}

}  // namespace

int usage_error(const std::string& message) {
    std::cerr << "onefile: " << message << '\n' << usage_text();
    return status_usage;
}

int run_onefile(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "pack") {
        return pack_command(argc, argv);
    }
    if (command == "list") {
        return list_command(argc, argv);
    }
    if (command == "extract") {
        return extract_command(argc, argv);
    }
    if (command == "--help" || command == "-h") {
        return write_standard_output(usage_text() + "\n" + pack_help + list_help + extract_help + exit_status_help);
    }
    return usage_error(command.empty() ? "no command given" : "unknown command " + command);
}
