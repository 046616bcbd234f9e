// The attached data and payload stream format, shared by the launcher and the
// packer. Plain C++ without any platform header, so both sides compile it.
//
// Attached data (L bytes): "KAY", the payload stream in one zstd frame or in
// two back to back, then two zero bytes, and L - 8 as a 64-bit
// little-endian value. Nothing else lies between the header and the
// trailer.
//
// The payload stream: entry records back to back, then a terminator. A
// record is its name (UTF-16LE code units, "\" between components, then one
// zero code unit), an 8-byte little-endian content size, and the content.
// The terminator is a lone zero code unit where the next name would begin;
// no byte follows it. The first record is the main module.
//
// In two frames the stream is cut between two records: the first frame
// holds the records up to the cut and ends where the last of them ends, the
// second holds the rest and the terminator. Decoded one after the other, as
// a streaming decoder goes on from one frame into the next, the two give the
// stream in one piece; decoded each on its own, on two cores at once, they
// give its two parts, and the launcher turns from the first part to the
// second where the first frame ends. Each part holds at least one record.
// Executables that earlier versions wrote end the first part with a
// terminator too; every reader still accepts that.
//
// Names are unique. Where a name comes twice anyway, a stream in one frame
// leaves the later record's file, as the launcher always replaced a file of
// the same name; a stream in two frames is damage, since the launcher
// writes the two parts' files in turns and could not tell which record came
// later.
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
// dictionary), and a window descriptor: exactly 2^27 bytes for a stream in
// one frame, the largest window the launcher's decoder accepts by default,
// and exactly 2^24 for each of two frames: a decoder writes everything it
// decodes through its window, and one of 16 MiB decodes a large part
// markedly faster than one of 64 MiB, for a payload a little larger where
// files repeat each other further apart. Readers accept any frame header
// that declares no dictionary and no larger window (read_frame_header). The
// checksum (the low 32 bits of the content's XXH64, after the last block)
// lets a reader tell a damaged frame from a good one even where the damage
// still decodes.
inline constexpr unsigned char frame_magic[4] = {0x28, 0xB5, 0x2F, 0xFD};
inline constexpr unsigned char frame_checksum_flag = 0x04;
inline constexpr unsigned char frame_header_descriptor = frame_checksum_flag;
// Executables packed before the checksum was written carry this descriptor;
// every reader still accepts them.
inline constexpr unsigned char frame_header_descriptor_without_checksum = 0x00;
inline constexpr unsigned char frame_window_descriptor = 0x88;
inline constexpr int frame_window_log = 27;
inline constexpr unsigned char part_window_descriptor = 0x70;
inline constexpr int part_window_log = 24;
inline constexpr std::size_t largest_part_count = 2;
// The header the packer writes: the magic and the two descriptor bytes,
// since its descriptor asks for no optional header field.
inline constexpr std::size_t frame_header_size = sizeof(frame_magic) + 2;
inline constexpr std::size_t frame_checksum_size = 4;

// Names are at most 1023 code units; the launcher's name buffer holds 1024
// with the terminator.
inline constexpr std::size_t entry_name_capacity = 1024;
inline constexpr std::size_t size_field_bytes = 8;
inline constexpr char16_t name_separator = u'\\';

// The smallest attached data: header, an empty frame's bytes at least, trailer.
inline constexpr std::size_t minimum_attached_size = header_size + trailer_size;

// ---- Fields -------------------------------------------------------------------

// The 8-byte little-endian size field of an entry record; also the trailer's
// length field.
inline void store_size_field(std::uint64_t size, unsigned char* field) {
    for (std::size_t index = 0; index < size_field_bytes; ++index) {
        field[index] = static_cast<unsigned char>(size >> (8 * index));
    }
}

inline std::uint64_t load_size_field(const unsigned char* field) {
    std::uint64_t size = 0;
    for (std::size_t index = size_field_bytes; index > 0; --index) {
        size = size << 8 | field[index - 1];
    }
    return size;
}

