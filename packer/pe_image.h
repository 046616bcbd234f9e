// Reading PE images: whether a file can be the main module, which DLLs an
// image imports, and the launcher stub that every executable is written
// from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// What check_main_module found wrong with a file.
enum class module_fault {
    none,
    missing_entry,  // a 64-bit DLL whose export directory names no form of run_code
    mangled_entry,  // no run_code, but a C++-decorated name of it: extern "C" is missing
    other,
};

// The two kinds of main module: a DLL, which the launcher loads and whose
// run_code it calls, and a program, which it starts as a process of its own.
enum class module_kind { dll, program };

// What check_main_module found a main module to be.
struct main_module_facts {
    module_kind kind = module_kind::dll;
    bool console = false;  // a program built for the console subsystem; false for a DLL
};

// Checks that the file can be the main module, and which kind it is, by its
// headers rather than its name. A file whose COFF header marks a DLL must be
// a 64-bit x86-64 DLL (PE32+) whose export directory names run_code; any
// other must be a 64-bit x86-64 executable image (PE32+) for the windows or
// the console subsystem, whose exports do not matter. Returns false with
// one line in error otherwise: the file, a colon and the reason; when
// run_code is exported only under a C++ compiler's decorated name, the
// reason says so and that extern "C" is needed. fault tells a caller that
// looks among several files or names others what was wrong; it is none
// exactly when the check passes. facts is set only then.
bool check_main_module(const std::filesystem::path& file, main_module_facts& facts, std::string& error,
                       module_fault& fault);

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

// A resource of an image by its type and id, as its resource directory
// names them.
struct resource_key {
    std::uint32_t type;
    bool named;        // the id is a text, which the directory lists before every number
    std::uint32_t id;  // 0 for a named one
};

struct image_resource {
    resource_key key;
    std::vector<unsigned char> bytes;
};

// The largest resource that read_image_resources reads: far above any icon,
// version information or manifest.
inline constexpr std::uint32_t largest_read_resource = std::uint32_t{16} << 20;

// Reads, from the resource directory of a 64-bit PE image, the bytes of the
// first language of every resource of a numbered type for which wanted
// answers true, in the directory's order (by type, then named ids before
// numbered ones, as linkers sort them). An image without a resource
// directory has none. Returns false with one line in error (the file, a
// colon and the reason: "its resource directory lies outside the file", "a
// resource is larger than 16 MiB") when the file is no such image, or the
// directory, its walk or a wanted resource does not lie whole in the file;
// resources is then empty.
bool read_image_resources(const std::filesystem::path& file, const std::function<bool(const resource_key&)>& wanted,
                          std::vector<image_resource>& resources, std::string& error);

// One entry of a section table: where the section lies in the loaded image
// and in the file.
struct section_header {
    std::string name;  // up to 8 bytes, NUL-padded in the file
    std::uint32_t virtual_size;
    std::uint32_t virtual_address;
    std::uint32_t raw_size;
    std::uint32_t raw_pointer;
};

// The sections that an executable has beyond its stub's: resources and
// attached data. A stub's headers must have room for their entries.
inline constexpr std::size_t added_sections = 2;

// A launcher stub as read_stub found it: its bytes and where its headers
// lie in them.
struct stub_image {
    std::vector<unsigned char> bytes;
    std::size_t coff = 0;      // the COFF header
    std::size_t optional = 0;  // the optional header
    std::size_t table = 0;     // the section table
    std::vector<section_header> sections;
    std::size_t fields = 0;    // index of the fields section
    std::uint32_t file_alignment = 0;
    std::uint32_t section_alignment = 0;
};

// Reads a launcher stub and checks that it is laid out as the executable
// writer needs it: a 64-bit executable without symbols, a certificate or
// resources, whose last section holds the base relocations and nothing after
// them, with an empty fields section before them and room in its headers for
// added_sections more sections. Returns false otherwise with one line in
// error: "FILE: not a launcher stub: REASON", or, when the file cannot be
// read, read_whole_file's line and " (is the launcher built?)"; stub is then
// not to be used.
bool read_stub(const std::filesystem::path& file, stub_image& stub, std::string& error);
