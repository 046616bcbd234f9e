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

// The frame the packer writes: magic, a frame header descriptor that asks for
// a content checksum and no other optional field (no content size, no
// dictionary), and a window descriptor of exactly 2^27 bytes, the largest
// window the launcher's decoder accepts by default. The checksum (the low 32
// bits of the content's XXH64, after the last block) lets a reader tell a
// damaged frame from a good one even where the damage still decodes.
inline constexpr unsigned char frame_magic[4] = {0x28, 0xB5, 0x2F, 0xFD};
inline constexpr unsigned char frame_checksum_flag = 0x04;
inline constexpr unsigned char frame_header_descriptor = frame_checksum_flag;
// Executables packed before the checksum was written carry this descriptor;
// every reader still accepts them.
inline constexpr unsigned char frame_header_descriptor_without_checksum = 0x00;
inline constexpr unsigned char frame_window_descriptor = 0x88;
inline constexpr int frame_window_log = 27;
// The magic and the two descriptor bytes: the whole frame header, since the
// descriptor asks for no optional header field.
inline constexpr std::size_t frame_header_size = sizeof(frame_magic) + 2;
inline constexpr std::size_t frame_checksum_size = 4;

// Names are at most 1023 code units; the launcher's name buffer holds 1024
// with the terminator.
inline constexpr std::size_t entry_name_capacity = 1024;
inline constexpr std::size_t size_field_bytes = 8;
inline constexpr char16_t name_separator = u'\\';

// The smallest attached data: header, an empty frame's bytes at least, trailer.
inline constexpr std::size_t minimum_attached_size = header_size + trailer_size;

// True when an entry name can only ever name a path below the directory it
// is unpacked into: it is not empty, no component is empty or made of dots
// and blanks alone (which Windows may read as "." or ".."), and it holds no
// "/" and no ":" (a drive, or an alternate data stream). The packer never
// writes any other name; a damaged or hand-made executable might.
template <typename Unit>
constexpr bool entry_name_stays_below(const Unit* name) {
    bool only_dots_and_blanks = true;
    for (const Unit* at = name;; ++at) {
        const Unit unit = *at;
        if (unit == Unit(0) || unit == Unit(name_separator)) {
            // Also refuses an empty component, which has nothing but them.
            if (only_dots_and_blanks) {
                return false;
            }
            if (unit == Unit(0)) {
                return true;
            }
            only_dots_and_blanks = true;
        } else if (unit == Unit('/') || unit == Unit(':')) {
            return false;
        } else if (unit != Unit('.') && unit != Unit(' ')) {
            only_dots_and_blanks = false;
        }
    }
}

}  // namespace payload_format
