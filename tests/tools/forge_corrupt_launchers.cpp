// Writes one launcher around each damaged attached data of the reader's
// corrupt cases and around each attached data of the layout table, so that
// the launcher itself is run on them, and lists them with what each run
// must show. The layout table's application is the probe: its main module
// and the DLL it imports, given as files.
//
// usage: forge_corrupt_launchers OUT_DIR MAIN_MODULE DEPENDENCY
//   writes OUT_DIR/case_NN.exe and OUT_DIR/cases.txt, one line per case:
//   case_NN.exe<TAB>expected line<TAB>case name<TAB>files
//   where a run that stops prints the expected line, and a run of the
//   application has none and finds the files, "|" between their names.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "diagnostics/diagnostics.h"
#include "packer/executable.h"
#include "packer/host.h"
#include "packer/names.h"
#include "packer/pe_image.h"
#include "tests/windows/fixtures/corrupt/corrupt_cases.h"

namespace {

// A file of the application as a record of its own name.
bool read_record(const std::filesystem::path& file, entry_record& record) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return false;
    }
    record.content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return utf8_to_utf16(file.filename().string(), record.name);
}

// A launcher's run: the line it stops with, or, where the application
// runs, the files it finds beside its main module.
struct forged_case {
    std::string name;
    byte_string attached;
    std::string message;
    std::string files;
};

std::string file_list(const std::vector<entry_record>& entries) {
    std::set<std::string> names;
    for (const entry_record& entry : entries) {
        names.insert(utf16_to_display(entry.name));
    }
    std::string list;
    for (const std::string& name : names) {
        list += (list.empty() ? "" : "|") + name;
    }
    return list;
}

std::vector<forged_case> forged_cases(const entry_record& main_module, const entry_record& dependency) {
    std::vector<forged_case> cases;
    std::vector<corrupt_case> corrupt = make_corrupt_cases();
    for (corrupt_case& c : make_two_part_cases()) {
        corrupt.push_back(std::move(c));
    }
    for (corrupt_case& c : make_unsafe_name_cases()) {
        corrupt.push_back(std::move(c));
    }
    for (corrupt_case& c : corrupt) {
        cases.push_back({std::move(c.name), std::move(c.attached), c.message, ""});
    }
    for (layout_case& c : make_layout_cases(main_module, dependency)) {
        const bool runs = c.reason.empty();
        cases.push_back({"layout: " + c.name, std::move(c.attached), runs ? "" : message_decode_failed,
                         runs ? file_list(c.entries) : ""});
    }
    return cases;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: forge_corrupt_launchers OUT_DIR MAIN_MODULE DEPENDENCY\n");
        return 2;
    }
    const std::filesystem::path directory = argv[1];
    entry_record main_module;
    entry_record dependency;
    if (!read_record(argv[2], main_module) || !read_record(argv[3], dependency)) {
        std::fprintf(stderr, "forge_corrupt_launchers: cannot read the application's files\n");
        return 1;
    }
    stub_image stub;
    std::string error;
    if (!read_stub(support_directory() / stub_file_name, stub, error)) {
        std::fprintf(stderr, "forge_corrupt_launchers: %s\n", error.c_str());
        return 1;
    }
    std::filesystem::create_directories(directory);
    std::ofstream list(directory / "cases.txt", std::ios::binary);
    int index = 0;
    for (const forged_case& c : forged_cases(main_module, dependency)) {
        char stem[16];
        std::snprintf(stem, sizeof(stem), "case_%02d", ++index);
        const executable_request request{
            {"onefile tests", "corrupt case", "0.0.0.0"}, {}, directory / (std::string(stem) + ".exe")};
        const auto write_case = [&c](image_output& output, std::uint64_t& identifier, std::string& failure) {
            identifier = 0;  // forged executables run in per-run mode, which does not read it
            return write_image_bytes(output, c.attached.data(), c.attached.size(), failure);
        };
        if (!write_executable(stub, request, write_case, error)) {
            std::fprintf(stderr, "forge_corrupt_launchers: %s\n", error.c_str());
            return 1;
        }
        list << stem << ".exe\t" << c.message << '\t' << c.name << '\t' << c.files << '\n';
    }
    list.close();
    if (!list) {
        std::fprintf(stderr, "forge_corrupt_launchers: cannot write the case list\n");
        return 1;
    }
    return 0;
}
