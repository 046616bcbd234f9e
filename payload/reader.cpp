// The payload stream reader: hands out exact byte counts of the decompressed
// payload stream, decompressing into one fixed buffer only when it runs dry,
// or, once the unpacking has handed the decoding to threads of its own,
// taking the chunks those threads decoded ahead. A stream that may be in two
// parts has a reader state for each; payload_reader is the one being read.
#include <cstdlib>
#include <cstring>
#include <utility>

#include "decode_ahead.h"
#include "diagnostics/diagnostics.h"
#include "pathspec/pathspec.h"
#include "parts.h"
#include "payload.h"
#include "payload_hooks.h"

payload_reader_state payload_reader;

namespace {

// The part not being read, while the stream is in two.
payload_reader_state other_part;
std::size_t part_count = 1;
std::size_t reading = 0;  // the part payload_reader reads
// Set once the unpacking reads by parts: from then on each part's decoder
// stops where its frame ends, since what follows belongs to the other part
// or is damage. Before, as in child mode, the reader decodes on into
// whatever frame follows, as any streaming decoder does.
bool reading_by_parts = false;
// Whether the second part's frame was found (more) while it is decoded on
// demand, as locate_second_frame tells.
part_end second_part_located = part_end::more;

// Reads count bytes of the attached data at offset into bytes, unless they
// lie beyond its end.
bool read_attached(std::uint64_t offset, unsigned char* bytes, std::size_t count) {
    if (offset > attached.length || count > attached.length - offset) {
        return false;
    }
    std::memcpy(bytes, attached.data + offset, count);
    return true;
}

// The first frame's window, from a header that a reader accepts and that
// declares no larger window than a single frame may; ends the run with the
// decode message otherwise.
std::uint64_t first_frame_window() {
    payload_format::frame_header_fields header{};
    if (!payload_format::read_frame_header(read_attached, payload_format::header_size, header) ||
        header.window > payload_format::largest_window(1)) {
        exit_with_message(message_decode_failed);
    }
    return header.window;
}

// Readies the second part's reader, with both decoders held to a part's
// window. Where the second frame begins, or whether there is one, is found
// later, by the one that decodes it (locate_second_frame).
void ready_second_part() {
    void* const output_buffer = std::malloc(payload_output_capacity);
    if (output_buffer == nullptr) exit_with_message(message_no_memory);
    ZSTD_DCtx* const decoder = ZSTD_createDCtx();
    if (decoder == nullptr) exit_with_message(message_no_memory);
    // A window log the library supports, set before either decoder starts:
    // these calls do not fail.
    ZSTD_DCtx_setParameter(payload_reader.decoder, ZSTD_d_windowLogMax, payload_format::part_window_log);
    ZSTD_DCtx_setParameter(decoder, ZSTD_d_windowLogMax, payload_format::part_window_log);
    other_part.decoder = decoder;
    other_part.input = {nullptr, 0, 0};
    other_part.output = {output_buffer, 0, 0};
    other_part.frame_ended = false;
    part_count = 2;
}

// Where the part's decoder has got to in the attached data.
std::uint64_t input_offset(const ZSTD_inBuffer& input) {
    return static_cast<std::uint64_t>(static_cast<const unsigned char*>(input.src) - attached.data) + input.pos;
}

}  // namespace

part_end frame_followed_by(std::uint64_t end) {
    const payload_format::frame_follower next = payload_format::what_follows_frame(read_attached, end);
    if (next == payload_format::frame_follower::trailer) {
        return part_end::before_trailer;
    }
    return next == payload_format::frame_follower::frame ? part_end::before_frame : part_end::damaged;
}

