/*
 * Locates the frames of the attached data from their headers, without decompressing anything. The
 * payload_format parsers read through one bounds-checked callback, starting right after the
 * attached header. Whatever follows a frame's end is sorted into a part_end value, both after
 * decoding and when looking for a second frame.
 */
#include "attached_frames.h"

#include <cstring>

#include "diagnostics/diagnostics.h"

namespace {

// Reads count bytes of the attached data at offset into bytes, unless they
// lie beyond its end.
bool read_attached(std::uint64_t offset, unsigned char* bytes, std::size_t count) {
    // Testing offset first keeps the subtraction from wrapping: with length 100, offset 90 and
    // count 20, 20 > 10 refuses the read.
    if (offset > attached.length || count > attached.length - offset) {
        return false;
    }
    std::memcpy(bytes, attached.data + offset, count);
    return true;
}

// What follows a frame that ends at end, an offset in the attached data.
part_end what_follows_frame_end(std::uint64_t end) {
    const payload_format::frame_follower next = payload_format::what_follows_frame(read_attached, end);
    if (next == payload_format::frame_follower::trailer) {
        return part_end::before_trailer;
    }
    return next == payload_format::frame_follower::frame ? part_end::before_frame : part_end::damaged;
}

}  // namespace

std::uint64_t first_frame_window() {
    payload_format::frame_header_fields header{};
    if (!payload_format::read_frame_header(read_attached, payload_format::header_size, header) ||
        header.window > payload_format::largest_window(1)) {
        exit_with_message(message_decode_failed);
    }
    return header.window;
}

part_end frame_followed_by(const ZSTD_inBuffer& input) {
    // The view may start anywhere in the attached data: one starting at offset 1000 with pos 200
    // ends at 1200.
    return what_follows_frame_end(
        static_cast<std::uint64_t>(static_cast<const unsigned char*>(input.src) - attached.data) + input.pos);
}

part_end locate_second_frame(ZSTD_inBuffer& input) {
    std::uint64_t end = 0;
    payload_format::frame_header_fields header{};
    if (!payload_format::walk_frame(read_attached, payload_format::header_size, end, header)) {
        return part_end::damaged;
    }
    const part_end follower = what_follows_frame_end(end);
    if (follower == part_end::before_trailer) {
        return part_end::absent;
    }
    // From here header holds the second frame's fields, no longer the first's.
    if (follower != part_end::before_frame || !payload_format::read_frame_header(read_attached, end, header) ||
        header.window > payload_format::largest_window(payload_format::largest_part_count)) {
        return part_end::damaged;
    }
    input = {attached.data + end, attached.length - end, 0};
    return part_end::more;
}

// Damaged data gives false, just as a single frame does.
bool payload_in_two_frames() {
    ZSTD_inBuffer second = {nullptr, 0, 0};
    return locate_second_frame(second) == part_end::more;
}
