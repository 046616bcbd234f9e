// Inside the payload folder: the parts of the payload stream as the
// unpacking takes turns between them. A stream that may be in two parts has
// a reader for each; read_payload, read_entry_name, verify_payload_end and
// payload_part_end act on the part being read, the first until
// read_from_part turns to another.
#pragma once

#include <cstddef>

#include "payload.h"

// How many parts the unpacking reads: 1 until hand_decoding_to_thread has
// found that the first frame's window would let a second frame follow, 2
// from then until the reader closes; the second part may then turn out not
// to be there.
std::size_t payload_part_count();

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
