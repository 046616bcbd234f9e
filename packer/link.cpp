// Linking a launcher executable around attached data: the resource script
// and the assembly made from the templates beside the packer, the cross
// tools run without a shell, and the output renamed into place when whole.
#include "packer/link.h"

#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "packer/files.h"
#include "packer/host.h"
#include "packer/names.h"
#include "packer/pe_image.h"

namespace fs = std::filesystem;

namespace {

const char windres_tool[] = "x86_64-w64-mingw32-windres";
const char assembler_tool[] = "x86_64-w64-mingw32-as";
// The posix-threads flavour, as the launcher's libraries are built with.
const char linker_tool[] = "x86_64-w64-mingw32-g++-posix";

// The executable's fixed shape: GUI subsystem 5.2 with a wide entry, a large
// main-thread stack for the application, only system DLLs imported, no
// timestamp so that the same inputs give the same bytes, and no symbols.
const std::vector<std::string> link_options = {
    "-municode", "-mwindows", "-static", "-static-libgcc", "-static-libstdc++", "-s",
    "-Wl,--stack,0x968000",
    "-Wl,--major-subsystem-version,5", "-Wl,--minor-subsystem-version,2",
    "-Wl,--no-insert-timestamp",
};

// The page size of the loader that maps the executable.
constexpr std::uint64_t page_size = 4096;
constexpr std::size_t text_chunk_size = 1 << 16;
// What start_tool's child ends with when the tool cannot be executed.
constexpr int status_not_found = 127;
// The temporary name of the output while it is linked, before six random
// characters.
constexpr char partial_name_start[] = ".onefile-";
// What every field of a template begins with.
constexpr char field_mark = '@';

// A private folder for the intermediate files, removed again on every path
// once make_private_directory has set it.
struct work_directory {
    fs::path path;
    ~work_directory() {
        if (!path.empty()) {
            remove_temporary(path);
        }
    }
};

bool read_text(const fs::path& path, std::string& text, std::string& error) {
    owned_file in;
    if (!open_for_reading(path, in, error)) {
        return false;
    }
    text.clear();
    char chunk[text_chunk_size];
    for (std::size_t count = 0; (count = std::fread(chunk, 1, sizeof chunk, in.get())) > 0;) {
        text.append(chunk, count);
    }
    if (std::ferror(in.get())) {
        error = describe_failure(path, errno_reason("cannot read"));
        return false;
    }
    return true;
}

bool write_text(const fs::path& path, const std::string& text, std::string& error) {
    owned_file out(std::fopen(path.c_str(), "wb"));
    if (!out || std::fwrite(text.data(), 1, text.size(), out.get()) != text.size() ||
        std::fclose(out.release()) != 0) {
        error = describe_failure(path, errno_reason("cannot write"));
        return false;
    }
    return true;
}

std::string first_line(const std::string& text) {
    const std::size_t end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end);
}

// Runs a tool without a shell, its output collected in log. Returns false
// with a one-line reason when it could not run or did not succeed.
bool run_tool(const std::vector<std::string>& arguments, const fs::path& log, std::string& error) {
    const pid_t child = start_tool(arguments, log);
    if (child < 0) {
        error = describe_failure(arguments[0], errno_reason("cannot start"));
        return false;
    }
    int status = 0;
    if (!wait_for_tool(child, status)) {
        error = describe_failure(arguments[0], errno_reason("cannot wait for it"));
        return false;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return true;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == status_not_found) {
        error = describe_failure(arguments[0], "not installed (run scripts/setup.sh)");
        return false;
    }
    std::string said;
    std::string ignored;  // without its log the tool's failure is still the one to report
    read_text(log, said, ignored);
    said = first_line(said);
    error = describe_failure(arguments[0], said.empty() ? std::string("failed") : "failed: " + said);
    return false;
}

using template_fields = std::vector<std::pair<std::string, std::string>>;

// The template with each field replaced by its value, in one pass over the
// template: a value is written as given, never searched for fields itself,
// so that a company named "@PRODUCT@" stays so.
std::string fill_template(const std::string& text, const template_fields& fields) {
    std::string filled;
    const auto starts_at = [&text](std::size_t at) {
        return [&text, at](const auto& field) { return text.compare(at, field.first.size(), field.first) == 0; };
    };
    for (std::size_t at = 0; at < text.size();) {
        const auto field =
            text[at] == field_mark ? std::find_if(fields.begin(), fields.end(), starts_at(at)) : fields.end();
        if (field != fields.end()) {
            filled += field->second;
            at += field->first.size();
        } else {
            filled += text[at++];
        }
    }
    return filled;
}

