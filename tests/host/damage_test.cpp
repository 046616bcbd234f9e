// Damaged executables and extractions that cannot finish: `onefile list`
// and `onefile extract` refuse them whole, with one line on standard error,
// no listing, and the extraction directory left as it was.
#include <gtest/gtest.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <cstring>
#include <sstream>

#include "attached_file.h"
#include "packer/app_tree.h"
#include "packer/attached_reader.h"
#include "packer_test_support.h"
#include "format/format.h"

namespace {

constexpr unsigned block_type_raw = 0;
constexpr unsigned block_type_compressed = 2;
constexpr unsigned literals_type_raw = 0;
// Any single bit will do.
constexpr char flipped_bit = 0x10;
// Where the window descriptor lies in a frame.
constexpr std::size_t window_descriptor_offset = sizeof(payload_format::frame_magic) + 1;

// Where a block of the frame lies in the attached data, and the bytes in it
// that the decoder copies to its output as they are: a raw block's content,
// or the literals of a compressed block that stores them raw. A bit flipped
// there still decodes; only the checksum can tell.
struct block_span {
    std::size_t start;  // of the block header
    std::size_t end;
    std::size_t copied_start;
    std::size_t copied_end;  // equal to copied_start when nothing is copied as it is
};

unsigned byte_at(const std::string& bytes, std::size_t offset) {
    return static_cast<unsigned char>(bytes.at(offset));
}

// The literals a compressed block at content stores raw, following the
// literals section header of the zstd frame format: two bits of type, two of
// size format, then the size in 5, 12 or 20 bits.
void find_raw_literals(const std::string& attached, std::size_t content, block_span& block) {
    const unsigned first = byte_at(attached, content);
    if ((first & 3) != literals_type_raw) {
        return;
    }
    std::size_t header = 1;
    std::size_t size = first >> 3;
    if (((first >> 2) & 3) == 1) {
        header = 2;
        size = (first >> 4) | (byte_at(attached, content + 1) << 4);
    } else if (((first >> 2) & 3) == 3) {
        header = 3;
        size = (first >> 4) | (byte_at(attached, content + 1) << 4) | (byte_at(attached, content + 2) << 12);
    }
    block.copied_start = content + header;
    block.copied_end = block.copied_start + size;
}

// The span of one block, with the bytes in it that are copied as they are.
block_span span_of(const std::string& attached, const payload_format::frame_block& found) {
    const std::size_t content = found.begin + payload_format::block_header_size;
    // The type: bits 1-2 of the block header's first byte.
    const unsigned type = (byte_at(attached, found.begin) >> 1) & 3;
    block_span block{found.begin, found.end, 0, 0};
    if (type == block_type_raw) {
        block.copied_start = content;
        block.copied_end = block.end;
    } else if (type == block_type_compressed) {
        find_raw_literals(attached, content, block);
    }
    return block;
}

// Walks the blocks of the frame at frame in attached data made by the packer.
std::vector<block_span> frame_blocks(const std::string& attached, std::size_t frame) {
    const auto read = [&attached](std::uint64_t offset, unsigned char* bytes, std::size_t count) {
        if (offset > attached.size() || count > attached.size() - offset) {
            return false;
        }
        std::memcpy(bytes, attached.data() + offset, count);
        return true;
    };
    std::vector<block_span> blocks;
    std::uint64_t end = 0;
    const bool walked = payload_format::walk_frame_blocks(
        read, frame + payload_format::frame_header_size, end,
        [&](const payload_format::frame_block& found) { blocks.push_back(span_of(attached, found)); });
    EXPECT_TRUE(walked);
    return blocks;
}

std::string checksum_wrong() {
    return std::string("attached data is damaged: ") + ZSTD_getErrorString(ZSTD_error_checksum_wrong);
}

std::string with_bit_flipped(std::string bytes, std::size_t offset) {
    bytes.at(offset) ^= flipped_bit;
    return bytes;
}

std::size_t middle_of_copied(const block_span& block) {
    return (block.copied_start + block.copied_end) / 2;
}

// Attached data around the frame bytes, with a trailer that points back to
// the header, as if the frame ended there.
std::string with_trailer(const std::string& without_trailer) {
    unsigned char trailer[payload_format::trailer_size];
    payload_format::store_trailer(without_trailer.size(), trailer);
    return without_trailer + std::string(reinterpret_cast<const char*>(trailer), sizeof trailer);
}

// The same attached data as executables made before the content checksum
// would carry it: each frame's descriptor without the flag, no checksum
// bytes.
std::string without_checksum(const std::string& attached) {
    std::string bytes = attached.substr(0, payload_format::header_size);
    for (const std::string& frame : frames_of(attached)) {
        bytes += with_byte(frame.substr(0, frame.size() - payload_format::frame_checksum_size),
                           sizeof(payload_format::frame_magic),
                           payload_format::frame_header_descriptor_without_checksum);
    }
    return with_trailer(bytes);
}

// An application of several blocks: raw ones from files no compressor can
// shrink, early, in the middle and at the end of the payload stream, and
// compressed ones between them.
void make_app(const fs::path& app) {
    write_file(app / "main.dll", main_module_image());
    write_file(app / "a.bin", random_bytes(300 * 1024, 1));
    write_file(app / "b.txt", generated_bytes(200 * 1024, 2));
    write_file(app / "sub" / "c.bin", random_bytes(200 * 1024 + 7, 3));
}

struct damage_case {
    std::string what;
    std::string exe;  // the damaged executable's bytes
    std::string reason;
    // The damage lies where the decoder copies bytes as they are, so that
    // only the checksum can catch it.
    bool caught_by_checksum_alone;
};

// One executable packed by the real packer, and its damaged copies; also
// damaged copies with the same application in two parts in place of its
// attached data.
class onefile_damage : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path app = scratch.path() / "app";
        make_app(app);
        write_two_parts(app);
        packed = scratch.path() / "app.exe";
        const command_result result = run_packer({"pack", app.string(), "-o", packed.string()});
        ASSERT_EQ(result.status, 0) << result.standard_error;
        std::string error;
        ASSERT_TRUE(find_attached_data(packed, location, error)) << error;
        bytes = read_file(packed);
        attached = bytes.substr(location.offset, location.length);
        blocks = frame_blocks(attached, payload_format::header_size);
        for (const block_span& block : blocks) {
            if (block.copied_end > block.copied_start) {
                copying.push_back(block);
            }
        }
        // Early, middle and last flips need three different blocks.
        ASSERT_GE(copying.size(), 3u);
        ASSERT_TRUE(blocks.back().copied_end > blocks.back().copied_start + 2) << "the last block copies no bytes";
        ASSERT_EQ(blocks.back().end + payload_format::frame_checksum_size + payload_format::trailer_size,
                  attached.size());
    }

    // The application's attached data in two parts, as the packer's writer
    // gives it with a threshold that every stream of two records passes.
    void write_two_parts(const fs::path& app) {
        app_plan plan;
        std::string error;
        ASSERT_TRUE(plan_app(app, "", plan, error)) << error;
        const fs::path file = scratch.path() / "two_parts.bin";
        ASSERT_TRUE(write_attached_data_file(plan.entries, {default_compression_level, false, 0}, file, error))
            << error;
        two_parts = read_file(file);
        const std::vector<std::string> frames = frames_of(two_parts);
        ASSERT_EQ(frames.size(), 2u);
        second_frame = payload_format::header_size + frames[0].size();
        parts = {decompressed(frames[0]), decompressed(frames[1])};
        second_blocks = frame_blocks(two_parts, second_frame);
        ASSERT_TRUE(second_blocks.back().copied_end > second_blocks.back().copied_start + 2)
            << "the second frame's last block copies no bytes";
    }

    // The executable with other attached data in place of its own; list and
    // extract look for it wherever it lies.
    std::string replaced(const std::string& other) const {
        return bytes.substr(0, location.offset) + other + bytes.substr(location.offset + location.length);
    }

    std::vector<damage_case> damage_cases() const {
        const block_span& last = blocks.back();
        const std::size_t checksum =
            attached.size() - payload_format::trailer_size - payload_format::frame_checksum_size;
        std::string checksum_changed = attached;
        for (std::size_t index = checksum; index < checksum + payload_format::frame_checksum_size; ++index) {
            checksum_changed[index] ^= 0xFF;
        }
        return {
            {"bit flipped in the first block", replaced(with_bit_flipped(attached, middle_of_copied(copying.front()))),
             checksum_wrong(), true},
            {"bit flipped in the middle of the frame",
             replaced(with_bit_flipped(attached, middle_of_copied(copying[copying.size() / 2]))), checksum_wrong(),
             true},
            {"bit flipped in the last block", replaced(with_bit_flipped(attached, middle_of_copied(last))),
             checksum_wrong(), true},
            {"checksum changed", replaced(checksum_changed), checksum_wrong(), false},
            // A frame that does not end before the file does, or before what
            // looks like the trailer, is no attached data at all.
            {"file cut inside the frame", bytes.substr(0, location.offset + attached.size() / 2),
             "holds no attached data", false},
            {"frame cut inside its last block", replaced(with_trailer(attached.substr(0, middle_of_copied(last)))),
             "holds no attached data", false},
            {"a payload byte after the terminator", replaced(attached_data_for(payload_of(attached) + "x")),
             "attached data is damaged: bytes follow the terminator", false},
        };
    }

    // The damage that only attached data in two parts can have, and damage
    // to its second part.
    std::vector<damage_case> two_part_damage_cases() const {
        const block_span& last = second_blocks.back();
        const std::size_t first_window = payload_format::header_size + window_descriptor_offset;
        const std::size_t second_window = second_frame + window_descriptor_offset;
        const std::string frames = two_parts.substr(
            payload_format::header_size, two_parts.size() - payload_format::header_size - payload_format::trailer_size);
        std::string length_wrong = two_parts;
        length_wrong[two_parts.size() - payload_format::size_field_bytes] ^= 1;
        std::string terminator;
        payload_format::append_terminator(terminator);
        // The first part's last record goes on for a few bytes into the second.
        const std::size_t running_on = 30;
        return {
            {"bit flipped in the second frame's last block",
             replaced(with_bit_flipped(two_parts, middle_of_copied(last))), checksum_wrong(), true},
            {"file cut inside the second frame",
             replaced(two_parts).substr(0, location.offset + (second_frame + two_parts.size()) / 2),
             "holds no attached data", false},
            {"second frame cut inside its last block",
             replaced(with_trailer(two_parts.substr(0, middle_of_copied(last)))), "holds no attached data", false},
            // The launcher gives each of two decoders the smaller window only.
            {"second frame declaring the window of a single frame",
             replaced(with_byte(two_parts, second_window, payload_format::frame_window_descriptor)),
             "holds no attached data", false},
            {"first frame declaring the window of a single frame",
             replaced(with_byte(two_parts, first_window, payload_format::frame_window_descriptor)),
             "holds no attached data", false},
            {"a payload byte after the first part's terminator, where earlier versions wrote one",
             replaced(attached_data_for_parts({parts[0] + terminator + "x", parts[1]})),
             "attached data is damaged: bytes follow the terminator", false},
            {"a payload byte after the second part's terminator",
             replaced(attached_data_for_parts({parts[0], parts[1] + "x"})),
             "attached data is damaged: bytes follow the terminator", false},
            {"a record running on from the first part into the second",
             replaced(attached_data_for_parts(
                 {parts[0] + parts[1].substr(0, running_on), parts[1].substr(running_on)})),
             "attached data is damaged: the payload stream ends inside a record", false},
            // The launcher reads two parts at most.
            {"a third frame before the trailer",
             replaced(attached_data_around(
                 frames + compressed_frame(parts[1], frame_checksum::written, payload_format::part_window_log))),
             "holds no attached data", false},
            {"trailer's length not pointing back", replaced(length_wrong), "holds no attached data", false},
        };
    }

    // Each layout's attached data, intact, with the executables damaged from
    // it.
    struct damaged_layout {
        std::string intact;
        std::vector<damage_case> cases;
    };
    std::vector<damaged_layout> damaged_layouts() const {
        return {{attached, damage_cases()}, {two_parts, two_part_damage_cases()}};
    }

    std::vector<damage_case> all_damage_cases() const {
        std::vector<damage_case> cases;
        for (const damaged_layout& layout : damaged_layouts()) {
            cases.insert(cases.end(), layout.cases.begin(), layout.cases.end());
        }
        return cases;
    }

    scratch_directory scratch;
    fs::path packed;
    std::string bytes;  // the whole executable
    attached_location location{};
    std::string attached;
    std::vector<block_span> blocks;
    std::vector<block_span> copying;  // the blocks that copy bytes as they are
    std::string two_parts;            // the same application's attached data in two parts
    std::size_t second_frame = 0;     // where its second frame begins
    std::vector<std::string> parts;   // its parts, decompressed
    std::vector<block_span> second_blocks;
};