// Appends what precedes an entry record's content: the name's UTF-16LE code
// units, its zero code unit and the size field. Bytes is a sequence of
// bytes with push_back (std::vector<unsigned char>, std::string).
template <typename Bytes>
void append_record_head(Bytes& out, const char16_t* name, std::size_t name_length, std::uint64_t size) {
    using byte = typename Bytes::value_type;
    for (std::size_t index = 0; index < name_length; ++index) {
        out.push_back(static_cast<byte>(name[index] & 0xFF));
        out.push_back(static_cast<byte>(name[index] >> 8));
    }
    out.push_back(byte(0));
    out.push_back(byte(0));
    unsigned char field[size_field_bytes];
    store_size_field(size, field);
    for (unsigned char const value : field) {
        out.push_back(static_cast<byte>(value));
    }
}

// Appends the terminator: a lone zero code unit where a name would begin.
template <typename Bytes>
void append_terminator(Bytes& out) {
    using byte = typename Bytes::value_type;
    out.push_back(byte(0));
    out.push_back(byte(0));
}

// ---- The frame header and the trailer ------------------------------------------

// The window of each frame of a stream in parts parts (1 or 2), as a power
// of two and as the frame header's descriptor byte.
inline constexpr int window_log_for_parts(std::size_t parts) {
    return parts == 1 ? frame_window_log : part_window_log;
}
inline constexpr unsigned char window_descriptor_for_parts(std::size_t parts) {
    return parts == 1 ? frame_window_descriptor : part_window_descriptor;
}

// The largest window a frame may declare in attached data of frames frames:
// 2^27 for a single frame; 2^24 for each of two, which is what the
// launcher's decoder of each part keeps.
inline constexpr std::uint64_t largest_window(std::size_t frames) {
    return std::uint64_t{1} << window_log_for_parts(frames);
}

// The frame header the packer writes for each frame of a stream in parts
// parts.
inline void store_frame_header(unsigned char* bytes, std::size_t parts = 1) {
    for (std::size_t index = 0; index < sizeof(frame_magic); ++index) {
        bytes[index] = frame_magic[index];
    }
    bytes[sizeof(frame_magic)] = frame_header_descriptor;
    bytes[sizeof(frame_magic) + 1] = window_descriptor_for_parts(parts);
}

// Whether bytes, where a frame or the trailer may begin, begin a frame.
inline bool begins_frame(const unsigned char* bytes) {
    for (std::size_t index = 0; index < sizeof(frame_magic); ++index) {
        if (bytes[index] != frame_magic[index]) {
            return false;
        }
    }
    return true;
}

// What a frame header declares, as far as a reader needs it.
struct frame_header_fields {
    std::size_t size;      // of the whole header, the magic included
    bool checksum;         // four checksum bytes follow the last block
    std::uint64_t window;  // how far back the frame's matches may reach
};

// A frame header (RFC 8878, 3.1.1.1): the magic; the descriptor (bits 7-6
// the content size field's width, bit 5 single segment, bit 4 unused, bit 3
// reserved, bit 2 the checksum, bits 1-0 the dictionary id's width); the
// window descriptor unless the frame is a single segment; the dictionary
// id; the content size. A single segment's window is its content size.
inline constexpr std::size_t frame_descriptor_size = sizeof(frame_magic) + 1;
inline constexpr unsigned char frame_single_segment_flag = 0x20;
inline constexpr unsigned char frame_reserved_bit = 0x08;
inline constexpr unsigned char frame_dictionary_id_flag = 0x03;
inline constexpr std::size_t largest_content_size_field = 8;
// Without a dictionary id, which no reader accepts.
inline constexpr std::size_t largest_frame_header_size = frame_descriptor_size + 1 + largest_content_size_field;

// The width of the content size field that descriptor asks for: 0, 2, 4 or
// 8 bytes by its two top bits, but 1 for a single segment's 0.
inline constexpr std::size_t content_size_field_size(unsigned char descriptor) {
    const unsigned flag = descriptor >> 6;
    if (flag == 0) {
        return (descriptor & frame_single_segment_flag) != 0 ? 1 : 0;
    }
    return std::size_t{1} << flag;
}

