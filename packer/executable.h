// Writing a launcher executable: the stub that the build linked once, as
// read_stub read and checked it, its fields filled in, a resource section of
// its own, its relocations, and the attached data in a last section,
// page-aligned in the file so that the loader maps it rather than copying
// it. No other program runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "packer/build_strings.h"
#include "packer/manifest.h"
#include "packer/pe_image.h"
#include "packer/resources.h"

// The executable that the stub and one pack make can be at most this large:
// the PE format holds the image's size in 32 bits, and Microsoft's linker
// makes no image of 2 GiB or more, so no larger one can be expected to load.
inline constexpr std::uint64_t largest_executable_size = (std::uint64_t{1} << 31) - 1;

// What the packer needs beside the stub, in the support folder.
inline constexpr char stub_file_name[] = "launcher_stub.exe";
inline constexpr char default_icon_file_name[] = "default.ico";
inline constexpr char manifest_file_name[] = "launcher.manifest";

// An executable on its way to its file: bytes written at position, and the
// running sum of its 16-bit words that the PE checksum is made from. Bytes
// before held_back_end go into held_back and zeros into the file, for the
// writer to put in place last.
struct image_output {
    std::FILE* file;
    std::filesystem::path output;  // the executable's name, for messages
    std::uint64_t position;
    std::uint64_t word_sum;
    std::uint64_t held_back_end = 0;
    std::vector<unsigned char> held_back = {};
};

// Writes bytes at the output's position (or holds them back) and adds them
// to the sum. Returns false with one line in error, "OUT.exe: cannot write:
// REASON", or when the executable would grow past largest_executable_size.
bool write_image_bytes(image_output& output, const void* bytes, std::size_t count, std::string& error);

// Writes the attached data through write_image_bytes and sets identifier to
// the content identifier that the fields carry: the XXH64 of the payload
// stream. False with one line in error when it cannot.
using attached_data_source = std::function<bool(image_output&, std::uint64_t& identifier, std::string&)>;

// The version information beyond what the build strings give it: the
// company, the product and the version (FileVersion, ProductVersion and
// both numeric versions) unless these say otherwise.
struct version_details {
    std::optional<std::string> description;   // FileDescription; absent: the product
    std::optional<std::string> file_version;  // FileVersion; absent: the version
    std::string copyright;                    // LegalCopyright; left out when empty
    std::string original_filename;            // OriginalFilename; left out when empty
    // The numeric versions of the file and of the product; absent: those
    // that the version begins with, for both.
    std::optional<std::pair<version_number_parts, version_number_parts>> numbers;
};

struct executable_request {
    build_strings strings;
    std::filesystem::path icon;  // .ico file; empty for icons or, where there are none, the default icon
    std::filesystem::path output;
    bool console = false;  // the console subsystem rather than the GUI one
    bool program = false;  // the main module is a program, which the fields' flags say
    // The template names the folder of the per-run folders, which the
    // fields' flags say.
    bool run_folders_place = false;
    version_details details = {};
    std::vector<icon_image> icons = {};
    execution_level level = execution_level::as_invoker;  // what the launcher's own manifest asks for
    std::filesystem::path manifest = {};  // a manifest file instead of the launcher's own; empty for that
    std::filesystem::path splash = {};  // PNG or BMP file (read_splash_image); empty for none
};

// Writes the executable from stub (as read_stub gave it), with the manifest
// (asking for the request's level) and the default icon from the support
// folder, or the request's manifest file, which check_manifest must accept,
// and its icon file or icons, and the splash image: everything but the
// attached data is read and
// checked before attached is called. Strings (the template and the details
// too) that check_build_string refuses and, where the details give no
// numbers, a version that read_version_numbers refuses are refused, naming
// the output; the strings are written as given, the template without a
// check of its form. The output appears only when everything succeeded: it
// is written under a short temporary name beside it (".onefile-" and six
// random characters), the first bytes of the image and of the attached data
// last, so that no file that an interruption leaves looks like an executable
// or holds attached data, and renamed at the end; size, when given, then
// holds its size in bytes. Returns false otherwise with one line in error:
// the file concerned, a colon and the reason.
bool write_executable(const stub_image& stub, const executable_request& request, const attached_data_source& attached,
                      std::string& error, std::uint64_t* size = nullptr);