TEST_F(onefile_damage, list_and_extract_refuse_the_executable_whole) {
    const fs::path exe = scratch.path() / "damaged.exe";
    for (const damaged_layout& layout : damaged_layouts()) {
        write_file(exe, replaced(layout.intact));
        const command_result intact = run_packer({"list", exe.string()});
        ASSERT_EQ(intact.status, 0) << intact.standard_error;
    }
    const fs::path own = scratch.path() / "own";
    write_file(own / "own.txt", "mine");
    write_file(own / "sub" / "own.txt", "mine too");  // sub is also a directory of the application
    for (const damage_case& c : all_damage_cases()) {
        SCOPED_TRACE(c.what);
        write_file(exe, c.exe);
        const std::string error_line = "onefile: error: " + exe.string() + ": " + c.reason + "\n";
        const command_result listed = run_packer({"list", exe.string()});
        EXPECT_EQ(listed.status, 1);
        EXPECT_EQ(listed.standard_output, "");
        EXPECT_EQ(listed.standard_error, error_line);

        const fs::path fresh = scratch.path() / "fresh" / "out";
        const command_result into_fresh = run_packer({"extract", exe.string(), fresh.string()});
        EXPECT_EQ(into_fresh.status, 1);
        EXPECT_EQ(into_fresh.standard_error, error_line);
        EXPECT_FALSE(fs::exists(scratch.path() / "fresh"));

        const auto before = tree_snapshot(own);
        const command_result into_own = run_packer({"extract", exe.string(), own.string()});
        EXPECT_EQ(into_own.status, 1);
        EXPECT_EQ(into_own.standard_error, error_line);
        EXPECT_EQ(tree_snapshot(own), before);
    }
}

