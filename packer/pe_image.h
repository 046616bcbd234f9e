// Reading PE images: whether a file can be the main module, and which DLLs
// an image imports.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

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

// The DLLs an image names in its import directory, which the loader loads
// with it, and in its delay-load directory, which load on first use; each
// as written, in table order.
struct imported_dlls {
    std::vector<std::string> at_load;
    std::vector<std::string> on_demand;
};

// Reads both tables of a 64-bit PE image. Returns false with one line in
// error (the file, a colon and the reason) when the file is no such image
// or a table or a name lies outside it.
bool read_imported_dlls(const std::filesystem::path& file, imported_dlls& imports, std::string& error);
