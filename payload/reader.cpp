// The payload stream reader: hands out exact byte counts of the decompressed
// payload stream, decompressing into one fixed buffer only when it runs dry,
// or, once the unpacking has handed the decoding to threads of its own,
// taking the chunks those threads decoded ahead. A stream that may be in two
// parts has a reader state for each; reading points at the one being read.
#include <cstdlib>
#include <cstring>

#include <zstd.h>

#include "attached_frames.h"
#include "decode_ahead.h"
#include "diagnostics/diagnostics.h"
#include "pathspec/pathspec.h"
#include "parts.h"
#include "payload.h"

namespace {

// One part's reader state. Between requests, output.size is the number of
// decoded bytes that output.dst holds (the on-demand buffer, or the chunk
// taken last from the part's decoding thread) and output.pos the number
// already handed out; input.pos counts the bytes of the attached data that
// the decoder has consumed since input.src. frame_ended is set once the
// decoder has reached the end of the frame (and verified its checksum, when
// it carries one). All zero while the reader is closed, and the second
// part's while the stream is read as one.
struct part_reader {
    ZSTD_DCtx* decoder;
    ZSTD_inBuffer input;
    ZSTD_outBuffer output;
    bool frame_ended;
};

part_reader part_readers[payload_format::largest_part_count];
std::size_t part_count = 1;
// The part being read and its state, part_readers[reading_part], which the
// requests go through, so that turning to the other part moves nothing.
std::size_t reading_part = 0;
part_reader* reading = &part_readers[0];
// Set once the unpacking reads by parts: from then on each part's decoder
// stops where its frame ends, since what follows belongs to the other part
// or is damage. Before, as in child mode, the reader decodes on into
// whatever frame follows, as any streaming decoder does.
bool reading_by_parts = false;
// Whether the second part's frame was found (more) while it is decoded on
// demand, as locate_second_frame tells.
part_end second_part_located = part_end::more;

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
    ZSTD_DCtx_setParameter(part_readers[0].decoder, ZSTD_d_windowLogMax, payload_format::part_window_log);
    ZSTD_DCtx_setParameter(decoder, ZSTD_d_windowLogMax, payload_format::part_window_log);
    part_readers[1] = {decoder, {nullptr, 0, 0}, {output_buffer, 0, 0}, false};
    part_count = 2;
}

}  // namespace

std::size_t payload_part_count() {
    return part_count;
}

void read_from_part(std::size_t part) {
    reading_part = part;
    reading = &part_readers[part];
}

bool payload_part_ready(std::size_t part) {
    const part_reader& state = part_readers[part];
    return state.output.pos < state.output.size || !decoding_ahead(part) || decoded_chunk_ready(part);
}

void open_payload_reader() {
    void* const output_buffer = std::malloc(payload_output_capacity);
    if (output_buffer == nullptr) exit_with_message(message_no_memory);
    ZSTD_DCtx* const decoder = ZSTD_createDCtx();
    if (decoder == nullptr) exit_with_message(message_no_memory);

    // The input runs to the last byte of the attached data, trailer included:
    // the decoder stops at the frame's end, so input is left over for intact
    // data, and a request beyond the payload stream meets the trailer, which
    // no frame begins with.
    part_readers[0] = {decoder,
                       {attached.data + payload_format::header_size, attached.length - payload_format::header_size, 0},
                       {output_buffer, 0, 0},
                       false};
}

// Makes one decompression call into the part's whole output buffer, which
// then holds what the call produced, none of it handed out yet. Returns
// whether the call filled the buffer: the decoder may then hold more decoded
// bytes even though it has consumed all its input.
static bool refill_output(part_reader& state) {
    state.output.size = payload_output_capacity;
    state.output.pos = 0;
    // The stream's end is known from its terminator record, never from the
    // decoder's size hint; where a frame ends matters only once the
    // unpacking reads by parts, each of which ends with its frame.
    std::size_t const result = ZSTD_decompressStream(state.decoder, &state.output, &state.input);
    if (ZSTD_isError(result)) exit_with_message(message_decode_failed);
    state.frame_ended = result == 0;
    bool const filled = state.output.pos == payload_output_capacity;
    state.output.size = state.output.pos;
    state.output.pos = 0;
    return filled;
}

