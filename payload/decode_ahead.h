// Inside the payload reader: decoding the frame on a thread of its own ahead
// of the unpacking, which writes what it has while the next bytes are
// decoded. The thread only decodes into chunks of its own; every creation and
// write in the target directory stays on the unpacking's thread.
#pragma once

#include <cstddef>

// Decoded bytes ready ahead of the unpacking: at most this many chunks of
// this size.
inline constexpr std::size_t decode_ahead_chunk_size = std::size_t{1} << 20;
inline constexpr std::size_t decode_ahead_chunk_count = 8;

// Hands the open reader's decoder and input to a thread that decodes the
// whole frame ahead. Where the thread or its chunks cannot be had, the
// reader stays as it was and decodes on demand.
void start_decoding_ahead();

// Whether start_decoding_ahead handed the decoding to its thread.
bool decoding_ahead();

// Gives back the chunk the reader's output showed, waits for the next and
// makes the output show it. Returns false when none will come: the frame
// ended, or the decoding failed.
bool take_decoded_chunk();

// After the reader has handed out the last byte it means to: waits for the
// decoding to end and returns whether the frame ended whole (its checksum,
// when it carries one, verified) without a byte decoded past those handed
// out.
bool decoded_to_frame_end();

// Waits for the decoding thread to end, after decoded_to_frame_end, and
// releases the chunks.
void stop_decoding_ahead();
