// Helpers shared by the packer's host tests: scratch directories, files,
// minimal PE images, hand-made attached data and runs of the real packer.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "format/format.h"

namespace fs = std::filesystem;

// A fresh directory below the system's temporary directory, removed with
// everything in it when the object goes. Everyone may enter and read it, so
// that the packer can also run there as an unprivileged user.
class scratch_directory {
public:
    scratch_directory();
    ~scratch_directory();
    scratch_directory(const scratch_directory&) = delete;
    scratch_directory& operator=(const scratch_directory&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// text with every "{scratch}" replaced by the scratch directory's path, so
// that a table can name files below a directory made for each case.
std::string in_scratch(const std::string& text, const fs::path& scratch);

// Sets an environment variable of the tests' own process while it lives,
// and then restores it.
class scoped_environment {
public:
    scoped_environment(const char* name, const std::string& value);
    ~scoped_environment();
    scoped_environment(const scoped_environment&) = delete;
    scoped_environment& operator=(const scoped_environment&) = delete;

private:
    const char* name_;
    bool was_set_;
    std::string old_value_;
};

// Writes bytes to file, creating its parent directories.
void write_file(const fs::path& file, const std::string& bytes);
std::string read_file(const fs::path& file);

// Everything below root: each file's path relative to root with its content,
// each directory's with a trailing "/" and no content, each symbolic link's
// with "->" and its target.
std::map<std::string, std::string> tree_snapshot(const fs::path& root);

// bytes with the one at offset replaced by value.
std::string with_byte(std::string bytes, std::size_t offset, char value);

// Bytes that compress somewhat but not trivially, the same for the same seed.
std::string generated_bytes(std::size_t count, std::uint32_t seed);

// Bytes that no compressor can shrink, the same for the same seed.
std::string random_bytes(std::size_t count, std::uint64_t seed);

// A PNG file of width by height pixels, as stb_image_write encodes it:
// rgba holds each pixel's red, green, blue and alpha, row by row from the
// top.
std::string png_image(int width, int height, const std::vector<unsigned char>& rgba);

// The shape of a minimal PE image: one section holding the export directory
// when there are exports, and the import and delay-load tables when there
// are imports.
struct pe_shape {
    std::uint16_t machine = 0x8664;
    bool pe32_plus = true;
    bool dll = true;
    std::vector<std::string> exports;
    std::uint16_t claimed_sections = 1;  // more than written cuts the section table short
    bool export_directory_outside = false;  // the export directory's address lies in no section
    std::vector<std::string> imports = {};        // DLL names of the import directory
    std::vector<std::string> delay_imports = {};  // DLL names of the delay-load directory
    std::uint16_t subsystem = 2;                  // windows; 3 is the console
    bool executable_image = true;                 // IMAGE_FILE_EXECUTABLE_IMAGE set
    // A resource directory's bytes (see resource_directory), which the image
    // maps at pe_resources_address; none when empty.
    std::string resources = {};
};

// Where make_pe_image maps the resource directory of a shape.
inline constexpr std::uint32_t pe_resources_address = 0x2000;

// One resource for resource_directory: a numbered type and id, or a named
// id (a name of one letter) where named is set.
struct test_resource {
    std::uint32_t type;
    std::uint32_t id;
    std::string bytes;
    bool named = false;
};

// A resource directory of three levels (type, id, language 0) over the
// resources, grouped by type in the order given (named ids of a type first,
// as linkers sort them), their data after the tables, for an image that
// maps it at address.
std::string resource_directory(const std::vector<test_resource>& resources,
                               std::uint32_t address = pe_resources_address);

// A structurally valid PE image of that shape.
std::string make_pe_image(const pe_shape& shape);

// A 64-bit DLL that exports run_code: what the packer accepts as main module.
std::string main_module_image();

// A 64-bit executable for the windows subsystem (2) or the console (3): what
// the packer accepts as a program for the main module.
std::string program_image(std::uint16_t subsystem = 2);

// Little-endian fields of bytes at offset.
std::uint32_t u16_at(const std::string& bytes, std::size_t offset);
std::uint32_t u32_at(const std::string& bytes, std::size_t offset);

// Stores the low `bytes` bytes of value little-endian at offset, making
// image longer where it ends before them.
void put(std::string& image, std::size_t offset, std::uint64_t value, std::size_t bytes);

// Where the bytes of resource type/id lie in an executable's resource
// section, read through its three directory levels (the first language):
// their offset in the file and their size; {0, 0} when there is none.
std::pair<std::size_t, std::size_t> resource_place(const std::string& bytes, std::uint32_t type, std::uint32_t id);

// Those bytes; empty when there are none.
std::string resource_bytes(const std::string& bytes, std::uint32_t type, std::uint32_t id);

// The four build strings in an executable's fields: company, product,
// version and the cache folder's template.
std::vector<std::u16string> field_strings(const fs::path& exe);

struct read_section {
    std::string name;
    std::uint32_t virtual_size, virtual_address, raw_size, raw_pointer, characteristics;
};

// The headers of a PE image as the tests read them, without the packer's
// code: where the COFF header, the optional header and the section table
// lie, and the sections.
struct read_image {
    std::size_t coff = 0, optional = 0, table = 0;
    std::vector<read_section> sections;
    std::uint32_t directory(std::size_t index, std::size_t field, const std::string& bytes) const {
        return u32_at(bytes, optional + 112 + index * 8 + field);
    }
};

read_image read_headers(const std::string& bytes);

// The first section of that name; nullptr when there is none.
const read_section* find_section(const read_image& image, const std::string& name);

// A zstd frame of arbitrary payload stream bytes, made with the frame
// settings every compressor of attached data shares, at a fixed level, and
// declaring a window of 2^window_log bytes; frame_checksum::absent gives the
// frame of executables packed before the content checksum was written.
enum class frame_checksum { written, absent };
std::string compressed_frame(const std::string& payload, frame_checksum checksum = frame_checksum::written,
                             int window_log = payload_format::frame_window_log);

// Attached data around frames: the header, the frames' bytes as they are,
// and the trailer.
std::string attached_data_around(const std::string& frames);

// Attached data around arbitrary payload stream bytes: the header, the
// compressed_frame and the trailer.
std::string attached_data_for(const std::string& payload, frame_checksum checksum = frame_checksum::written);

// Attached data around the parts of a payload stream, each arbitrary bytes:
// a compressed_frame for each, declaring the window the packer gives each
// frame of a stream in that many parts.
std::string attached_data_for_parts(const std::vector<std::string>& parts,
                                    frame_checksum checksum = frame_checksum::written);

// The frames between the header and the trailer of attached data, each one's
// bytes, where zstd itself finds its end.
std::vector<std::string> frames_of(const std::string& attached);

// A whole frame's content, decompressed in one go.
std::string decompressed(const std::string& frame);

// The payload stream inside attached data: its frames decompressed one
// after the other.
std::string payload_of(const std::string& attached);

// The version information of an executable as the cross toolchain's windres
// reads it back: "FILEVERSION" with the numbers as windres writes them
// ("1, 2, 3, 4"), and each VALUE under its key with the rest of its line as
// written in a resource script: "A ""q""" with quotes doubled and
// backslashes escaped, L"\351x" when not all ASCII. Empty when windres
// cannot read the file.
std::map<std::string, std::string> version_information(const fs::path& exe);

struct command_result {
    int status;
    std::string standard_output;
    std::string standard_error;
};

// How run_packer_with runs the packer.
struct run_options {
    // A copy of the onefile program, which links with the launcher's
    // libraries in ../lib/onefile relative to its own directory; empty for
    // the one built with the tests.
    fs::path program;
    // With the tests running as root, run as the user nobody, for whom file
    // permissions hold.
    bool unprivileged = false;
    // NAME=value settings for the packer's environment only.
    std::vector<std::string> environment;
    // A file that receives standard output instead of the result; empty
    // keeps it in the result.
    fs::path standard_output;
};

command_result run_packer_with(const run_options& options, const std::vector<std::string>& arguments);

// Runs the onefile program built with the tests, as nobody when unprivileged
// is set (see run_options).
command_result run_packer(const std::vector<std::string>& arguments, bool unprivileged = false);

// Runs any program found on the PATH with its arguments, without a shell's
// interpretation of them, and collects its standard output and error.
command_result run_program(const std::vector<std::string>& arguments);

// Whether the PATH holds an executable program of that name.
bool on_path(const std::string& program);

// Runs a copy of the onefile program (see run_options).
command_result run_packer_copy(const fs::path& program, const std::vector<std::string>& arguments);

// Starts the onefile program built with the tests in the tests' own
// environment, its standard output and error going nowhere, for a test that
// signals it on the way; -1 when it cannot start.
pid_t start_packer(const std::vector<std::string>& arguments);

// Waits for a program that start_packer started; its wait status, or -1.
int wait_for_program(pid_t program);
