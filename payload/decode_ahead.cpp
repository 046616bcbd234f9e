// The decoding thread and the unpacking share a ring of chunks under one
// lock: the thread fills the chunk after the last it published while fewer
// than decode_ahead_chunk_count are published and not given back, and the
// unpacking reads the oldest published one, gives it back, and takes the
// next. Each side waits on one condition variable for the other. The thread
// owns the decoder and the input from its start to its end and touches
// nothing else of the reader; it never exits the process, it records how
// the decoding ended, and the unpacking acts on that. An interruption that
// parks the unpacking leaves the thread waiting for a free chunk until the
// process ends.
#include "decode_ahead.h"

#include <windows.h>

#include <cstdlib>

#include "payload.h"
#include "payload_hooks.h"

namespace {

enum class decoding_outcome { running, frame_ended, failed };

struct decode_ahead_state {
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
    unsigned char* chunks = nullptr;
    std::size_t sizes[decode_ahead_chunk_count] = {};
    std::size_t published = 0;  // chunks filled so far
    std::size_t given_back = 0; // chunks the unpacking has read and returned
    bool holding = false;       // the unpacking reads chunk given_back
    decoding_outcome outcome = decoding_outcome::running;
    HANDLE thread = nullptr;
};

decode_ahead_state ahead;

unsigned char* chunk_bytes(std::size_t index) {
    return ahead.chunks + (index % decode_ahead_chunk_count) * decode_ahead_chunk_size;
}

// Fills one chunk: until it is full, the frame ends, or the decoding fails
// (an error such as a checksum mismatch, or input that runs out, or stops
// being taken, before the frame ends).
decoding_outcome fill_chunk(unsigned char* bytes, std::size_t& size) {
    ZSTD_outBuffer output = {bytes, decode_ahead_chunk_size, 0};
    for (;;) {
        const std::size_t consumed = payload_reader.input.pos;
        const std::size_t produced = output.pos;
        const std::size_t result = ZSTD_decompressStream(payload_reader.decoder, &output, &payload_reader.input);
        size = output.pos;
        if (ZSTD_isError(result)) {
            return decoding_outcome::failed;
        }
        // Another call after the frame's end would read the trailer as the
        // start of a second frame.
        if (result == 0) {
            return decoding_outcome::frame_ended;
        }
        if (output.pos == output.size) {
            return decoding_outcome::running;
        }
        if (payload_reader.input.pos == consumed && output.pos == produced) {
            return decoding_outcome::failed;
        }
    }
}

DWORD WINAPI decode_frame(void*) {
    for (;;) {
        AcquireSRWLockExclusive(&ahead.lock);
        while (ahead.published - ahead.given_back == decode_ahead_chunk_count) {
            SleepConditionVariableSRW(&ahead.changed, &ahead.lock, INFINITE, 0);
        }
        const std::size_t index = ahead.published;
        ReleaseSRWLockExclusive(&ahead.lock);

        std::size_t size = 0;
        const decoding_outcome outcome = fill_chunk(chunk_bytes(index), size);

        AcquireSRWLockExclusive(&ahead.lock);
        ahead.sizes[index % decode_ahead_chunk_count] = size;
        if (size > 0) {
            ++ahead.published;
        }
        ahead.outcome = outcome;
        ReleaseSRWLockExclusive(&ahead.lock);
        WakeAllConditionVariable(&ahead.changed);
        if (outcome != decoding_outcome::running) {
            return 0;
        }
    }
}

// Gives back, under the lock, the chunk the reader was reading, if any.
void give_back_chunk() {
    if (ahead.holding) {
        ++ahead.given_back;
        ahead.holding = false;
        WakeAllConditionVariable(&ahead.changed);
    }
}

// Waits, under the lock, until a chunk beyond those given back is published
// or the decoding has ended; returns whether one is.
bool wait_for_chunk() {
    while (ahead.published == ahead.given_back && ahead.outcome == decoding_outcome::running) {
        SleepConditionVariableSRW(&ahead.changed, &ahead.lock, INFINITE, 0);
    }
    return ahead.published > ahead.given_back;
}

}  // namespace

void start_decoding_ahead() {
    ahead.chunks = static_cast<unsigned char*>(std::malloc(decode_ahead_chunk_count * decode_ahead_chunk_size));
    if (ahead.chunks == nullptr) {
        return;
    }
    ahead.thread = CreateThread(nullptr, 0, decode_frame, nullptr, 0, nullptr);
    if (ahead.thread == nullptr) {
        std::free(ahead.chunks);
        ahead.chunks = nullptr;
    }
}

bool decoding_ahead() {
    return ahead.thread != nullptr;
}

bool take_decoded_chunk() {
    AcquireSRWLockExclusive(&ahead.lock);
    give_back_chunk();
    const bool available = wait_for_chunk();
    if (available) {
        ahead.holding = true;
        payload_reader.output = {chunk_bytes(ahead.given_back), ahead.sizes[ahead.given_back % decode_ahead_chunk_count],
                                 0};
    }
    ReleaseSRWLockExclusive(&ahead.lock);
    return available;
}

bool decoded_to_frame_end() {
    AcquireSRWLockExclusive(&ahead.lock);
    give_back_chunk();
    // A chunk past the one read last holds bytes after the terminator; the
    // thread may be waiting for room for it, so it is not waited for.
    const bool more = wait_for_chunk();
    const bool whole = !more && ahead.outcome == decoding_outcome::frame_ended;
    ReleaseSRWLockExclusive(&ahead.lock);
    return whole;
}

void stop_decoding_ahead() {
    // The thread has ended or ends without waiting: decoded_to_frame_end
    // found the decoding over. The wait's result is not examined; the handle
    // and the chunks go either way.
    WaitForSingleObject(ahead.thread, INFINITE);
    CloseHandle(ahead.thread);
    std::free(ahead.chunks);
    ahead = decode_ahead_state{};
}
