// Checks at build time that a launcher stub is laid out as the packer needs,
// and that it imports nothing but known DLLs: every packed executable is
// this stub, and a user may start it from a folder where anyone could have
// put a DLL of the name it asks for.
//
// usage: check_stub STUB.exe
#include <cstdio>
#include <string>

#include "packer/pe_image.h"
#include "packer/windows_dlls.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: check_stub STUB.exe\n");
        return 2;
    }
    const std::filesystem::path stub = std::filesystem::u8path(argv[1]);
    std::string error;
    stub_image image;  // read for the check alone
    if (!read_stub(stub, image, error) || !imports_only_known_dlls(stub, error)) {
        std::fprintf(stderr, "check_stub: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
