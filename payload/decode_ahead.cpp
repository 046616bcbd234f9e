// Each part's decoding thread and the unpacking share a ring. The thread
// decodes block after block straight into the ring, which is also the
// decoder's window, and publishes what it decoded in chunks, under the
// part's lock, while fewer than chunk_count are published and not given
// back; the unpacking reads the oldest published chunk, gives it back, and
// takes the next. A published chunk's bytes are the unpacking's until it
// gives the chunk back; they lie within the window behind the decoder,
// which it never writes over. Each side waits on the part's condition
// variable for the other.
// The thread owns its decoder and input from its start to its end and
// touches nothing of the reader; it never exits the process, it records
// how the decoding ended, and the unpacking acts on that. Beside its input
// it reads only the attached data around it, through the attached data's
// own code (attached_frames.h), to find the second part's frame and to see
// what follows its own frame: the attached data stays as it is while the
// process lives. An interruption that parks the unpacking leaves the
// threads waiting for a free chunk until the process ends.
#include "decode_ahead.h"

// The decoder's block-by-block calls, which decode into memory of the
// caller's: the library is built with the launcher, so their form is fixed.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <windows.h>

#include <algorithm>
#include <cstdlib>

#include "attached_frames.h"
#include "payload.h"
#include "payload_hooks.h"

namespace {

HANDLE create_thread_from_windows(LPTHREAD_START_ROUTINE start, void* parameter) {
    return CreateThread(nullptr, 0, start, parameter, 0, nullptr);
}

void* allocate_from_heap(std::size_t size) {
    return std::malloc(size);
}

}  // namespace

const decode_ahead_hooks system_decode_ahead_hooks = {
    create_thread_from_windows,
    allocate_from_heap,
};
decode_ahead_hooks current_decode_ahead_hooks = system_decode_ahead_hooks;

namespace {

// The most a block decodes to, which the ring keeps room for ahead of the
// decoder.
constexpr std::size_t block_most = ZSTD_BLOCKSIZE_MAX;

// The largest window the reader lets a part's decoder accept: a part's, or
// the library's default for a stream in one part.
constexpr int window_log(std::size_t parts) {
    return parts == 1 ? payload_format::frame_window_log : payload_format::part_window_log;
}
static_assert(payload_format::frame_window_log == ZSTD_WINDOWLOG_LIMIT_DEFAULT);

// What the unpacking has yet to write, the published chunks and the one
// being filled, stays within the window, which the decoder never writes
// over.
constexpr bool unwritten_within_window(std::size_t parts) {
    return (decode_ahead_chunk_count(parts) + 1) * (decode_ahead_chunk_size(parts) + block_most) <=
           std::size_t{1} << window_log(parts);
}
static_assert(unwritten_within_window(1) && unwritten_within_window(payload_format::largest_part_count));

constexpr std::size_t most_chunks =
    std::max(decode_ahead_chunk_count(1), decode_ahead_chunk_count(payload_format::largest_part_count));

struct chunk {
    std::size_t offset;  // in the ring
    std::size_t size;
};

struct decode_ahead_state {
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
    ZSTD_DCtx* decoder = nullptr;
    ZSTD_inBuffer input = {nullptr, 0, 0};
    unsigned char* ring = nullptr;
    std::size_t ring_size = 0;
    std::size_t chunk_size = 0;   // published once at least this much is decoded
    std::size_t chunk_count = 0;  // published and not given back, at most
    std::size_t published = 0;    // chunks published so far
    std::size_t given_back = 0;   // chunks the unpacking has read and returned
    bool holding = false;         // the unpacking reads chunk given_back
    part_end outcome = part_end::more;  // more while the decoding runs
    HANDLE thread = nullptr;
    // Last, so that the fields above stay near the start, within the short
    // offsets that keep the launcher's code small.
    chunk chunks[most_chunks] = {};
};

decode_ahead_state parts_ahead[payload_format::largest_part_count];

chunk& chunk_at(decode_ahead_state& ahead, std::size_t index) {
    return ahead.chunks[index % ahead.chunk_count];
}

// Publishes the ring's bytes from start to end, if any, once fewer than
// chunk_count chunks are published and not given back.
void publish_chunk(decode_ahead_state& ahead, std::size_t start, std::size_t end) {
    if (end == start) {
        return;
    }
    AcquireSRWLockExclusive(&ahead.lock);
    while (ahead.published - ahead.given_back == ahead.chunk_count) {
        SleepConditionVariableSRW(&ahead.changed, &ahead.lock, INFINITE, 0);
    }
    chunk_at(ahead, ahead.published) = {start, end - start};
    ++ahead.published;
    ReleaseSRWLockExclusive(&ahead.lock);
    WakeAllConditionVariable(&ahead.changed);
}

// Decodes the whole frame into the ring, publishing as it goes, until the
// frame ends (its checksum, when it carries one, verified: then what
// follows the frame is the outcome) or the decoding fails (damaged data, or
// input that runs out before the frame ends). The block-by-block calls
// check the frame's parameters but not its window: the reader has checked
// that the ring holds it before the frame reaches here.
part_end decode_into_ring(decode_ahead_state& ahead) {
    if (ZSTD_isError(ZSTD_decompressBegin(ahead.decoder))) {
        return part_end::damaged;
    }
    const auto* const input = static_cast<const unsigned char*>(ahead.input.src);
    std::size_t start = 0;  // of the chunk being filled
    std::size_t end = 0;
    for (;;) {
        const std::size_t next = ZSTD_nextSrcSizeToDecompress(ahead.decoder);
        if (next == 0) {
            publish_chunk(ahead, start, end);
            return frame_followed_by(ahead.input);
        }
        if (next > ahead.input.size - ahead.input.pos) {
            return part_end::damaged;
        }
        // Where a whole block no longer fits, the decoder goes on from the
        // ring's start and reaches back into its end.
        if (end + block_most > ahead.ring_size) {
            publish_chunk(ahead, start, end);
            start = end = 0;
        }
        const std::size_t produced = ZSTD_decompressContinue(ahead.decoder, ahead.ring + end, block_most,
                                                             input + ahead.input.pos, next);
        if (ZSTD_isError(produced)) {
            return part_end::damaged;
        }
        ahead.input.pos += next;
        end += produced;
        if (end - start >= ahead.chunk_size) {
            publish_chunk(ahead, start, end);
            start = end;
        }
    }
}

// The second part's thread first finds its frame: absent where the first
// frame is the only one.
part_end decode_part(decode_ahead_state& ahead) {
    const part_end located = ahead.input.src == nullptr ? locate_second_frame(ahead.input) : part_end::more;
    return located == part_end::more ? decode_into_ring(ahead) : located;
}

DWORD WINAPI decode_frame(void* state) {
    decode_ahead_state& ahead = *static_cast<decode_ahead_state*>(state);
    const part_end outcome = decode_part(ahead);
    AcquireSRWLockExclusive(&ahead.lock);
    ahead.outcome = outcome;
    ReleaseSRWLockExclusive(&ahead.lock);
    WakeAllConditionVariable(&ahead.changed);
    return 0;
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
    while (ahead.published == ahead.given_back && ahead.outcome == part_end::more) {
        SleepConditionVariableSRW(&ahead.changed, &ahead.lock, INFINITE, 0);
    }
    return ahead.published > ahead.given_back;
}

}  // namespace

