// The payload stream reader: hands out exact byte counts of the decompressed
// payload stream, decompressing into one fixed buffer only when it runs dry,
// or, once the unpacking has handed the decoding to threads of its own,
// taking the chunks those threads decoded ahead. A stream in two parts has
// a reader state for each; payload_reader is the one being read.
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

// Reads count bytes of the attached data at offset into bytes, unless they
// lie beyond its end.
bool read_attached(std::uint64_t offset, unsigned char* bytes, std::size_t count) {
    if (offset > attached.length || count > attached.length - offset) {
        return false;
    }
    std::memcpy(bytes, attached.data + offset, count);
    return true;
}

// A first frame that declares a part's window is the first of two: then
// readies the second part's reader, with both decoders held to a part's
// window. Where the second frame begins is found later, by the one that
// decodes it (locate_second_frame).
void ready_second_part() {
    unsigned char frame_header[payload_format::frame_header_size];
    bool checksum = false;
    int window_log = 0;
    if (!read_attached(payload_format::header_size, frame_header, sizeof frame_header) ||
        !payload_format::read_frame_header(frame_header, checksum, window_log) ||
        window_log != payload_format::part_window_log) {
        return;
    }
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

}  // namespace

void locate_second_frame(ZSTD_inBuffer& input) {
    std::uint64_t end = 0;
    int window_log = 0;
    unsigned char next[sizeof(payload_format::frame_magic)];
    if (payload_format::walk_frame(read_attached, payload_format::header_size, end, window_log) &&
        read_attached(end, next, sizeof next) && payload_format::begins_frame(next)) {
        input = {attached.data + end, attached.length - end, 0};
    }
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
    // Only errors matter here: the stream's end is known from its terminator
    // record, never from the decoder's size hint or end-of-frame result.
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

void verify_payload_end() {
    if (payload_reader.output.pos != payload_reader.output.size) {
        exit_with_message(message_decode_failed);
    }
    if (decoding_ahead(reading)) {
        if (!decoded_to_frame_end(reading)) exit_with_message(message_decode_failed);
        return;
    }
    // Another call after the frame's end would read the trailer as the
    // start of a second frame.
    while (!payload_reader.frame_ended) {
        std::size_t const consumed = payload_reader.input.pos;
        payload_reader.output.size = payload_output_capacity;
        payload_reader.output.pos = 0;
        // Zero once the frame is complete and its checksum matched.
        std::size_t const result = ZSTD_decompressStream(payload_reader.decoder, &payload_reader.output,
                                                         &payload_reader.input);
        bool const produced = payload_reader.output.pos > 0;
        payload_reader.output.size = 0;
        payload_reader.output.pos = 0;
        // Neither input taken nor output given: the frame never ends.
        if (ZSTD_isError(result) || produced || (result != 0 && payload_reader.input.pos == consumed)) {
            exit_with_message(message_decode_failed);
        }
        payload_reader.frame_ended = result == 0;
    }
}

void hand_decoding_to_thread() {
    ready_second_part();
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
            locate_second_frame(payload_reader.input);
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
}