// A string of a resource script: quotes doubled, backslashes escaped.
std::string resource_string(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        if (c == '"') {
            escaped += "\"\"";
        } else if (c == '\\') {
            escaped += "\\\\";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// A path inside a resource or assembler script, in quotes there.
std::string script_path(const fs::path& path) {
    return resource_string(path.string());
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Reads one decimal number at cursor, advancing past it. Returns false when
// there is no digit or the number is past largest_version_number.
bool read_version_number(const char*& cursor, std::uint16_t& number) {
    if (!is_digit(*cursor)) {
        return false;
    }
    unsigned long value = 0;
    for (; is_digit(*cursor); ++cursor) {
        value = value * 10 + static_cast<unsigned long>(*cursor - '0');
        if (value > largest_version_number) {
            return false;
        }
    }
    number = static_cast<std::uint16_t>(value);
    return true;
}

// The numeric form of a version text, as the resource script writes it.
std::string version_numbers(const version_number_parts& parts) {
    return std::to_string(parts[0]) + "," + std::to_string(parts[1]) + "," + std::to_string(parts[2]) + "," +
           std::to_string(parts[3]);
}

// The UTF-16 code units of text and a terminating zero, for a .short line.
// what names the text in a message about the output.
bool code_unit_list(const std::string& text, const char* what, const fs::path& output, std::string& list,
                    std::string& error) {
    std::string reason;
    if (!check_build_string(text, reason)) {
        error = describe_failure(output, std::string(what) + " " + reason);
        return false;
    }
    std::u16string units;
    utf8_to_utf16(text, units);  // cannot fail: check_build_string converted it already
    list.clear();
    for (char16_t unit : units) {
        list += std::to_string(static_cast<unsigned>(unit)) + ",";
    }
    list += "0";
    return true;
}

bool write_from_template(const fs::path& source, const fs::path& target, const template_fields& fields,
                         std::string& error) {
    std::string text;
    if (!read_text(source, text, error)) {
        error += " (is the launcher built?)";
        return false;
    }
    return write_text(target, fill_template(text, fields), error);
}

// The pieces of one link that do not change between the layout probe and
// the final link.
struct link_inputs {
    fs::path support;
    fs::path work;
    fs::path resource_object;
    std::string company_units, product_units, version_units;
    version_number_parts version_parts;
};

// Assembles the attached data (the file data, length bytes) with the strings
// and links the executable, with pad zero bytes of writable data before the
// read-only data.
bool link_with(const link_inputs& inputs, const fs::path& data, std::uintmax_t length, std::uint64_t pad,
               const fs::path& output, std::string& error) {
    const fs::path assembly = inputs.work / "attached_data.S";
    const fs::path attached_object = inputs.work / "attached_data.o";
    const fs::path log = inputs.work / "tool.log";
    std::error_code failure;
    const fs::path absolute_data = fs::absolute(data, failure);
    if (failure) {
        error = describe_failure(data, "cannot find: " + failure.message());
        return false;
    }
    if (!write_from_template(inputs.support / "attached_data.S.in", assembly,
                             {{"@ATTACHED_DATA@", script_path(absolute_data)},
                              {"@ATTACHED_LENGTH@", std::to_string(length)},
                              {"@COMPANY_UNITS@", inputs.company_units},
                              {"@PRODUCT_UNITS@", inputs.product_units},
                              {"@VERSION_UNITS@", inputs.version_units},
                              {"@DATA_PAD@", std::to_string(pad)}},
                             error)) {
        return false;
    }
    std::vector<std::string> link = {linker_tool};
    link.insert(link.end(), link_options.begin(), link_options.end());
    link.insert(link.end(), {"-o", output.string(), attached_object.string(), inputs.resource_object.string(),
                             "-Wl,--whole-archive", (inputs.support / "liblauncher_entry.a").string(),
                             "-Wl,--no-whole-archive", (inputs.support / "liblauncher.a").string(),
                             (inputs.support / "libchild.a").string(), (inputs.support / "libpayload.a").string(),
                             (inputs.support / "libpathspec.a").string(),
                             (inputs.support / "libdiagnostics.a").string(),
                             (inputs.support / "libzstd_decoder.a").string(),
                             (inputs.support / "libshell32_delay.a").string()});
    return run_tool({assembler_tool, "-o", attached_object.string(), assembly.string()}, log, error) &&
           run_tool(link, log, error);
}

// Zero bytes to add before the read-only data, which holds the attached
// data, so that it begins on a page boundary in the file. Wine maps such a
// section straight from the file and reads the payload in as the decoder
// goes; a section that starts elsewhere in a page is copied into private
// memory, all of it, before the launcher starts. The sections before the
// read-only data do not depend on the attached data, so a link with empty
// attached data shows where it will begin.
bool read_only_data_pad(const link_inputs& inputs, std::uint64_t& pad, std::string& error) {
    const fs::path empty = inputs.work / "empty";
    const fs::path probe = inputs.work / "layout.exe";
    std::uint64_t offset = 0;
    if (!write_text(empty, "", error) || !link_with(inputs, empty, 0, 0, probe, error)) {
        return false;
    }
    if (!section_file_offset(probe, ".rdata", offset)) {
        error = describe_failure(probe, "cannot read the section table of the linked launcher");
        return false;
    }
    pad = (page_size - offset % page_size) % page_size;
    return true;
}

// The size of the attached data, which the assembler's .incbin needs.
bool measure_attached_data(const fs::path& data, std::uintmax_t& length, std::string& error) {
    std::error_code failure;
    length = fs::file_size(data, failure);
    if (failure) {
        error = describe_failure(data, "cannot read: " + failure.message());
        return false;
    }
    return true;
}

// The build-time strings as the assembler writes them; a message names the
// output they were meant for.
bool convert_strings(const link_request& request, link_inputs& inputs, std::string& error) {
    const build_strings& strings = request.strings;
    if (!code_unit_list(strings.company, "the company name", request.output, inputs.company_units, error) ||
        !code_unit_list(strings.product, "the product name", request.output, inputs.product_units, error) ||
        !code_unit_list(strings.version, "the version", request.output, inputs.version_units, error)) {
        return false;
    }
    if (!read_version_numbers(strings.version, inputs.version_parts)) {
        error = describe_failure(request.output, std::string("the version ") + version_form);
        return false;
    }
    return true;
}

// The version information, the manifest and the icon, compiled once for
// both links.
bool compile_resources(const link_request& request, const link_inputs& inputs, std::string& error) {
    fs::path icon = inputs.support / "default.ico";
    std::error_code failure;
    if (!request.icon.empty()) {
        icon = fs::absolute(request.icon, failure);
    }
    if (failure) {
        error = describe_failure(request.icon, "cannot find: " + failure.message());
        return false;
    }
    const fs::path script = inputs.work / "launcher.rc";
    return write_from_template(inputs.support / "launcher.rc.in", script,
                               {{"@MANIFEST@", script_path(inputs.support / "launcher.manifest")},
                                {"@ICON@", script_path(icon)},
                                {"@COMPANY@", resource_string(request.strings.company)},
                                {"@PRODUCT@", resource_string(request.strings.product)},
                                {"@VERSION@", resource_string(request.strings.version)},
                                {"@VERSION_NUMBERS@", version_numbers(inputs.version_parts)}},
                               error) &&
           run_tool({windres_tool, "--codepage=65001", "-O", "coff", "-i", script.string(), "-o",
                     inputs.resource_object.string()},
                    inputs.work / "tool.log", error);
}

// Links the executable under a temporary name beside it and renames it to
// the output only once it is whole.
bool link_output(const link_request& request, const link_inputs& inputs, std::uintmax_t attached_length,
                 std::string& error) {
    // The temporary name lies beside the output so that the final rename
    // stays within one file system; it is short, so that any output name
    // that the file system takes works.
    const fs::path directory = request.output.has_parent_path() ? request.output.parent_path() : fs::path(".");
    fs::path partial;
    if (!make_temporary_file(directory, partial_name_start, partial, error)) {
        return false;
    }
    std::uint64_t pad = 0;
    if (!read_only_data_pad(inputs, pad, error) ||
        !link_with(inputs, request.attached_data, attached_length, pad, partial, error)) {
        std::error_code ignored;  // the partial file may not exist at all
        fs::remove(partial, ignored);
        return false;
    }
    std::error_code rename_failed;
    fs::rename(partial, request.output, rename_failed);
    if (rename_failed) {
        error = describe_failure(request.output, "cannot write: " + rename_failed.message());
        std::error_code ignored;  // nothing more can be done about the partial file
        fs::remove(partial, ignored);
        return false;
    }
    return true;
}

}  // namespace

bool check_build_string(const std::string& text, std::string& reason) {
    std::u16string units;
    if (!utf8_to_utf16(text, units)) {
        reason = "is not UTF-8 text";
        return false;
    }
    // A line break would end the resource script's string, and no control
    // character shows as text where Windows shows these.
    if (std::any_of(units.begin(), units.end(), is_control_character)) {
        reason = "holds a control character";
        return false;
    }
    if (units.size() > longest_build_string) {
        reason = "is longer than " + std::to_string(longest_build_string) + " UTF-16 code units";
        return false;
    }
    return true;
}

bool read_version_numbers(const std::string& version, version_number_parts& parts) {
    parts = {0, 0, 0, 0};
    const char* cursor = version.c_str();
    for (std::size_t index = 0; index < parts.size(); ++index) {
        if (!read_version_number(cursor, parts[index])) {
            return false;
        }
        // A dot continues the numbers only up to the fourth; one after it,
        // like a dot that no digit follows, is left to the check below.
        if (index + 1 == parts.size() || cursor[0] != '.' || !is_digit(cursor[1])) {
            break;
        }
        ++cursor;
    }
    // What follows the numbers must not look like more of them, so that
    // "1.2.3.4.5", "1..2" and "1." are not read as something else.
    return *cursor != '.' && !is_digit(*cursor);
}

bool link_executable(const link_request& request, std::string& error) {
    work_directory work;
    if (!make_private_directory("onefile-link-", work.path, error)) {
        return false;
    }
    link_inputs inputs{support_directory(), work.path, work.path / "launcher_resources.o", {}, {}, {}, {}};
    std::uintmax_t attached_length = 0;
    return measure_attached_data(request.attached_data, attached_length, error) &&
           convert_strings(request, inputs, error) && compile_resources(request, inputs, error) &&
           link_output(request, inputs, attached_length, error);
}