// Reads the header of the frame that begins at frame and sets fields from
// it. read(offset, bytes, count) fills bytes and answers whether it could.
// False where no frame begins there, where the header is cut short, and for
// a header that no reader accepts: its reserved bit set, or a dictionary id
// (the launcher's decoder has none, and zstd writes the field only for a
// frame that needs one).
template <typename Read>
bool read_frame_header(Read read, std::uint64_t frame, frame_header_fields& fields) {
    unsigned char bytes[largest_frame_header_size];
    if (!read(frame, bytes, frame_descriptor_size) || !begins_frame(bytes)) {
        return false;
    }
    const unsigned char descriptor = bytes[sizeof(frame_magic)];
    if ((descriptor & (frame_reserved_bit | frame_dictionary_id_flag)) != 0) {
        return false;
    }
    const bool single_segment = (descriptor & frame_single_segment_flag) != 0;
    const std::size_t content_size_bytes = content_size_field_size(descriptor);
    fields.size = frame_descriptor_size + (single_segment ? 0 : 1) + content_size_bytes;
    fields.checksum = (descriptor & frame_checksum_flag) != 0;
    const unsigned char* const rest = bytes + frame_descriptor_size;
    if (!read(frame + frame_descriptor_size, bytes + frame_descriptor_size, fields.size - frame_descriptor_size)) {
        return false;
    }
    if (single_segment) {
        // A two-byte content size counts from 256.
        constexpr std::uint64_t two_byte_offset = 256;
        std::uint64_t content_size = 0;
        for (std::size_t index = content_size_bytes; index > 0; --index) {
            content_size = content_size << 8 | rest[index - 1];
        }
        fields.window = content_size + (content_size_bytes == 2 ? two_byte_offset : 0);
        return true;
    }
    // An exponent over a window of 1 KiB, and a mantissa in eighths of it.
    constexpr int smallest_window_log = 10;
    const int window_log = smallest_window_log + (rest[0] >> 3);
    const std::uint64_t base = std::uint64_t{1} << window_log;
    fields.window = base + (base >> 3) * (rest[0] & 7);
    return true;
}

// The trailer of attached data whose header and frame take `preceding`
// bytes: two zero bytes, then the offset of the length field itself.
inline void store_trailer(std::uint64_t preceding, unsigned char* trailer) {
    for (std::size_t index = 0; index < trailer_zero_bytes; ++index) {
        trailer[index] = 0;
    }
    store_size_field(preceding + trailer_zero_bytes, trailer + trailer_zero_bytes);
}

// Whether trailer, found `preceding` bytes after the header's first byte,
// closes that attached data.
inline bool is_trailer(const unsigned char* trailer, std::uint64_t preceding) {
    for (std::size_t index = 0; index < trailer_zero_bytes; ++index) {
        if (trailer[index] != 0) {
            return false;
        }
    }
    return load_size_field(trailer + trailer_zero_bytes) == preceding + trailer_zero_bytes;
}

// ---- The frame's blocks ----------------------------------------------------------

// Block headers of the zstd frame format (RFC 8878, 3.1.1.2): three bytes,
// little-endian, bit 0 the last-block flag, bits 1-2 the type, the rest the
// size. A run-length block carries one byte whatever its size says.
inline constexpr std::size_t block_header_size = 3;
inline constexpr std::uint32_t largest_block = 1 << 17;

struct frame_block {
    std::uint64_t begin;  // its header's first byte
    std::uint64_t end;    // one past its content
    bool last;
};

// Walks a frame's blocks from first_block (just after the frame header),
// calling on_block for each, and sets end to one past the last block: where
// the checksum, if any, begins. read(offset, bytes, count) fills bytes and
// answers whether it could. False for a block of the reserved type or larger
// than a block can be, or when read fails.
template <typename Read, typename OnBlock>
bool walk_frame_blocks(Read read, std::uint64_t first_block, std::uint64_t& end, OnBlock on_block) {
    constexpr unsigned type_run_length = 1;
    constexpr unsigned type_reserved = 3;
    std::uint64_t at = first_block;
    for (bool last = false; !last;) {
        unsigned char bytes[block_header_size];
        if (!read(at, bytes, block_header_size)) {
            return false;
        }
        const std::uint32_t header = bytes[0] | bytes[1] << 8 | static_cast<std::uint32_t>(bytes[2]) << 16;
        const unsigned type = (header >> 1) & 3;
        const std::uint32_t size = header >> 3;
        if (type == type_reserved || size > largest_block) {
            return false;
        }
        last = (header & 1) != 0;
        const std::uint64_t block_end = at + block_header_size + (type == type_run_length ? 1 : size);
        on_block(frame_block{at, block_end, last});
        at = block_end;
    }
    end = at;
    return true;
}