// Makes the part's output show the next chunk its decoding thread decoded;
// false when none will come.
static bool take_next_chunk(std::size_t part) {
    const decoded_chunk chunk = take_decoded_chunk(part);
    part_readers[part].output = {chunk.bytes, chunk.size, 0};
    return chunk.size > 0;
}

void read_payload(void* buffer, std::uint64_t count) {
    part_reader& state = *reading;
    auto* destination = static_cast<unsigned char*>(buffer);
    bool filled = false;
    while (count > 0) {
        std::size_t const available = state.output.size - state.output.pos;
        if (available > 0) {
            std::size_t const copied = count < available ? static_cast<std::size_t>(count) : available;
            std::memcpy(destination, static_cast<unsigned char*>(state.output.dst) + state.output.pos, copied);
            state.output.pos += copied;
            destination += copied;
            count -= copied;
            continue;
        }
        if (decoding_ahead(reading_part)) {
            if (!take_next_chunk(reading_part)) exit_with_message(message_decode_failed);
            continue;
        }
        // A part ends with its frame: what follows is the other part's, or
        // damage, and a record never runs on into it.
        if (reading_by_parts && state.frame_ended) exit_with_message(message_decode_failed);
        // A call that produced nothing leaves nothing available; calling again
        // is right while input remains or the last call left decoded bytes
        // behind in the decoder.
        bool const more_to_decode = state.input.pos < state.input.size || filled;
        if (!more_to_decode) exit_with_message(message_decode_failed);
        filled = refill_output(state);
    }
}

std::size_t read_payload_in_place(const unsigned char*& bytes, std::uint64_t most) {
    ZSTD_outBuffer& output = reading->output;
    if (output.pos == output.size) {
        // Taking one byte makes the output show the next decoded bytes; the
        // byte stays where it is, so it is handed out again below.
        unsigned char first = 0;
        read_payload(&first, 1);
        --output.pos;
    }
    const std::size_t available = output.size - output.pos;
    const std::size_t count = most < available ? static_cast<std::size_t>(most) : available;
    bytes = static_cast<const unsigned char*>(output.dst) + output.pos;
    output.pos += count;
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
    part_reader& state = *reading;
    part_end end = part_end::more;
    for (bool filled = false; end == part_end::more && state.output.pos == state.output.size;) {
        if (decoding_ahead(reading_part)) {
            if (!take_next_chunk(reading_part)) end = decoded_to_part_end(reading_part);
        } else if (reading_part > 0 && second_part_located != part_end::more) {
            end = second_part_located;
        } else if (state.frame_ended) {
            end = frame_followed_by(state.input);
        } else {
            bool const more_to_decode = state.input.pos < state.input.size || filled;
            if (!more_to_decode) exit_with_message(message_decode_failed);
            filled = refill_output(state);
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
        part_reader& state = part_readers[part];
        start_decoding_ahead(part, part_count, state.decoder, state.input);
        if (decoding_ahead(part)) {
            // The thread's chunks take the place of the buffer, which holds
            // nothing yet: the unpacking hands the decoding over before its
            // first read.
            std::free(state.output.dst);
            state.output = {nullptr, 0, 0};
        } else if (part > 0) {
            second_part_located = locate_second_frame(state.input);
        }
    }
}

void close_payload_reader() {
    for (std::size_t part = 0; part < part_count; ++part) {
        part_reader& state = part_readers[part];
        if (decoding_ahead(part)) {
            stop_decoding_ahead(part);
            // The output showed a chunk, which went with the thread.
            state.output.dst = nullptr;
        }
        // The result reports errors only for decoders placed in caller memory.
        ZSTD_freeDCtx(state.decoder);
        std::free(state.output.dst);
        state = {};
    }
    read_from_part(0);
    part_count = 1;
    reading_by_parts = false;
    second_part_located = part_end::more;
}
