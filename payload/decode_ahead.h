// Inside the payload reader: decoding each part's frame on a thread of its
// own ahead of the unpacking, which writes what it has while the next bytes
// are decoded. The threads only decode into memory of their own and hand it
// over in chunks; every creation and write in the target directory stays on
// the unpacking's thread.
#pragma once

#include <cstddef>

#include <zstd.h>

#include "payload.h"

// Decoded bytes ready ahead of the unpacking, shared evenly by the parts:
// as many chunks as would hold them, each of which may be a block longer.
inline constexpr std::size_t decode_ahead_bytes = std::size_t{8} << 20;

// How much a part's thread decodes before it hands the bytes over, as one
// chunk (a block more at most). Where two threads decode at once, one on
// each core beside the unpacking, quarter-size chunks cost them markedly
// less processor time per byte; a single decoding thread, which the
// writing holds back, does better with whole ones.
constexpr std::size_t decode_ahead_chunk_size(std::size_t parts) {
    return parts == 1 ? std::size_t{1} << 20 : std::size_t{1} << 18;
}

// How many chunks a part's thread has ready ahead at most.
constexpr std::size_t decode_ahead_chunk_count(std::size_t parts) {
    return decode_ahead_bytes / parts / decode_ahead_chunk_size(parts);
}

// Hands a part's decoder and input to a thread that decodes its whole frame
// ahead, straight into a ring that holds the largest window the decoder
// accepts (the reader has checked that the frame's is no larger), and hands
// the bytes over in the chunks that suit the number of parts (parts). The thread owns both until it ends. An input without
// bytes, the second part's before its frame is found, the thread first
// locates (locate_second_frame); where there is no second frame, the part
// ends at once as absent. Where the thread or its ring cannot be had,
// nothing is handed over and the part decodes on demand.
void start_decoding_ahead(std::size_t part, std::size_t parts, ZSTD_DCtx* decoder, const ZSTD_inBuffer& input);

// Whether start_decoding_ahead handed the part's decoding to its thread.
bool decoding_ahead(std::size_t part);

// Whether taking the part's next chunk would not wait: one is decoded, or
// the decoding has ended.
bool decoded_chunk_ready(std::size_t part);

// A run of decoded bytes in a part's ring, the reader's until it takes the
// part's next chunk or asks for its end (decoded_to_part_end).
struct decoded_chunk {
    unsigned char* bytes;
    std::size_t size;
};

// Gives back the part's chunk that the reader took last, if any, waits for
// the part's next and returns it, never empty. Returns {nullptr, 0} when
// none will come: the frame ended, or the decoding failed.
decoded_chunk take_decoded_chunk(std::size_t part);

// After the reader has handed out the last byte of a chunk: gives the chunk
// back and waits until the next one is decoded (more) or the decoding has
// ended. Then tells how: where its frame ended, what follows it
// (frame_followed_by); absent, for a second part that is not there;
// damaged, where the decoding failed.
part_end decoded_to_part_end(std::size_t part);

// Waits for the part's decoding thread to end, after decoded_to_part_end
// found the decoding ended, and releases its chunks.
void stop_decoding_ahead(std::size_t part);