// Follows the frame that begins at frame through its header, its blocks
// and its checksum, if any, and sets end to one past its last byte and
// header to what its header declares. False as read_frame_header or
// walk_frame_blocks is false. Reads only the headers.
template <typename Read>
bool walk_frame(Read read, std::uint64_t frame, std::uint64_t& end, frame_header_fields& header) {
    if (!read_frame_header(read, frame, header) ||
        !walk_frame_blocks(read, frame + header.size, end, [](const frame_block&) {})) {
        return false;
    }
    if (header.checksum) {
        end += frame_checksum_size;
    }
    return true;
}

// ---- The layout ----------------------------------------------------------------

// What the bytes where a frame ends begin: the trailer, another frame, or
// anything else, which no reader accepts.
enum class frame_follower { trailer, frame, other };

// What follows the frame that ends at end, offsets counted from the
// header's first byte: the trailer when the ten bytes there close the
// attached data whose header lies at offset 0 (is_trailer). A reader that
// knows the attached data's length also sees that they are its last.
// Fewer than the trailer's bytes there are no trailer and hold no frame
// with a trailer after it either.
template <typename Read>
frame_follower what_follows_frame(Read read, std::uint64_t end) {
    unsigned char bytes[trailer_size];
    if (!read(end, bytes, trailer_size)) {
        return frame_follower::other;
    }
    if (is_trailer(bytes, end)) {
        return frame_follower::trailer;
    }
    return begins_frame(bytes) ? frame_follower::frame : frame_follower::other;
}

// Where the frames of attached data lie, offsets counted from the header's
// first byte.
struct payload_frames {
    std::size_t count;  // 1 or 2
    std::uint64_t begin[largest_part_count];
    std::uint64_t end[largest_part_count];  // one past each one's last byte
};

// Follows the frames of the attached data whose header lies at offset 0,
// reading only their headers: one frame whose window is at most 2^27, or
// two whose windows are at most 2^24 each, then the trailer. False for
// anything else: a frame that cannot be followed to its end, a third
// frame, bytes after the last frame that are no trailer, a larger window.
template <typename Read>
bool find_payload_frames(Read read, payload_frames& frames) {
    std::uint64_t largest_declared = 0;
    std::uint64_t at = header_size;
    for (frames.count = 0; frames.count < largest_part_count;) {
        frame_header_fields header{};
        std::uint64_t end = 0;
        if (!walk_frame(read, at, end, header)) {
            return false;
        }
        frames.begin[frames.count] = at;
        frames.end[frames.count] = end;
        ++frames.count;
        largest_declared = header.window > largest_declared ? header.window : largest_declared;
        const frame_follower next = what_follows_frame(read, end);
        if (next == frame_follower::trailer) {
            return largest_declared <= largest_window(frames.count);
        }
        if (next != frame_follower::frame) {
            return false;
        }
        at = end;
    }
    return false;
}

// Whether a part of the payload stream ends as every reader accepts it:
// part (0 or 1) ended at the terminator or, where its frame ended, without
// one (terminated), after entries records, and next follows its frame. The
// only frame ends at the terminator, whatever it holds. The first of two
// ends where its frame ends, after a whole record, with or without the
// terminator that earlier versions wrote there; the second of two ends at
// the terminator with only the trailer after it. Each of two holds a
// record at least.
inline bool part_end_accepted(std::size_t part, bool terminated, std::uint64_t entries, frame_follower next) {
    switch (next) {
    case frame_follower::trailer:
        return terminated && (part == 0 || entries > 0);
    case frame_follower::frame:
        return part == 0 && entries > 0;
    case frame_follower::other:
        break;
    }
    return false;
}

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

// ---- The launcher's fields ------------------------------------------------------

