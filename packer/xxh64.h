// XXH64, the 64-bit hash that zstd's frame checksum takes its low 32 bits
// from, computed with seed 0 over bytes that arrive in pieces of any size.
// The packer hashes the payload stream with it as the stream goes into the
// compressor, for the content identifier.
#pragma once

#include <cstddef>
#include <cstdint>

// The algorithm's primes.
inline constexpr std::uint64_t xxh64_prime_1 = 0x9E3779B185EBCA87u;
inline constexpr std::uint64_t xxh64_prime_2 = 0xC2B2AE3D27D4EB4Fu;
inline constexpr std::uint64_t xxh64_prime_3 = 0x165667B19E3779F9u;
inline constexpr std::uint64_t xxh64_prime_4 = 0x85EBCA77C2B2AE63u;
inline constexpr std::uint64_t xxh64_prime_5 = 0x27D4EB2F165667C5u;

// The hash of the bytes added so far. A fresh state is the hash of nothing.
struct xxh64_state {
    // The four accumulators, as seed 0 starts them.
    std::uint64_t lanes[4] = {xxh64_prime_1 + xxh64_prime_2, xxh64_prime_2, 0, 0 - xxh64_prime_1};
    // Bytes that do not yet fill a 32-byte stripe.
    unsigned char pending[32] = {};
    std::size_t pending_size = 0;
    std::uint64_t total_size = 0;
};

// Adds count bytes; the same bytes give the same hash however they are cut.
void xxh64_add(xxh64_state& state, const void* bytes, std::size_t count);

// The hash of everything added; the state stays as it was.
std::uint64_t xxh64_digest(const xxh64_state& state);