part_end locate_second_frame(ZSTD_inBuffer& input) {
    std::uint64_t end = 0;
    payload_format::frame_header_fields header{};
    if (!payload_format::walk_frame(read_attached, payload_format::header_size, end, header)) {
        return part_end::damaged;
    }
    const part_end follower = frame_followed_by(end);
    if (follower == part_end::before_trailer) {
        return part_end::absent;
    }
    if (follower != part_end::before_frame || !payload_format::read_frame_header(read_attached, end, header) ||
        header.window > payload_format::largest_window(payload_format::largest_part_count)) {
        return part_end::damaged;
    }
    input = {attached.data + end, attached.length - end, 0};
    return part_end::more;
}

bool payload_in_two_frames() {
    ZSTD_inBuffer second = {nullptr, 0, 0};
    return locate_second_frame(second) == part_end::more;
}

std::size_t payload_part_count() {
    return part_count;
}

void read_from_part(std::size_t part) {
    if (part != reading) {
        std::swap(payload_reader, other_part);
        reading = part;
    }
}

bool payload_part_ready(std::size_t part) {
    const payload_reader_state& state = part == reading ? payload_reader : other_part;
    return state.output.pos < state.output.size || !decoding_ahead(part) || decoded_chunk_ready(part);
}

void open_payload_reader() {
    void* const output_buffer = std::malloc(payload_output_capacity);
    if (output_buffer == nullptr) exit_with_message(message_no_memory);
    ZSTD_DCtx* const decoder = ZSTD_createDCtx();
    if (decoder == nullptr) exit_with_message(message_no_memory);

    payload_reader.decoder = decoder;
    // The input runs to the last byte of the attached data, trailer included:
    // the decoder stops at the frame's end, so input is left over for intact
    // data, and a request beyond the payload stream meets the trailer, which
    // no frame begins with.
    payload_reader.input = {attached.data + payload_format::header_size,
                            attached.length - payload_format::header_size, 0};
    payload_reader.output = {output_buffer, 0, 0};
    payload_reader.frame_ended = false;
}

// Makes one decompression call into the whole output buffer, which then holds
// what the call produced, none of it handed out yet. Returns whether the call
// filled the buffer: the decoder may then hold more decoded bytes even though
// it has consumed all its input.
static bool refill_output() {
    payload_reader.output.size = payload_output_capacity;
    payload_reader.output.pos = 0;
    // The stream's end is known from its terminator record, never from the
    // decoder's size hint; where a frame ends matters only once the
    // unpacking reads by parts, each of which ends with its frame.
    std::size_t const result = ZSTD_decompressStream(payload_reader.decoder, &payload_reader.output,
                                                     &payload_reader.input);
    if (ZSTD_isError(result)) exit_with_message(message_decode_failed);
    payload_reader.frame_ended = result == 0;
    bool const filled = payload_reader.output.pos == payload_output_capacity;
    payload_reader.output.size = payload_reader.output.pos;
    payload_reader.output.pos = 0;
    return filled;
}

void read_payload(void* buffer, std::uint64_t count) {
    auto* destination = static_cast<unsigned char*>(buffer);
    bool filled = false;
    while (count > 0) {
        std::size_t const available = payload_reader.output.size - payload_reader.output.pos;
        if (available > 0) {
            std::size_t const copied = count < available ? static_cast<std::size_t>(count) : available;
            std::memcpy(destination, static_cast<unsigned char*>(payload_reader.output.dst) + payload_reader.output.pos,
                        copied);
            payload_reader.output.pos += copied;
            destination += copied;
            count -= copied;
            continue;
        }
        if (decoding_ahead(reading)) {
            if (!take_decoded_chunk(reading)) exit_with_message(message_decode_failed);
            continue;
        }
        // A part ends with its frame: what follows is the other part's, or
        // damage, and a record never runs on into it.
        if (reading_by_parts && payload_reader.frame_ended) exit_with_message(message_decode_failed);
        // A call that produced nothing leaves nothing available; calling again
        // is right while input remains or the last call left decoded bytes
        // behind in the decoder.
        bool const more_to_decode = payload_reader.input.pos < payload_reader.input.size || filled;
        if (!more_to_decode) exit_with_message(message_decode_failed);
        filled = refill_output();
    }
}

