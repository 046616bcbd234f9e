// Writes a launcher executable around arbitrary attached data, so that tests
// can run the launcher on data the packer would never write.
//
// usage: forge_launcher ATTACHED_DATA OUT.exe
#include <cstdio>
#include <vector>

#include "packer/executable.h"
#include "packer/files.h"
#include "packer/host.h"
#include "packer/pe_image.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: forge_launcher ATTACHED_DATA OUT.exe\n");
        return 2;
    }
    std::vector<unsigned char> attached;
    std::string error;
    const executable_request request{{"onefile tests", "forged launcher", "0.1.2.3"}, {}, argv[2]};
    const auto write_attached = [&attached](image_output& output, std::uint64_t& identifier, std::string& failure) {
        identifier = 0;  // forged executables run in per-run mode, which does not read it
        return write_image_bytes(output, attached.data(), attached.size(), failure);
    };
    stub_image stub;
    if (!read_whole_file(argv[1], attached, error) ||
        !read_stub(support_directory() / stub_file_name, stub, error) ||
        !write_executable(stub, request, write_attached, error)) {
        std::fprintf(stderr, "forge_launcher: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
