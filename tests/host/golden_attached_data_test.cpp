// One worked example of attached data, in one frame and in two, written out
// byte by byte, that pins the format: the packer writes it and the reader
// reads it. Only the frames' blocks and checksums are left to zstd. The
// other tests build their fixtures with payload/format.h; this one spells
// every byte itself, so that a change to those helpers that changes the
// format shows up here.
#include <gtest/gtest.h>

#include <initializer_list>
#include <sstream>
#include <vector>

#include "packer/attached_reader.h"
#include "attached_file.h"
#include "packer_test_support.h"

namespace {

std::string bytes(std::initializer_list<unsigned char> values) {
    return std::string(values.begin(), values.end());
}

// The application: the main module m.dll holding "MZ", and d\€.txt holding
// 300 bytes "x". The size needs two bytes of its field and "€" (U+20AC) a
// code unit whose high byte is not zero, so that both show their byte order.
constexpr std::size_t long_content_size = 300;

// The payload stream: two entry records and the terminator. In two frames
// the first holds the first record alone, the second the second record and
// the terminator.
std::string golden_first_part() {
    return bytes({
        // Record 1: the name "m.dll", UTF-16LE code units, then one zero code unit;
        'm', 0, '.', 0, 'd', 0, 'l', 0, 'l', 0, 0, 0,
        // the content size, 2, in 8 bytes little-endian;
        2, 0, 0, 0, 0, 0, 0, 0,
        // the content.
        'M', 'Z',
    });
}

std::string golden_second_part() {
    return bytes({
               // Record 2: the name "d\€.txt", "\" between its components;
               'd', 0, '\\', 0, 0xAC, 0x20, '.', 0, 't', 0, 'x', 0, 't', 0, 0, 0,
               // the content size, 300 = 0x012C;
               0x2C, 0x01, 0, 0, 0, 0, 0, 0,
           }) +
           // the content.
           std::string(long_content_size, 'x') +
           // The terminator: a lone zero code unit where a name would begin.
           bytes({0, 0});
}

std::string golden_payload_stream() {
    return golden_first_part() + golden_second_part();
}

// The attached data's header.
const std::string golden_header = bytes({'K', 'A', 'Y'});

// The frame header: zstd's magic number 0xFD2FB528, little-endian; the frame
// header descriptor 0x04, a content checksum and no other optional field (no
// content size, no dictionary id, not a single segment); the window
// descriptor 0x88, exponent 17 and mantissa 0, a window of 2^(10+17) bytes.
const std::string golden_frame_header = bytes({0x28, 0xB5, 0x2F, 0xFD, 0x04, 0x88});

// Each of two frames: the same but for the window descriptor 0x70, exponent
// 14 and mantissa 0, a window of 2^(10+14) bytes.
const std::string golden_part_frame_header = bytes({0x28, 0xB5, 0x2F, 0xFD, 0x04, 0x70});

// The trailer closes attached data of L bytes: two zero bytes, then L - 8 in
// 8 bytes little-endian, the offset of that field from the header's first
// byte. Spelled out for an L below 2^16, as in this example.
constexpr std::size_t golden_trailer_size = 10;
constexpr std::size_t length_field_size = 8;
constexpr std::size_t two_byte_limit = 1 << 16;

std::string golden_trailer(std::size_t attached_length) {
    const std::size_t field = attached_length - length_field_size;
    return bytes({0, 0, static_cast<unsigned char>(field & 0xFF), static_cast<unsigned char>(field >> 8),
                  0, 0, 0, 0, 0, 0});
}

struct golden_layout {
    const char* what;
    std::uint64_t split_above;       // as the packer's settings give it
    std::string frame_header;        // of each frame
    int window_log;                  // that the frame header declares
    std::vector<std::string> parts;  // what each frame decodes to
};

TEST(golden_attached_data, is_what_the_packer_writes_and_the_reader_reads) {
    const golden_layout layouts[] = {
        {"one frame", two_parts_above, golden_frame_header, 27, {golden_payload_stream()}},
        {"two frames", 0, golden_part_frame_header, 24, {golden_first_part(), golden_second_part()}},
    };
    for (const golden_layout& layout : layouts) {
        SCOPED_TRACE(layout.what);
        scratch_directory scratch;
        const fs::path main_module = scratch.path() / "m.dll";
        const fs::path data = scratch.path() / "d" / "\xE2\x82\xAC.txt";
        write_file(main_module, "MZ");
        write_file(data, std::string(long_content_size, 'x'));
        const fs::path output = scratch.path() / "attached.bin";
        std::string error;
        ASSERT_TRUE(write_attached_data_file(
            {{main_module, u"m.dll", 2}, {data, u"d\\\u20AC.txt", long_content_size}},
            {default_compression_level, false, layout.split_above}, output, error))
            << error;

        // What the packer wrote: header, frames that decode (their checksums
        // verified) to the parts, trailer.
        const std::string written = read_file(output);
        ASSERT_GT(written.size(), golden_header.size() + golden_trailer_size);
        ASSERT_LT(written.size(), two_byte_limit);
        EXPECT_EQ(written.substr(0, golden_header.size()), golden_header);
        const std::vector<std::string> frames = frames_of(written);
        ASSERT_EQ(frames.size(), layout.parts.size());
        for (std::size_t part = 0; part < frames.size(); ++part) {
            EXPECT_EQ(frames[part].substr(0, layout.frame_header.size()), layout.frame_header) << "part " << part;
            EXPECT_EQ(decompressed(frames[part]), layout.parts[part]) << "part " << part;
        }
        EXPECT_EQ(written.substr(written.size() - golden_trailer_size), golden_trailer(written.size()));

        // What the reader reads: the example put together here around frames
        // that a compressor with the shared frame settings made, behind other
        // bytes as in an executable.
        std::string attached = golden_header;
        for (const std::string& part : layout.parts) {
            const std::string frame = compressed_frame(part, frame_checksum::written, layout.window_log);
            ASSERT_EQ(frame.substr(0, layout.frame_header.size()), layout.frame_header);
            attached += frame;
        }
        const std::size_t length = attached.size() + golden_trailer_size;
        ASSERT_LT(length, two_byte_limit);
        const fs::path exe = scratch.path() / "app.exe";
        write_file(exe, "MZ" + attached + golden_trailer(length));
        std::ostringstream listing;
        ASSERT_TRUE(list_entries(exe, listing, error)) << error;
        EXPECT_EQ(listing.str(), "2\tm.dll\n300\td\\\xE2\x82\xAC.txt\n");
    }
}

}  // namespace
