// Turning attached data into a finished launcher executable with the cross
// toolchain: the build-time strings, the version information, the manifest
// and the icon, linked with the launcher's libraries that lie beside the
// packer (../lib/onefile relative to the directory of the running packer).
#pragma once

#include <filesystem>
#include <string>

struct build_strings {
    std::string company;
    std::string product;
    std::string version;
};

struct link_request {
    std::filesystem::path attached_data;  // file holding the attached data bytes
    build_strings strings;
    std::filesystem::path icon;           // .ico file; empty for the default icon
    std::filesystem::path output;         // the executable to write
};

// Links the executable. The output appears only when everything succeeded:
// it is written under a temporary name beside it and renamed at the end.
// Returns false otherwise with one line in error: the file concerned (or the
// tool that failed), a colon and the reason.
bool link_executable(const link_request& request, std::string& error);

// The folder that holds the launcher's libraries and resources for the
// running packer.
std::filesystem::path support_directory();
