// Inside the payload folder: the frames of the attached data as their
// headers tell, read in place. Reads only the attached data, which stays as
// it is for the whole run, so the reader and the decoding threads alike may
// ask.
#pragma once

#include <cstdint>

#include <zstd.h>

#include "payload.h"

// The first frame's window, from a header that a reader accepts and that
// declares no larger window than a single frame may; ends the run with the
// decode message otherwise.
std::uint64_t first_frame_window();

// What follows a frame whose last byte is the last that input, a view of
// the attached data, has consumed: before_trailer where the trailer that
// closes it follows (whatever lies beyond is no more attached data to a
// reader that finds it by its trailer), before_frame where another frame
// begins, damaged otherwise.
part_end frame_followed_by(const ZSTD_inBuffer& input);

// Follows the first frame's block headers to its end and looks at what
// follows: another frame, which a part's decoder takes (more: input then
// covers that frame and what follows it), the trailer (absent), or anything
// else (damaged). input stays as it was unless more.
part_end locate_second_frame(ZSTD_inBuffer& input);

// Whether the attached data holds two frames, for a decision that depends
// on it before the second part's decoding has found out: follows the first
// frame's block headers as locate_second_frame does.
bool payload_in_two_frames();
