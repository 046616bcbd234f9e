// Each part's decoding thread and the unpacking share a ring of chunks under
// one lock of the part's: the thread fills the chunk after the last it
// published while fewer than the ring holds are published and not given
// back, and the unpacking reads the oldest published one, gives it back,
// and takes the next. Each side waits on the part's condition variable for
// the other. The thread owns its decoder and input from its start to its
// end and touches nothing of the reader; it never exits the process, it
// records how the decoding ended, and the unpacking acts on that. An
// interruption that parks the unpacking leaves the threads waiting for a
// free chunk until the process ends.
#include "decode_ahead.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>

#include "parts.h"
#include "payload.h"
#include "payload_hooks.h"

namespace {

enum class decoding_outcome { running, frame_ended, failed };

constexpr std::size_t most_chunks =
    std::max(decode_ahead_chunk_count(1), decode_ahead_chunk_count(payload_format::largest_part_count));

struct decode_ahead_state {
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
    ZSTD_DCtx* decoder = nullptr;
    ZSTD_inBuffer input = {nullptr, 0, 0};
    unsigned char* chunks = nullptr;
    std::size_t chunk_size = 0;
    std::size_t chunk_count = 0;  // in the ring
    std::size_t published = 0;  // chunks filled so far
    std::size_t given_back = 0; // chunks the unpacking has read and returned
    bool holding = false;       // the unpacking reads chunk given_back
    decoding_outcome outcome = decoding_outcome::running;
    HANDLE thread = nullptr;
    // Last, so that the fields above stay near the start, within the short
    // offsets that keep the launcher's code small.
    std::size_t sizes[most_chunks] = {};
};

decode_ahead_state parts_ahead[payload_format::largest_part_count];

unsigned char* chunk_bytes(const decode_ahead_state& ahead, std::size_t index) {
    return ahead.chunks + (index % ahead.chunk_count) * ahead.chunk_size;
}

std::size_t& chunk_size(decode_ahead_state& ahead, std::size_t index) {
    return ahead.sizes[index % ahead.chunk_count];
}

// Fills one chunk: until it is full, the frame ends, or the decoding fails
// (an error such as a checksum mismatch, or input that runs out, or stops
// being taken, before the frame ends).
decoding_outcome fill_chunk(decode_ahead_state& ahead, unsigned char* bytes, std::size_t& size) {
    ZSTD_outBuffer output = {bytes, ahead.chunk_size, 0};
    for (;;) {
        const std::size_t consumed = ahead.input.pos;
        const std::size_t produced = output.pos;
        const std::size_t result = ZSTD_decompressStream(ahead.decoder, &output, &ahead.input);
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
        if (ahead.input.pos == consumed && output.pos == produced) {
            return decoding_outcome::failed;
        }
    }
}

DWORD WINAPI decode_frame(void* state) {
    decode_ahead_state& ahead = *static_cast<decode_ahead_state*>(state);
    if (ahead.input.src == nullptr) {
        locate_second_frame(ahead.input);
    }
    for (;;) {
        AcquireSRWLockExclusive(&ahead.lock);
        while (ahead.published - ahead.given_back == ahead.chunk_count) {
            SleepConditionVariableSRW(&ahead.changed, &ahead.lock, INFINITE, 0);
        }
        const std::size_t index = ahead.published;
        ReleaseSRWLockExclusive(&ahead.lock);

        std::size_t size = 0;
        const decoding_outcome outcome = fill_chunk(ahead, chunk_bytes(ahead, index), size);

        AcquireSRWLockExclusive(&ahead.lock);
        chunk_size(ahead, index) = size;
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
void give_back_chunk(decode_ahead_state& ahead) {
    if (ahead.holding) {
        ++ahead.given_back;
        ahead.holding = false;
        WakeAllConditionVariable(&ahead.changed);
    }
}

// Waits, under the lock, until a chunk beyond those given back is published
// or the decoding has ended; returns whether one is.
bool wait_for_chunk(decode_ahead_state& ahead) {
    while (ahead.published == ahead.given_back && ahead.outcome == decoding_outcome::running) {
        SleepConditionVariableSRW(&ahead.changed, &ahead.lock, INFINITE, 0);
    }
    return ahead.published > ahead.given_back;
}

}  // namespace

void start_decoding_ahead(std::size_t part, std::size_t parts, ZSTD_DCtx* decoder, const ZSTD_inBuffer& input) {
    decode_ahead_state& ahead = parts_ahead[part];
    ahead.chunk_size = decode_ahead_chunk_size(parts);
    ahead.chunk_count = decode_ahead_chunk_count(parts);
    ahead.chunks = static_cast<unsigned char*>(std::malloc(ahead.chunk_count * ahead.chunk_size));
    if (ahead.chunks == nullptr) {
        ahead = decode_ahead_state{};
        return;
    }
    ahead.decoder = decoder;
    ahead.input = input;
    ahead.thread = CreateThread(nullptr, 0, decode_frame, &ahead, 0, nullptr);
    if (ahead.thread == nullptr) {
        std::free(ahead.chunks);
        ahead = decode_ahead_state{};
    }
}

bool decoding_ahead(std::size_t part) {
    return parts_ahead[part].thread != nullptr;
}

bool decoded_chunk_ready(std::size_t part) {
    decode_ahead_state& ahead = parts_ahead[part];
    AcquireSRWLockExclusive(&ahead.lock);
    const bool ready = ahead.published > ahead.given_back + (ahead.holding ? 1 : 0) ||
                       ahead.outcome != decoding_outcome::running;
    ReleaseSRWLockExclusive(&ahead.lock);
    return ready;
}

bool take_decoded_chunk(std::size_t part) {
    decode_ahead_state& ahead = parts_ahead[part];
    AcquireSRWLockExclusive(&ahead.lock);
    give_back_chunk(ahead);
    const bool available = wait_for_chunk(ahead);
    if (available) {
        ahead.holding = true;
        payload_reader.output = {chunk_bytes(ahead, ahead.given_back), chunk_size(ahead, ahead.given_back), 0};
    }
    ReleaseSRWLockExclusive(&ahead.lock);
    return available;
}

bool decoded_to_frame_end(std::size_t part) {
    decode_ahead_state& ahead = parts_ahead[part];
    AcquireSRWLockExclusive(&ahead.lock);
    give_back_chunk(ahead);
    // A chunk past the one read last holds bytes after the terminator; the
    // thread may be waiting for room for it, so it is not waited for.
    const bool more = wait_for_chunk(ahead);
    const bool whole = !more && ahead.outcome == decoding_outcome::frame_ended;
    ReleaseSRWLockExclusive(&ahead.lock);
    return whole;
}

void stop_decoding_ahead(std::size_t part) {
    decode_ahead_state& ahead = parts_ahead[part];
    // The thread has ended or ends without waiting: decoded_to_frame_end
    // found the decoding over. The wait's result is not examined; the handle
    // and the chunks go either way.
    WaitForSingleObject(ahead.thread, INFINITE);
    CloseHandle(ahead.thread);
    std::free(ahead.chunks);
    ahead = decode_ahead_state{};
}
