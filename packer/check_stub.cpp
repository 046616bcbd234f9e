// Checks at build time that a launcher stub is laid out as the packer needs.
//
// usage: check_stub STUB.exe
#include <cstdio>
#include <string>

#include "packer/executable.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: check_stub STUB.exe\n");
        return 2;
    }
    std::string error;
    if (!check_stub(std::filesystem::u8path(argv[1]), error)) {
        std::fprintf(stderr, "check_stub: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
