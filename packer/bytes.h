// Little-endian fields in byte buffers, as the PE format and the resource
// structures lay them out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline std::uint16_t load_u16(const unsigned char* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

inline std::uint32_t load_u32(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(load_u16(bytes)) | (static_cast<std::uint32_t>(load_u16(bytes + 2)) << 16);
}

inline void store_u16(std::uint16_t value, unsigned char* bytes) {
    bytes[0] = static_cast<unsigned char>(value);
    bytes[1] = static_cast<unsigned char>(value >> 8);
}

inline void store_u32(std::uint32_t value, unsigned char* bytes) {
    store_u16(static_cast<std::uint16_t>(value), bytes);
    store_u16(static_cast<std::uint16_t>(value >> 16), bytes + 2);
}

inline void append_u16(std::vector<unsigned char>& bytes, std::uint16_t value) {
    bytes.resize(bytes.size() + 2);
    store_u16(value, bytes.data() + bytes.size() - 2);
}

inline void append_u32(std::vector<unsigned char>& bytes, std::uint32_t value) {
    bytes.resize(bytes.size() + 4);
    store_u32(value, bytes.data() + bytes.size() - 4);
}

// The smallest multiple of alignment that is not below value.
inline std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// Zero bytes up to the next multiple of alignment, a power of two.
inline void pad_to(std::vector<unsigned char>& bytes, std::size_t alignment) {
    bytes.resize((bytes.size() + alignment - 1) & ~(alignment - 1));
}
