#include "link.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "packer.h"

namespace fs = std::filesystem;

namespace {

const char windres_tool[] = "x86_64-w64-mingw32-windres";
const char assembler_tool[] = "x86_64-w64-mingw32-as";
const char linker_tool[] = "x86_64-w64-mingw32-g++";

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

// A private folder for the intermediate files, removed again on every path.
struct work_directory {
    fs::path path;
    work_directory() {
        std::string pattern = (fs::temp_directory_path() / "onefile-link-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            path = pattern;
        }
    }
    ~work_directory() {
        std::error_code ignored;  // a leftover temporary folder is no reason to fail the build
        if (!path.empty()) {
            fs::remove_all(path, ignored);
        }
    }
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

std::string first_line(const std::string& text) {
    const std::size_t end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end);
}

// Runs a tool without a shell, its output collected in log. Returns false
// with a one-line reason when it could not run or did not succeed.
bool run_tool(const std::vector<std::string>& arguments, const fs::path& log, std::string& error) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        error = "cannot start " + arguments[0] + ": " + std::strerror(errno);
        return false;
    }
    if (child == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            error = "cannot wait for " + arguments[0] + ": " + std::strerror(errno);
            return false;
        }
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return true;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
        error = arguments[0] + " is not installed (run scripts/setup.sh)";
        return false;
    }
    error = arguments[0] + " failed: " + first_line(read_file(log));
    return false;
}

void replace_all(std::string& text, const std::string& field, const std::string& value) {
    for (std::size_t at = text.find(field); at != std::string::npos; at = text.find(field, at + value.size())) {
        text.replace(at, field.size(), value);
    }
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

// The numeric form of a version string: its first four dot-separated
// numbers, missing or non-numeric parts as 0, each at most 65535.
std::string version_numbers(const std::string& version) {
    unsigned long parts[4] = {0, 0, 0, 0};
    std::size_t index = 0;
    const char* cursor = version.c_str();
    while (index < 4 && *cursor != '\0') {
        char* end = nullptr;
        const unsigned long value = std::strtoul(cursor, &end, 10);
        parts[index++] = (end != cursor && value <= 65535) ? value : 0;
        const char* dot = std::strchr(cursor, '.');
        if (dot == nullptr) {
            break;
        }
        cursor = dot + 1;
    }
    return std::to_string(parts[0]) + "," + std::to_string(parts[1]) + "," + std::to_string(parts[2]) + "," +
           std::to_string(parts[3]);
}

// The UTF-16 code units of text and a terminating zero, for a .short line.
bool code_unit_list(const std::string& text, std::string& list, std::string& error) {
    std::u16string units;
    if (!utf8_to_utf16(text, units)) {
        error = "not UTF-8 text: " + text;
        return false;
    }
    list.clear();
    for (char16_t unit : units) {
        list += std::to_string(static_cast<unsigned>(unit)) + ",";
    }
    list += "0";
    return true;
}

bool write_from_template(const fs::path& source, const fs::path& target,
                         const std::vector<std::pair<std::string, std::string>>& fields, std::string& error) {
    std::string text = read_file(source);
    if (text.empty()) {
        error = "missing " + source.string() + " (is the launcher built?)";
        return false;
    }
    for (const auto& [field, value] : fields) {
        replace_all(text, field, value);
    }
    if (!write_file(target, text)) {
        error = "cannot write " + target.string();
        return false;
    }
    return true;
}

// The pieces of one link that do not change between the layout probe and
// the final link.
struct link_inputs {
    fs::path support;
    fs::path work;
    fs::path resource_object;
    std::string company_units, product_units, version_units;
};

// Assembles the attached data (the file data, length bytes) with the strings
// and links the executable, with pad zero bytes of writable data before the
// read-only data.
bool link_with(const link_inputs& inputs, const fs::path& data, std::uintmax_t length, std::uint64_t pad,
               const fs::path& output, std::string& error) {
    const fs::path assembly = inputs.work / "attached_data.S";
    const fs::path attached_object = inputs.work / "attached_data.o";
    const fs::path log = inputs.work / "tool.log";
    if (!write_from_template(inputs.support / "attached_data.S.in", assembly,
                             {{"@ATTACHED_DATA@", script_path(fs::absolute(data))},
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
    if (!write_file(empty, "")) {
        error = "cannot write " + empty.string();
        return false;
    }
    if (!link_with(inputs, empty, 0, 0, probe, error)) {
        return false;
    }
    if (!section_file_offset(probe, ".rdata", offset)) {
        error = "cannot read the section table of the linked launcher";
        return false;
    }
    pad = (page_size - offset % page_size) % page_size;
    return true;
}

}  // namespace

fs::path support_directory() {
    std::error_code failed;
    const fs::path self = fs::read_symlink("/proc/self/exe", failed);
    return self.parent_path().parent_path() / "lib" / "onefile";
}

bool link_executable(const link_request& request, std::string& error) {
    const work_directory work;
    if (work.path.empty()) {
        error = "cannot create a temporary folder: " + std::string(std::strerror(errno));
        return false;
    }
    link_inputs inputs{support_directory(), work.path, work.path / "launcher_resources.o", {}, {}, {}};
    const fs::path icon = request.icon.empty() ? inputs.support / "default.ico" : fs::absolute(request.icon);
    std::error_code size_failed;
    const std::uintmax_t attached_length = fs::file_size(request.attached_data, size_failed);
    if (size_failed) {
        error = "cannot read " + request.attached_data.string() + ": " + size_failed.message();
        return false;
    }
    if (!code_unit_list(request.strings.company, inputs.company_units, error) ||
        !code_unit_list(request.strings.product, inputs.product_units, error) ||
        !code_unit_list(request.strings.version, inputs.version_units, error)) {
        return false;
    }
    const fs::path script = work.path / "launcher.rc";
    if (!write_from_template(inputs.support / "launcher.rc.in", script,
                             {{"@MANIFEST@", script_path(inputs.support / "launcher.manifest")},
                              {"@ICON@", script_path(icon)},
                              {"@COMPANY@", resource_string(request.strings.company)},
                              {"@PRODUCT@", resource_string(request.strings.product)},
                              {"@VERSION@", resource_string(request.strings.version)},
                              {"@VERSION_NUMBERS@", version_numbers(request.strings.version)}},
                             error) ||
        !run_tool({windres_tool, "--codepage=65001", "-O", "coff", "-i", script.string(), "-o",
                   inputs.resource_object.string()},
                  work.path / "tool.log", error)) {
        return false;
    }
    // The temporary name lies beside the output so that the final rename
    // stays within one file system.
    const fs::path partial = request.output.string() + ".partial";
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
        error = "cannot write " + request.output.string() + ": " + rename_failed.message();
        std::error_code ignored;  // nothing more can be done about the partial file
        fs::remove(partial, ignored);
        return false;
    }
    return true;
}
