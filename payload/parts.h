// Inside the payload folder: the parts of the payload stream as the
// unpacking takes turns between them. A stream in two parts has a reader
// for each; read_payload, read_entry_name and verify_payload_end act on
// the part being read, the first until read_from_part turns to another.
#pragma once

#include <cstddef>

#include <zstd.h>

// How many parts the stream is in: 1 until hand_decoding_to_thread has
// found that the first frame declares a part's window, 2 from then until
// the reader closes.
std::size_t payload_part_count();

// Points input at the second frame, which begins where the first one ends,
// found by following the first one's block headers. Where they cannot be
// followed or no frame begins there, input stays without bytes, so that
// decoding the second part fails. Reads the attached data only, so the
// second part's decoding thread runs it while the first part is decoded.
void locate_second_frame(ZSTD_inBuffer& input);

// Makes part the one being read.
void read_from_part(std::size_t part);

// Whether reading the part's next byte would not wait for its decoding
// thread.
bool payload_part_ready(std::size_t part);
