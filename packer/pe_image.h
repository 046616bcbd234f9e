// Reading PE images: whether a file can be the main module.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// What check_main_module found wrong with a file.
enum class module_fault {
    none,
    mangled_entry,  // no run_code, but a C++-decorated name of it: extern "C" is missing
    other,
};

// Checks that the file is a 64-bit x86-64 DLL (PE32+, IMAGE_FILE_DLL) whose
// export directory names run_code. Returns false with one line in error
// otherwise: the file, a colon and the reason; when run_code is exported
// only under a C++ compiler's decorated name, the reason says so and that
// extern "C" is needed.
bool check_main_module(const std::filesystem::path& file, std::string& error);

// The same, also telling a caller that looks among several files what was
// wrong: fault is none exactly when the check passes.
bool check_main_module(const std::filesystem::path& file, std::string& error, module_fault& fault);
