// The payload stream reader: hands out exact byte counts of the decompressed
// payload stream, decompressing into one fixed buffer only when it runs dry,
// or, once the unpacking has handed the decoding to a thread of its own,
// taking the chunks that thread decoded ahead.
#include <cstdlib>
#include <cstring>

#include "decode_ahead.h"
#include "diagnostics/diagnostics.h"
#include "pathspec/pathspec.h"
#include "payload.h"
#include "payload_hooks.h"

payload_reader_state payload_reader;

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
        if (decoding_ahead()) {
            if (!take_decoded_chunk()) exit_with_message(message_decode_failed);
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
    if (decoding_ahead()) {
        if (!decoded_to_frame_end()) exit_with_message(message_decode_failed);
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
    void* const output_buffer = payload_reader.output.dst;
    start_decoding_ahead();
    if (decoding_ahead()) {
        // The thread's chunks take the place of the buffer, which holds
        // nothing yet: the unpacking hands the decoding over before its
        // first read.
        std::free(output_buffer);
        payload_reader.output = {nullptr, 0, 0};
    }
}

void close_payload_reader() {
    if (decoding_ahead()) {
        stop_decoding_ahead();
        // The output showed a chunk, which went with the thread.
        payload_reader.output.dst = nullptr;
    }
    // The result reports errors only for decoders placed in caller memory.
    ZSTD_freeDCtx(payload_reader.decoder);
    std::free(payload_reader.output.dst);
    payload_reader = {};
}
