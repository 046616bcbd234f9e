// Links a launcher executable around arbitrary attached data, so that tests
// can run the launcher on data the packer would never write.
//
// usage: forge_launcher ATTACHED_DATA OUT.exe
#include <cstdio>

#include "packer/link.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: forge_launcher ATTACHED_DATA OUT.exe\n");
        return 2;
    }
    link_request request;
    request.attached_data = argv[1];
    request.strings = {"onefile tests", "forged launcher", "0.1.2.3"};
    request.output = argv[2];
    std::string error;
    if (!link_executable(request, error)) {
        std::fprintf(stderr, "forge_launcher: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