// Every launcher executable carries a section of its own, named
// fields_section_name, that the packer fills in, 8 bytes little-endian
// each: where the attached data lies (its address relative to the image
// base, then its length), where the build-time strings lie, and the
// content identifier. The strings are the company, product and version
// texts and the cache folder's template, UTF-16LE each with its
// terminator, one after the other; the packer puts them after the attached
// data. An empty template means a fresh folder for every run; any other
// makes the executable unpack once into the folder that the template and
// the identifier name (see the cache record below). The identifier is the
// XXH64 (seed 0) of the payload stream, so that it changes with any name,
// size or byte of the application, and only with them. The last field
// holds flags: fields_program_flag says that the main module is an
// executable that the launcher starts as a process of its own (the
// application of an existing program), not a DLL whose run_code it calls.
// The launcher only reads the fields; zeros, as in the stub the build
// links, mean no attached data, empty strings and a DLL main module.
inline constexpr char fields_section_name[] = ".onefile";
inline constexpr std::size_t fields_attached_address = 0;
inline constexpr std::size_t fields_attached_length = fields_attached_address + size_field_bytes;
inline constexpr std::size_t fields_strings_address = fields_attached_length + size_field_bytes;
inline constexpr std::size_t fields_content_identifier = fields_strings_address + size_field_bytes;
inline constexpr std::size_t fields_flags = fields_content_identifier + size_field_bytes;
inline constexpr std::size_t fields_size = fields_flags + size_field_bytes;
inline constexpr std::uint64_t fields_program_flag = 1;
// fields_run_folders_place_flag says that the template in the strings
// names the folder that holds the per-run folders, not a cache folder.
inline constexpr std::uint64_t fields_run_folders_place_flag = 2;

// ---- The splash image -------------------------------------------------------------

// An executable packed with a splash image carries it among its resources
// as a bitmap (type 2), id 1, language neutral: a device-independent bitmap
// as CreateDIBSection takes it and UpdateLayeredWindow blends it, so that
// the launcher shows it without a decoder of its own. A BITMAPINFOHEADER
// (splash_header_size bytes: that size, the width and the height, both from
// 1 to splash_largest_side and the height positive, so the rows go bottom
// up; one plane, 32 bits per pixel, no compression, the pixels' byte
// count; the rest zero), then the pixels, 4 bytes each: blue, green, red
// and alpha, the colours premultiplied by alpha. Every field is
// little-endian. The image goes into every executable uncompressed: 1024
// pixels each way at most keeps it within 4 MiB, and a splash is a small
// picture; a larger one would not show whole on many screens.
inline constexpr std::uint32_t splash_resource_type = 2;
inline constexpr std::uint16_t splash_resource_id = 1;
inline constexpr std::size_t splash_header_size = 40;
inline constexpr std::uint32_t splash_largest_side = 1024;
inline constexpr std::size_t splash_pixel_size = 4;
inline constexpr std::size_t splash_width_field = 4;
inline constexpr std::size_t splash_height_field = 8;
inline constexpr std::size_t splash_planes_field = 12;
inline constexpr std::size_t splash_bits_field = 14;
inline constexpr std::size_t splash_compression_field = 16;
inline constexpr std::size_t splash_image_size_field = 20;
inline constexpr unsigned splash_bits_per_pixel = 32;

// The little-endian value of count bytes at bytes.
inline std::uint32_t load_splash_field(const unsigned char* bytes, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t index = count; index-- > 0;) {
        value = value << 8 | bytes[index];
    }
    return value;
}

// Appends the header of a splash image of width by height pixels, both
// from 1 to splash_largest_side.
template <typename Bytes>
void append_splash_header(Bytes& out, std::uint32_t width, std::uint32_t height) {
    unsigned char header[splash_header_size] = {};
    const auto store = [&header](std::size_t at, std::uint32_t value, std::size_t count) {
        for (std::size_t index = 0; index < count; ++index) {
            header[at + index] = static_cast<unsigned char>(value >> (8 * index));
        }
    };
    store(0, splash_header_size, 4);
    store(splash_width_field, width, 4);
    store(splash_height_field, height, 4);
    store(splash_planes_field, 1, 2);
    store(splash_bits_field, splash_bits_per_pixel, 2);
    store(splash_image_size_field, width * height * splash_pixel_size, 4);
    out.insert(out.end(), header, header + splash_header_size);
}

