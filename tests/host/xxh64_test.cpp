// XXH64 as the packer computes it for the content identifier: the known
// values of the algorithm, and agreement with the checksum that zstd itself
// writes after a frame (the low 32 bits of its own XXH64 of the content)
// whatever pieces the bytes arrive in.
#include <gtest/gtest.h>

#include <random>

#include "packer/xxh64.h"
#include "packer_test_support.h"

namespace {

std::uint64_t hash_of(const std::string& bytes) {
    xxh64_state state;
    xxh64_add(state, bytes.data(), bytes.size());
    return xxh64_digest(state);
}

TEST(Xxh64, GivesTheAlgorithmsKnownValues) {
    std::string counting;
    for (int index = 0; index < 1024; ++index) {
        counting += static_cast<char>(index);
    }
    const struct {
        std::string bytes;
        std::uint64_t hash;
    } cases[] = {
        {"", 0xEF46DB3751D8E999u},
        {"a", 0xD24EC4F1A98C6E5Bu},
        {"abc", 0x44BC2CF5AD770999u},
        {counting, 0x6F3914F18FE4DF57u},  // 0, 1, ... 255 four times
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hash_of(c.bytes), c.hash) << c.bytes.size() << " bytes";
    }
}

// Lengths around the 32-byte stripe and its 8- and 4-byte steps, and long
// ones; each is fed in pieces of 0 to 70 bytes, so that pieces begin and end
// anywhere in a stripe.
TEST(Xxh64, AgreesWithZstdsFrameChecksumForAnyPieces) {
    std::mt19937 pieces(20261217);
    for (const std::size_t length : {0, 1, 3, 4, 7, 8, 31, 32, 33, 63, 64, 65, 1000, 100000}) {
        SCOPED_TRACE(length);
        const std::string bytes = random_bytes(length, length);
        xxh64_state state;
        for (std::size_t at = 0; at < length;) {
            const std::size_t piece = std::min<std::size_t>(pieces() % 71, length - at);
            xxh64_add(state, bytes.data() + at, piece);
            at += piece;
        }
        const std::uint64_t hash = xxh64_digest(state);
        const std::string frame = compressed_frame(bytes);
        std::uint32_t checksum = 0;
        for (std::size_t index = 4; index > 0; --index) {
            checksum = checksum << 8 | static_cast<unsigned char>(frame[frame.size() - 4 + index - 1]);
        }
        EXPECT_EQ(static_cast<std::uint32_t>(hash), checksum);
        EXPECT_EQ(hash, hash_of(bytes));
    }
}

}  // namespace
