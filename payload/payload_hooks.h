// What tests of the payload reader and the unpacking reach into: the
// reader's state and the file writes the unpacking makes. Only the payload
// folder's own code and tests include this.
#pragma once

#include <windows.h>

#include <zstd.h>

// The payload reader's state, a single process-wide instance. Between requests,
// output.size is the number of decoded bytes in the output buffer and
// output.pos the number already handed out; input.pos counts the bytes of the
// attached data after the header that the decoder has consumed. All zero while
// the reader is closed. frame_ended is set once the decoder has reached
// the end of the frame (and verified its checksum, when it carries one).
struct payload_reader_state {
    ZSTD_DCtx* decoder;
    ZSTD_inBuffer input;
    ZSTD_outBuffer output;
    bool frame_ended;
};
extern payload_reader_state payload_reader;

// Where the unpacking takes its file writes from. current_unpack_hooks
// starts as system_unpack_hooks and the launcher never changes it; tests
// point its members elsewhere to watch or fail the calls, and put the
// defaults back. (The folders it makes and its parking are the target
// folder's: target/target_hooks.h.)
struct unpack_hooks {
    // WriteFile without an overlapped structure.
    BOOL (*write_file)(HANDLE file, const void* data, DWORD count, DWORD* written);
};
extern const unpack_hooks system_unpack_hooks;
extern unpack_hooks current_unpack_hooks;
