// What a program as the main module lends the executable that starts it:
// its icon, its version information and the execution level its manifest
// asks for, read from its resources, so that the executable looks like the
// program it stands for and Windows starts it with the rights the program
// needs.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "packer/manifest.h"
#include "packer/resources.h"

struct program_identity {
    bool has_version = false;  // version holds the program's version information
    version_fields version;    // a string the program lacks is empty
    std::vector<icon_image> icons;  // its first icon group; empty where it has none
    execution_level level = execution_level::as_invoker;
};

// Reads the identity of the program in file: its first icon group (type 14,
// named ones before numbered ones, as Explorer shows it) with the icons it
// names, its first version information (type 16), and the level its
// manifest (type 24, id 1, else 2) asks for. Never fails: what cannot be
// read, a program's resources being only bounded bytes to the packer, is
// left as if the program lacked it, and warnings gets one line for it,
// naming the file and what is not copied.
program_identity read_program_identity(const std::filesystem::path& file, std::vector<std::string>& warnings);
