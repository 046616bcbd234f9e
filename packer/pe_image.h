// Reading PE images: whether a file can be the main module, and where a
// section of a linked launcher lies in its file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// Checks that the file is a 64-bit x86-64 DLL (PE32+, IMAGE_FILE_DLL) whose
// export directory names run_code. Returns false with one line in error
// otherwise: the file, a colon and the reason.
bool check_main_module(const std::filesystem::path& file, std::string& error);

// The file offset at which the data of the named section of a PE image
// begins; false when the file cannot be read as a PE image or has no such
// section.
bool section_file_offset(const std::filesystem::path& image, const std::string& name, std::uint64_t& offset);