std::size_t read_payload_in_place(const unsigned char*& bytes, std::uint64_t most) {
    if (payload_reader.output.pos == payload_reader.output.size) {
        // Taking one byte makes the output show the next decoded bytes; the
        // byte stays where it is, so it is handed out again below.
        unsigned char first = 0;
        read_payload(&first, 1);
        --payload_reader.output.pos;
    }
    const std::size_t available = payload_reader.output.size - payload_reader.output.pos;
    const std::size_t count = most < available ? static_cast<std::size_t>(most) : available;
    bytes = static_cast<const unsigned char*>(payload_reader.output.dst) + payload_reader.output.pos;
    payload_reader.output.pos += count;
    return count;
}

void read_entry_name(wchar_t (&name)[payload_format::entry_name_capacity]) {
    name[0] = L'\0';
    for (;;) {
        unsigned char bytes[2];
        read_payload(bytes, sizeof(bytes));
        auto const unit = static_cast<wchar_t>(bytes[0] | bytes[1] << 8);
        if (unit == L'\0') return;
        if (!append_char(name, payload_format::entry_name_capacity, unit)) exit_with_message(message_decode_failed);
    }
}

part_end payload_part_end() {
    part_end end = part_end::more;
    for (bool filled = false; end == part_end::more && payload_reader.output.pos == payload_reader.output.size;) {
        if (decoding_ahead(reading)) {
            if (!take_decoded_chunk(reading)) end = decoded_to_part_end(reading);
        } else if (reading > 0 && second_part_located != part_end::more) {
            end = second_part_located;
        } else if (payload_reader.frame_ended) {
            end = frame_followed_by(input_offset(payload_reader.input));
        } else {
            bool const more_to_decode = payload_reader.input.pos < payload_reader.input.size || filled;
            if (!more_to_decode) exit_with_message(message_decode_failed);
            filled = refill_output();
        }
    }
    // A frame wider than a part's window is the only one.
    if (end == part_end::damaged || (end == part_end::before_frame && part_count == 1)) {
        exit_with_message(message_decode_failed);
    }
    return end;
}

part_end verify_payload_end() {
    const part_end end = payload_part_end();
    if (end == part_end::more) exit_with_message(message_decode_failed);
    return end;
}

void hand_decoding_to_thread() {
    // Only a first frame within a part's window may have a second after it;
    // whether it has, the second part's decoding finds out.
    if (first_frame_window() <= payload_format::largest_window(payload_format::largest_part_count)) {
        ready_second_part();
    }
    reading_by_parts = true;
    for (std::size_t part = 0; part < part_count; ++part) {
        read_from_part(part);
        void* const output_buffer = payload_reader.output.dst;
        start_decoding_ahead(part, part_count, payload_reader.decoder, payload_reader.input);
        if (decoding_ahead(part)) {
            // The thread's chunks take the place of the buffer, which holds
            // nothing yet: the unpacking hands the decoding over before its
            // first read.
            std::free(output_buffer);
            payload_reader.output = {nullptr, 0, 0};
        } else if (part > 0) {
            second_part_located = locate_second_frame(payload_reader.input);
        }
    }
    read_from_part(0);
}

void close_payload_reader() {
    for (std::size_t part = 0; part < part_count; ++part) {
        read_from_part(part);
        if (decoding_ahead(part)) {
            stop_decoding_ahead(part);
            // The output showed a chunk, which went with the thread.
            payload_reader.output.dst = nullptr;
        }
        // The result reports errors only for decoders placed in caller memory.
        ZSTD_freeDCtx(payload_reader.decoder);
        std::free(payload_reader.output.dst);
        payload_reader = {};
    }
    read_from_part(0);
    other_part = {};
    part_count = 1;
    reading_by_parts = false;
    second_part_located = part_end::more;
}
