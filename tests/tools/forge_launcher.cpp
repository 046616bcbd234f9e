// Writes a launcher executable around arbitrary attached data, so that tests
// can run the launcher on data the packer would never write.
//
// usage: forge_launcher ATTACHED_DATA OUT.exe
#include <cstdio>
#include <vector>

#include "packer/executable.h"
#include "packer/files.h"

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
    if (!read_whole_file(argv[1], attached, error) || !write_executable(request, write_attached, error)) {
        std::fprintf(stderr, "forge_launcher: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
