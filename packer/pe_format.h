// Offsets and values of the PE format that the packer reads and writes
// (Microsoft's "PE Format" document), PE32+ layout, shared by the reading of
// images (the main module, the launcher stub) and the executable writer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pe_format {

inline constexpr std::size_t dos_new_header_field = 0x3C;
inline constexpr std::size_t pe_signature_size = 4;

inline constexpr std::size_t coff_header_size = 20;
inline constexpr std::size_t coff_machine = 0;
inline constexpr std::size_t coff_section_count = 2;
inline constexpr std::size_t coff_symbol_table = 8;
inline constexpr std::size_t coff_symbol_count = 12;
inline constexpr std::size_t coff_optional_header_size = 16;
inline constexpr std::size_t coff_characteristics = 18;
inline constexpr std::uint16_t machine_amd64 = 0x8664;
inline constexpr std::uint16_t characteristic_executable = 0x0002;
inline constexpr std::uint16_t characteristic_dll = 0x2000;

inline constexpr std::uint16_t optional_magic_pe32_plus = 0x20B;
inline constexpr std::size_t optional_initialized_data = 8;
inline constexpr std::size_t optional_section_alignment = 32;
inline constexpr std::size_t optional_file_alignment = 36;
inline constexpr std::size_t optional_image_size = 56;
inline constexpr std::size_t optional_headers_size = 60;
inline constexpr std::size_t optional_checksum = 64;
inline constexpr std::size_t optional_subsystem = 68;
inline constexpr std::uint16_t subsystem_gui = 2;
inline constexpr std::uint16_t subsystem_console = 3;
inline constexpr std::size_t optional_directory_count = 108;
inline constexpr std::size_t optional_directories = 112;

inline constexpr std::size_t directory_size = 8;
inline constexpr std::size_t directory_export = 0;
inline constexpr std::size_t directory_imports = 1;
inline constexpr std::size_t directory_resources = 2;
inline constexpr std::size_t directory_certificates = 4;
inline constexpr std::size_t directory_relocations = 5;
inline constexpr std::size_t directory_debug = 6;
inline constexpr std::size_t directory_delay_imports = 13;

// An import descriptor names its DLL at import_name; a delay-load
// descriptor at delay_import_name. Each table ends with a descriptor of
// zeros.
inline constexpr std::size_t import_descriptor_size = 20;
inline constexpr std::size_t import_name = 12;
inline constexpr std::size_t delay_import_descriptor_size = 32;
inline constexpr std::size_t delay_import_name = 4;

inline constexpr std::size_t section_header_size = 40;
inline constexpr std::size_t section_name_size = 8;
inline constexpr std::size_t section_virtual_size = 8;
inline constexpr std::size_t section_virtual_address = 12;
inline constexpr std::size_t section_raw_size = 16;
inline constexpr std::size_t section_raw_pointer = 20;
inline constexpr std::size_t section_characteristics = 36;

// The names that linkers give the sections of the base relocations and of
// the resources.
inline constexpr char relocations_section_name[] = ".reloc";
inline constexpr char resources_section_name[] = ".rsrc";

// The x86-64 page, which the loader maps sections by.
inline constexpr std::uint32_t page_size = 4096;

}  // namespace pe_format
