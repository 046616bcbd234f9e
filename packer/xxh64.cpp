// XXH64 as its published algorithm describes it: 32-byte stripes into four
// accumulators, then the rest of the input in 8-, 4- and 1-byte steps, then
// the final mix.
#include "packer/xxh64.h"

#include <cstring>

namespace {

// Taken from the size of the pending buffer, so the buffer holds exactly one stripe: 32 bytes,
// which lane_count lanes of 8 bytes fill.
constexpr std::size_t stripe_size = sizeof(xxh64_state::pending);
constexpr std::size_t lane_size = 8;
constexpr std::size_t half_lane_size = 4;
constexpr std::size_t lane_count = sizeof(xxh64_state::lanes) / sizeof(std::uint64_t);

// bits must lie between 1 and 63: at 0 the right shift would be by 64, which is undefined for a
// 64-bit value.
std::uint64_t rotate_left(std::uint64_t value, unsigned bits) {
    return value << bits | value >> (64 - bits);
}

// Little-endian whatever the host, as the algorithm reads its input.
std::uint64_t load_le(const unsigned char* bytes, std::size_t count) {
    std::uint64_t value = 0;
    // Runs from the last byte down, so the first ends up lowest: the bytes 01 02 give 0x0201.
    for (std::size_t index = count; index > 0; --index) {
        value = value << 8 | bytes[index - 1];
    }
    return value;
}

std::uint64_t mix_lane(std::uint64_t accumulator, std::uint64_t lane) {
    return rotate_left(accumulator + lane * xxh64_prime_2, 31) * xxh64_prime_1;
}

void add_stripe(std::uint64_t* lanes, const unsigned char* stripe) {
    for (std::size_t index = 0; index < lane_count; ++index) {
        lanes[index] = mix_lane(lanes[index], load_le(stripe + index * lane_size, lane_size));
    }
}

std::uint64_t merge(std::uint64_t hash, std::uint64_t lane) {
    return (hash ^ mix_lane(0, lane)) * xxh64_prime_1 + xxh64_prime_4;
}

}  // namespace

void xxh64_add(xxh64_state& state, const void* bytes, std::size_t count) {
    const auto* at = static_cast<const unsigned char*>(bytes);
    state.total_size += count;
    // Stripes are cut by position in the whole input, so a part-filled one is completed first.
    // With 20 bytes pending and 50 arriving, 12 complete it, 32 are hashed straight from the input
    // and 6 are kept.
    if (state.pending_size > 0) {
        const std::size_t taken = count < stripe_size - state.pending_size ? count : stripe_size - state.pending_size;
        std::memcpy(state.pending + state.pending_size, at, taken);
        state.pending_size += taken;
        at += taken;
        count -= taken;
        // Without this return, the copy at the end would overwrite the bytes just gathered and
        // reset their count.
        if (state.pending_size < stripe_size) {
            return;
        }
        add_stripe(state.lanes, state.pending);
        state.pending_size = 0;
    }
    for (; count >= stripe_size; at += stripe_size, count -= stripe_size) {
        add_stripe(state.lanes, at);
    }
    // Here pending is empty and count is below 32, so the rest fits.
    std::memcpy(state.pending, at, count);
    state.pending_size = count;
}

std::uint64_t xxh64_digest(const xxh64_state& state) {
    const std::uint64_t* const lanes = state.lanes;
    std::uint64_t hash = xxh64_prime_5;  // seed 0 plus prime 5, for input shorter than a stripe
    // Tests the total, not pending_size: after exactly 32 bytes nothing is pending, yet the lanes
    // hold the input.
    if (state.total_size >= stripe_size) {
        hash = rotate_left(lanes[0], 1) + rotate_left(lanes[1], 7) + rotate_left(lanes[2], 12) +
               rotate_left(lanes[3], 18);
        for (std::size_t index = 0; index < lane_count; ++index) {
            hash = merge(hash, lanes[index]);
        }
    }
    hash += state.total_size;
    const unsigned char* at = state.pending;
    const unsigned char* const end = state.pending + state.pending_size;
    for (; end - at >= static_cast<std::ptrdiff_t>(lane_size); at += lane_size) {
        hash = rotate_left(hash ^ mix_lane(0, load_le(at, lane_size)), 27) * xxh64_prime_1 + xxh64_prime_4;
    }
    // Fewer than 8 bytes remain, so one such step is enough: 15 pending bytes go as 8, 4 and three
    // single ones.
    if (end - at >= static_cast<std::ptrdiff_t>(half_lane_size)) {
        hash = rotate_left(hash ^ load_le(at, half_lane_size) * xxh64_prime_1, 23) * xxh64_prime_2 + xxh64_prime_3;
        at += half_lane_size;
    }
    for (; at < end; ++at) {
        hash = rotate_left(hash ^ *at * xxh64_prime_5, 11) * xxh64_prime_1;
    }
    hash ^= hash >> 33;
    hash *= xxh64_prime_2;
    hash ^= hash >> 29;
    hash *= xxh64_prime_3;
    return hash ^ hash >> 32;
}
