// The random suffix: xorshift32 bytes in base64url.
#include "pathspec.h"

#include <windows.h>

namespace {

constexpr std::uint64_t character_mask = 0x3F;
constexpr unsigned random_bit_count = random_byte_count * random_suffix_bits_per_byte;

std::uint32_t xorshift32_step(std::uint32_t x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

std::uint32_t fold_halves(std::uint64_t value) {
    return static_cast<std::uint32_t>(value) ^ static_cast<std::uint32_t>(value >> 32);
}

}  // namespace

std::uint32_t random_suffix_seed_from(std::uint64_t counter, std::uint64_t address,
                                      std::uint32_t process_id) {
    const std::uint32_t seed = fold_halves(counter) ^ fold_halves(address) ^ process_id;
    return seed == 0 ? 1 : seed;
}

void random_bytes_from_seed(std::uint32_t seed, unsigned char* bytes) {
    std::uint32_t state = seed;
    for (std::size_t i = 0; i < random_byte_count; ++i) {
        state = xorshift32_step(state);
        bytes[i] = static_cast<unsigned char>(state);
    }
}

void random_suffix_from_seed(std::uint32_t seed, wchar_t* out) {
    unsigned char bytes[random_byte_count];
    random_bytes_from_seed(seed, bytes);
    // The bytes as one bit string, first byte most significant; the last
    // character takes the final bits followed by zero bits.
    std::uint64_t bits = 0;
    for (const unsigned char byte : bytes) {
        bits = (bits << random_suffix_bits_per_byte) | byte;
    }
    for (unsigned i = 0; i < random_suffix_length; ++i) {
        const unsigned end = (i + 1) * random_suffix_bits_per_character;
        const std::uint64_t aligned = end <= random_bit_count ? bits >> (random_bit_count - end)
                                                              : bits << (end - random_bit_count);
        out[i] = random_suffix_alphabet[aligned & character_mask];
    }
    out[random_suffix_length] = L'\0';
}

void make_random_suffix(wchar_t* out) {
    LARGE_INTEGER counter;
    // Cannot fail on Windows XP and later.
    QueryPerformanceCounter(&counter);
    // The counter's own stack address varies with each process's layout.
    const std::uint32_t seed = random_suffix_seed_from(
        static_cast<std::uint64_t>(counter.QuadPart),
        reinterpret_cast<std::uintptr_t>(&counter), GetCurrentProcessId());
    random_suffix_from_seed(seed, out);
}
