// Writes attached data whose entry records hold the given files, named by
// their file names, in the order given: the first one stands where the main
// module belongs. Unlike the packer it checks nothing, so tests can make
// launchers around a main module without run_code or around no entry at all.
//
// usage: forge_attached_data OUT.bin [FILE...]
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "attached_file.h"
#include "packer/names.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: forge_attached_data OUT.bin [FILE...]\n");
        return 2;
    }
    std::vector<payload_entry> entries;
    for (int i = 2; i < argc; ++i) {
        const std::filesystem::path file = argv[i];
        payload_entry entry;
        entry.source = file;
        std::error_code error;
        entry.size = std::filesystem::file_size(file, error);
        if (error || !utf8_to_utf16(file.filename().string(), entry.name)) {
            std::fprintf(stderr, "forge_attached_data: %s: cannot take it as an entry\n", argv[i]);
            return 1;
        }
        entries.push_back(entry);
    }
    std::string error;
    if (!write_attached_data_file(entries, {default_compression_level, false}, argv[1], error)) {
        std::fprintf(stderr, "forge_attached_data: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
