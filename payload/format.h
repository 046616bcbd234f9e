// The attached data and payload stream format, shared by the launcher and the
// packer. Plain C++ without any platform header, so both sides compile it.
//
// Attached data (L bytes): "KAY", one zstd frame whose decompressed content is
// the payload stream, two zero bytes, and L - 8 as a 64-bit little-endian value.
//
// Payload stream: entry records back to back, then a terminator. A record is
// its name (UTF-16LE code units, "\" between components, then one zero code
// unit), an 8-byte little-endian content size, and the content. The terminator
// is a lone zero code unit where the next name would begin. The first record
// is the main module.
#pragma once

#include <cstddef>
#include <cstdint>

namespace payload_format {

inline constexpr unsigned char header[3] = {'K', 'A', 'Y'};
inline constexpr std::size_t header_size = sizeof(header);

// Two zero bytes (no zstd frame begins with them), then the offset of the
// length field itself.
inline constexpr std::size_t trailer_size = 10;
inline constexpr std::size_t trailer_zero_bytes = 2;

// The frame the packer writes: magic, a frame header descriptor without
// content size, checksum or dictionary, and a window descriptor of exactly
// 2^27 bytes, the largest window the launcher's decoder accepts by default.
inline constexpr unsigned char frame_magic[4] = {0x28, 0xB5, 0x2F, 0xFD};
inline constexpr unsigned char frame_header_descriptor = 0x00;
inline constexpr unsigned char frame_window_descriptor = 0x88;
inline constexpr int frame_window_log = 27;
// The magic and the two descriptor bytes: the whole frame header, since the
// descriptor asks for no optional field.
inline constexpr std::size_t frame_header_size = sizeof(frame_magic) + 2;

// Names are at most 1023 code units; the launcher's name buffer holds 1024
// with the terminator.
inline constexpr std::size_t entry_name_capacity = 1024;
inline constexpr std::size_t size_field_bytes = 8;
inline constexpr char16_t name_separator = u'\\';

// The smallest attached data: header, an empty frame's bytes at least, trailer.
inline constexpr std::size_t minimum_attached_size = header_size + trailer_size;

}  // namespace payload_format
