// Inside the payload folder: the parts of the payload stream as the
// unpacking takes turns between them. A stream that may be in two parts has
// a reader for each; read_payload, read_entry_name, verify_payload_end and
// payload_part_end act on the part being read, the first until
// read_from_part turns to another.
#pragma once

#include <cstddef>
#include <cstdint>

#include <zstd.h>

#include "payload.h"

// How many parts the unpacking reads: 1 until hand_decoding_to_thread has
// found that the first frame's window would let a second frame follow, 2
// from then until the reader closes; the second part may then turn out not
// to be there.
std::size_t payload_part_count();

// What follows a frame that ends at end, an offset in the attached data:
// before_trailer where the trailer that closes it follows (whatever lies
// beyond is no more attached data to a reader that finds it by its
// trailer), before_frame where another frame begins, damaged otherwise. Reads only
// the attached data, which stays as it is for the whole run, so a decoding
// thread may ask too.
part_end frame_followed_by(std::uint64_t end);

// Follows the first frame's block headers to its end and looks at what
// follows: another frame, which a part's decoder takes (more: the second
// part's bytes are to come, and input then covers its frame and what
// follows it), the trailer (absent), or anything else (damaged). Reads the
// attached data only, so the second part's decoding thread runs it while
// the first part is decoded.
part_end locate_second_frame(ZSTD_inBuffer& input);

// Whether the attached data holds two frames, for a decision that depends
// on it before the second part's decoding has found out: follows the first
// frame's block headers as locate_second_frame does.
bool payload_in_two_frames();

// Makes part the one being read.
void read_from_part(std::size_t part);

// Whether reading the part's next byte would not wait for its decoding
// thread.
bool payload_part_ready(std::size_t part);

// At the end of a record of the part being read, or after its terminator
// and verify_payload_end: waits until the part's next decoded bytes are
// there (more) or its frame has ended, and tells which. A frame that a
// frame follows although the first frame's window allows no second one
// counts as damaged. Ends the run with the decode message where the part is
// damaged; never returns damaged.
part_end payload_part_end();
