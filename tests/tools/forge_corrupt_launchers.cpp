// Writes one launcher around each damaged attached data of the reader's
// corrupt cases, so that the launcher itself is run on them, and lists them
// with the line each must end with.
//
// usage: forge_corrupt_launchers OUT_DIR
//   writes OUT_DIR/case_NN.exe and OUT_DIR/cases.txt, one line per case:
//   case_NN.exe<TAB>expected line<TAB>case name
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "packer/executable.h"
#include "tests/windows/fixtures/corrupt/corrupt_cases.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: forge_corrupt_launchers OUT_DIR\n");
        return 2;
    }
    const std::filesystem::path directory = argv[1];
    std::filesystem::create_directories(directory);
    std::ofstream list(directory / "cases.txt", std::ios::binary);
    int index = 0;
    std::vector<corrupt_case> cases = make_corrupt_cases();
    for (corrupt_case& c : make_two_part_cases()) {
        cases.push_back(std::move(c));
    }
    for (corrupt_case& c : make_unsafe_name_cases()) {
        cases.push_back(std::move(c));
    }
    for (const corrupt_case& c : cases) {
        char stem[16];
        std::snprintf(stem, sizeof(stem), "case_%02d", ++index);
        const executable_request request{
            {"onefile tests", "corrupt case", "0.0.0.0"}, {}, directory / (std::string(stem) + ".exe")};
        const auto write_case = [&c](image_output& output, std::uint64_t& identifier, std::string& error) {
            identifier = 0;  // forged executables run in per-run mode, which does not read it
            return write_image_bytes(output, c.attached.data(), c.attached.size(), error);
        };
        std::string error;
        if (!write_executable(request, write_case, error)) {
            std::fprintf(stderr, "forge_corrupt_launchers: %s\n", error.c_str());
            return 1;
        }
        list << stem << ".exe\t" << c.message << '\t' << c.name << '\n';
    }
    list.close();
    if (!list) {
        std::fprintf(stderr, "forge_corrupt_launchers: cannot write the case list\n");
        return 1;
    }
    return 0;
}