void start_decoding_ahead(std::size_t part, std::size_t parts, ZSTD_DCtx* decoder, const ZSTD_inBuffer& input) {
    decode_ahead_state& ahead = parts_ahead[part];
    ahead.ring_size = ZSTD_decodingBufferSize_min(std::size_t{1} << window_log(parts), ZSTD_CONTENTSIZE_UNKNOWN);
    ahead.ring = static_cast<unsigned char*>(current_decode_ahead_hooks.allocate_ring(ahead.ring_size));
    if (ahead.ring == nullptr) {
        ahead = decode_ahead_state{};
        return;
    }
    ahead.chunk_size = decode_ahead_chunk_size(parts);
    ahead.chunk_count = decode_ahead_chunk_count(parts);
    ahead.decoder = decoder;
    ahead.input = input;
    ahead.thread = current_decode_ahead_hooks.create_thread(decode_frame, &ahead);
    if (ahead.thread == nullptr) {
        std::free(ahead.ring);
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
                       ahead.outcome != part_end::more;
    ReleaseSRWLockExclusive(&ahead.lock);
    return ready;
}

decoded_chunk take_decoded_chunk(std::size_t part) {
    decode_ahead_state& ahead = parts_ahead[part];
    AcquireSRWLockExclusive(&ahead.lock);
    give_back_chunk(ahead);
    decoded_chunk taken = {nullptr, 0};
    if (wait_for_chunk(ahead)) {
        ahead.holding = true;
        const chunk& next = chunk_at(ahead, ahead.given_back);
        taken = {ahead.ring + next.offset, next.size};
    }
    ReleaseSRWLockExclusive(&ahead.lock);
    return taken;
}

part_end decoded_to_part_end(std::size_t part) {
    decode_ahead_state& ahead = parts_ahead[part];
    AcquireSRWLockExclusive(&ahead.lock);
    give_back_chunk(ahead);
    // A chunk past the one read last holds more of the part; the thread may
    // be waiting for room for more, so it is not waited for.
    const part_end end = wait_for_chunk(ahead) ? part_end::more : ahead.outcome;
    ReleaseSRWLockExclusive(&ahead.lock);
    return end;
}

void stop_decoding_ahead(std::size_t part) {
    decode_ahead_state& ahead = parts_ahead[part];
    // The thread has ended or ends without waiting: decoded_to_part_end
    // found the decoding over. The wait's result is not examined; the handle
    // and the ring go either way.
    WaitForSingleObject(ahead.thread, INFINITE);
    CloseHandle(ahead.thread);
    std::free(ahead.ring);
    ahead = decode_ahead_state{};
}