// Without the checksum the flips above would pass unseen: the frames would
// list as before, and decode to a payload stream that differs from the packed
// one in a single byte.
TEST_F(onefile_damage, flips_that_only_the_checksum_catches) {
    std::ostringstream intact_listing;
    std::string error;
    ASSERT_TRUE(list_entries(packed, intact_listing, error)) << error;
    const fs::path exe = scratch.path() / "unchecked.exe";
    for (const damaged_layout& layout : damaged_layouts()) {
        const std::string payload = payload_of(layout.intact);
        for (const damage_case& c : layout.cases) {
            if (!c.caught_by_checksum_alone) {
                continue;
            }
            SCOPED_TRACE(c.what);
            const std::string unchecked = without_checksum(c.exe.substr(location.offset, layout.intact.size()));
            write_file(exe, unchecked);
            std::ostringstream listing;
            EXPECT_TRUE(list_entries(exe, listing, error)) << error;
            EXPECT_EQ(listing.str(), intact_listing.str());
            const std::string damaged_payload = payload_of(unchecked);
            ASSERT_EQ(damaged_payload.size(), payload.size());
            std::size_t differing = 0;
            for (std::size_t index = 0; index < payload.size(); ++index) {
                differing += damaged_payload[index] != payload[index] ? 1 : 0;
            }
            EXPECT_EQ(differing, 1u);
        }
    }
}

}  // namespace