// True when the length bytes at bytes are a splash image as laid out above,
// header and pixels exactly; width and height are then its size. False for
// anything else, which nothing shows.
inline bool read_splash_header(const unsigned char* bytes, std::uint64_t length, std::uint32_t& width,
                               std::uint32_t& height) {
    if (length < splash_header_size) {
        return false;
    }
    width = load_splash_field(bytes + splash_width_field, 4);
    height = load_splash_field(bytes + splash_height_field, 4);
    return load_splash_field(bytes, 4) == splash_header_size && width >= 1 && width <= splash_largest_side &&
           height >= 1 && height <= splash_largest_side && load_splash_field(bytes + splash_planes_field, 2) == 1 &&
           load_splash_field(bytes + splash_bits_field, 2) == splash_bits_per_pixel &&
           load_splash_field(bytes + splash_compression_field, 4) == 0 &&
           length == splash_header_size + std::uint64_t{width} * height * splash_pixel_size;
}

// ---- The cache folder ------------------------------------------------------------

// The folder of an executable in cache mode is its template expanded, then
// the identifier as sixteen lower-case hexadecimal digits.
inline constexpr std::size_t identifier_digits = 16;

// Writes the identifier's digits, most significant first, into digits
// (identifier_digits units, no terminator).
template <typename Unit>
void store_identifier_digits(std::uint64_t identifier, Unit* digits) {
    constexpr char hexadecimal[] = "0123456789abcdef";
    for (std::size_t index = 0; index < identifier_digits; ++index) {
        digits[index] = Unit(hexadecimal[(identifier >> (4 * (identifier_digits - 1 - index))) & 0xF]);
    }
}

// A complete cache folder holds, beside the application's files, the cache
// record under this name, written after every file: the record magic, the
// identifier (8 bytes little-endian), then for every entry its name and
// size as an entry record's head has them (append_record_head, no
// content), then the terminator. The packer refuses an application file of
// this name at the top of a tree packed for cache mode.
inline constexpr char16_t cache_record_name[] = u".onefile-complete";
inline constexpr unsigned char cache_record_magic[8] = {'o', 'n', 'e', 'f', 'i', 'l', 'e', 'C'};
inline constexpr std::size_t cache_record_head_size = sizeof(cache_record_magic) + size_field_bytes;

// Appends the record's magic and identifier.
template <typename Bytes>
void append_cache_record_head(Bytes& out, std::uint64_t identifier) {
    using byte = typename Bytes::value_type;
    for (unsigned char const value : cache_record_magic) {
        out.push_back(static_cast<byte>(value));
    }
    unsigned char field[size_field_bytes];
    store_size_field(identifier, field);
    for (unsigned char const value : field) {
        out.push_back(static_cast<byte>(value));
    }
}

// Whether the first length bytes of a record begin it for identifier: the
// magic, then the identifier.
inline bool cache_record_head_names(const unsigned char* bytes, std::uint64_t length, std::uint64_t identifier) {
    if (length < cache_record_head_size) {
        return false;
    }
    for (std::size_t index = 0; index < sizeof(cache_record_magic); ++index) {
        if (bytes[index] != cache_record_magic[index]) {
            return false;
        }
    }
    return load_size_field(bytes + sizeof(cache_record_magic)) == identifier;
}

// Walks a cache record of length bytes, calling on_entry(name, units, size)
// for each entry: name points at its units' UTF-16LE bytes (units code
// units, fewer than entry_name_capacity, without the zero unit), size is
// its recorded size. on_entry returns whether to go on. True when the
// record is the folder's for identifier, every on_entry went on, and the
// terminator ends the record exactly; false for anything else, a record cut
// short or with bytes after its terminator among them.
template <typename OnEntry>
bool walk_cache_record(const unsigned char* bytes, std::uint64_t length, std::uint64_t identifier, OnEntry on_entry) {
    if (!cache_record_head_names(bytes, length, identifier)) {
        return false;
    }
    std::uint64_t at = cache_record_head_size;
    for (;;) {
        const unsigned char* const name = bytes + at;
        std::size_t units = 0;
        for (;; ++units) {
            if (length - at < 2 * (units + 1) || units >= entry_name_capacity) {
                return false;
            }
            if (name[2 * units] == 0 && name[2 * units + 1] == 0) {
                break;
            }
        }
        at += 2 * (units + 1);
        if (units == 0) {
            return at == length;
        }
        if (length - at < size_field_bytes || !on_entry(name, units, load_size_field(bytes + at))) {
            return false;
        }
        at += size_field_bytes;
    }
}

}  // namespace payload_format
