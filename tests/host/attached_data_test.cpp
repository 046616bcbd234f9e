// Writing attached data and reading it back: the exact payload stream, the
// frame and trailer around it, repeatability, and list/extract.
#include <gtest/gtest.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <sstream>

#include "packer/app_tree.h"
#include "packer/attached_reader.h"
#include "packer/files.h"
#include "attached_file.h"
#include "packer_test_support.h"
#include "format/format.h"
#include "tests/windows/fixtures/corrupt/corrupt_cases.h"

#define XXH_INLINE_ALL
#include "xxhash.h"

namespace {

std::string as_text(const unsigned char* bytes, std::size_t count) {
    return std::string(reinterpret_cast<const char*>(bytes), count);
}

// The header and the frame header that all attached data the packer writes
// begins with.
std::string attached_start() {
    unsigned char frame_header[payload_format::frame_header_size];
    payload_format::store_frame_header(frame_header);
    return as_text(payload_format::header, payload_format::header_size) + as_text(frame_header, sizeof frame_header);
}

const std::string frame_start = attached_start();
// Where the frame header descriptor lies in attached data.
constexpr std::size_t descriptor_offset = payload_format::header_size + sizeof(payload_format::frame_magic);

// What precedes a record's content in the payload stream.
std::string record_head(const std::u16string& name, std::uint64_t size) {
    std::string bytes;
    payload_format::append_record_head(bytes, name.data(), name.size(), size);
    return bytes;
}

// A record of the payload stream for a name of ASCII characters.
std::string record(const std::string& ascii_name, const std::string& content) {
    return record_head(std::u16string(ascii_name.begin(), ascii_name.end()), content.size()) + content;
}

std::string terminator_bytes() {
    std::string bytes;
    payload_format::append_terminator(bytes);
    return bytes;
}

const std::string terminator = terminator_bytes();

struct written_data {
    std::string attached;
    std::uint64_t identifier = 0;
};

// The attached data that the packer's writer gives for the entries, and the
// content identifier it gives with it.
written_data write_attached(const std::vector<payload_entry>& entries, const compression_settings& settings) {
    scratch_directory scratch;
    const fs::path file = scratch.path() / "attached.bin";
    written_data written;
    owned_file out(std::fopen(file.c_str(), "wb"));
    image_output output{out.get(), file, 0, 0};
    std::string error;
    EXPECT_TRUE(out && write_attached_data(entries, settings, output, written.identifier, error)) << error;
    out.reset();
    written.attached = read_file(file);
    return written;
}

std::string attach(const std::vector<payload_entry>& entries, int level) {
    return write_attached(entries, {level, false}).attached;
}

void expect_framing(const std::string& attached) {
    ASSERT_GE(attached.size(), frame_start.size() + payload_format::trailer_size);
    EXPECT_EQ(attached.substr(0, frame_start.size()), frame_start);
    const std::size_t trailer = attached.size() - payload_format::trailer_size;
    EXPECT_TRUE(payload_format::is_trailer(reinterpret_cast<const unsigned char*>(attached.data()) + trailer, trailer));
}

class worked_example : public ::testing::TestWithParam<int> {};

TEST_P(worked_example, gives_the_exact_payload_stream_inside_the_framing) {
    scratch_directory scratch;
    write_file(scratch.path() / "m.dll", "MZ");
    write_file(scratch.path() / "d" / "f.txt", "hello");
    const std::string attached =
        attach({{scratch.path() / "m.dll", u"m.dll", 2}, {scratch.path() / "d" / "f.txt", u"d\\f.txt", 5}}, GetParam());
    const unsigned char expected[] = {
        0x6D, 0x00, 0x2E, 0x00, 0x64, 0x00, 0x6C, 0x00, 0x6C, 0x00, 0x00, 0x00,
        0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x4D, 0x5A,
        0x64, 0x00, 0x5C, 0x00, 0x66, 0x00, 0x2E, 0x00, 0x74, 0x00, 0x78, 0x00, 0x74, 0x00, 0x00, 0x00,
        0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x68, 0x65, 0x6C, 0x6C, 0x6F,
        0x00, 0x00,
    };
    ASSERT_EQ(sizeof expected, 53u);
    EXPECT_EQ(payload_of(attached), std::string(reinterpret_cast<const char*>(expected), sizeof expected));
    expect_framing(attached);
}

// The window must stay 2^27 whatever the level would choose for a small input.
INSTANTIATE_TEST_SUITE_P(levels, worked_example, ::testing::Values(1, default_compression_level, 19));

// The bytes a frame begins with: the magic, the descriptor and the window
// descriptor.
std::string frame_header(unsigned char descriptor, unsigned char window) {
    return as_text(payload_format::frame_magic, sizeof(payload_format::frame_magic)) +
           static_cast<char>(descriptor) + static_cast<char>(window);
}

// Frame headers as zstd may write them, read as every reader reads them: the
// window from its descriptor (exponent and eighths), or a single segment's
// from its content size, whose two-byte form counts from 256; the header's
// size from the fields the descriptor asks for. A reserved bit or a
// dictionary id is refused, and so is a header cut short.
TEST(frame_header, is_read_as_its_descriptor_declares_it) {
    const struct {
        const char* what;
        std::vector<unsigned char> after_magic;
        bool accepted;
        payload_format::frame_header_fields fields;
    } cases[] = {
        {"the packer's single frame", {0x04, 0x88}, true, {6, true, 1ull << 27}},
        {"the packer's part", {0x04, 0x70}, true, {6, true, 1ull << 24}},
        {"without checksum", {0x00, 0x88}, true, {6, false, 1ull << 27}},
        {"an eighth more", {0x00, 0x89}, true, {6, false, (1ull << 27) + (1ull << 24)}},
        {"the smallest window", {0x00, 0x00}, true, {6, false, 1ull << 10}},
        {"the unused bit set", {0x10, 0x88}, true, {6, false, 1ull << 27}},
        {"content size of 4 bytes beside the window", {0x84, 0x88, 1, 2, 3, 4}, true, {10, true, 1ull << 27}},
        {"single segment, one-byte size", {0x20, 200}, true, {6, false, 200}},
        {"single segment, two-byte size", {0x64, 0x00, 0x01}, true, {7, true, 256 + 256}},
        {"single segment, four-byte size", {0xA0, 0x00, 0x00, 0x00, 0x01}, true, {9, false, 1ull << 24}},
        {"single segment, eight-byte size", {0xE0, 0, 0, 0, 0, 1, 0, 0, 0}, true, {13, false, 1ull << 32}},
        {"reserved bit", {0x0C, 0x88}, false, {}},
        {"dictionary id of one byte", {0x05, 0x88, 0x07}, false, {}},
        {"dictionary id of four bytes", {0x07, 0x88, 1, 2, 3, 4}, false, {}},
        {"cut inside the content size", {0xA0, 0x00, 0x00}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = as_text(payload_format::frame_magic, sizeof(payload_format::frame_magic));
        bytes.append(c.after_magic.begin(), c.after_magic.end());
        const auto read = [&bytes](std::uint64_t offset, unsigned char* into, std::size_t count) {
            if (offset > bytes.size() || count > bytes.size() - offset) {
                return false;
            }
            std::memcpy(into, bytes.data() + offset, count);
            return true;
        };
        payload_format::frame_header_fields fields{};
        ASSERT_EQ(payload_format::read_frame_header(read, 0, fields), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(fields.size, c.fields.size);
            EXPECT_EQ(fields.checksum, c.fields.checksum);
            EXPECT_EQ(fields.window, c.fields.window);
        }
    }
}

// A stream larger than the threshold goes into two frames that split it
// between records, the terminator only at the second part's end, and each
// frame declaring the smaller window: the parts one after the other are the
// stream as one frame would hold it, and the identifier is its XXH64.
TEST(write_attached_data, splits_a_stream_larger_than_the_threshold_in_two_frames) {
    scratch_directory scratch;
    const struct {
        std::string name;
        std::string content;
    } files[] = {
        {"m.dll", "MZ"}, {"a", std::string(100, 'a')}, {"b", std::string(100, 'b')}, {"c", std::string(100, 'c')}};
    std::vector<payload_entry> entries;
    std::vector<std::string> records;
    for (const auto& file : files) {
        write_file(scratch.path() / file.name, file.content);
        entries.push_back({scratch.path() / file.name, std::u16string(file.name.begin(), file.name.end()),
                           file.content.size()});
        records.push_back(record(file.name, file.content));
    }
    // The records take 22, 112, 112 and 112 bytes, 358 in all; the record
    // end nearest the middle is the second's.
    const struct {
        const char* what;
        std::size_t entries;
        std::uint64_t split_above;
        std::size_t second_part_start;  // 0 for one part
    } cases[] = {
        {"far above the threshold", 4, 0, 2},
        {"one byte above the threshold", 4, 357, 2},
        {"at the threshold", 4, 358, 0},
        {"a single entry", 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const written_data written = write_attached(
            std::vector<payload_entry>(entries.begin(), entries.begin() + c.entries), {1, false, c.split_above});
        const auto first = records.begin();
        const std::size_t split = c.second_part_start == 0 ? c.entries : c.second_part_start;
        std::vector<std::string> expected_parts = {std::accumulate(first, first + split, std::string())};
        if (split < c.entries) {
            expected_parts.push_back(std::accumulate(first + split, first + c.entries, std::string()));
        }
        expected_parts.back() += terminator;
        const unsigned char window = expected_parts.size() == 1 ? payload_format::frame_window_descriptor
                                                                : payload_format::part_window_descriptor;
        const std::vector<std::string> frames = frames_of(written.attached);
        ASSERT_EQ(frames.size(), expected_parts.size());
        std::string stream;
        for (std::size_t part = 0; part < frames.size(); ++part) {
            EXPECT_EQ(frames[part].substr(0, payload_format::frame_header_size),
                      frame_header(payload_format::frame_header_descriptor, window));
            const std::string content = decompressed(frames[part]);
            EXPECT_EQ(content, expected_parts[part]) << "part " << part;
            stream += content;
        }
        EXPECT_EQ(written.identifier, XXH64(stream.data(), stream.size(), 0));
        const auto* const bytes = reinterpret_cast<const unsigned char*>(written.attached.data());
        const std::size_t trailer = written.attached.size() - payload_format::trailer_size;
        EXPECT_TRUE(payload_format::is_trailer(bytes + trailer, trailer));
    }
}

// A reader that knows the payload stream in one frame only reads a large
// application's two frames as one stream: a streaming decoder goes on from
// one frame into the next, and the records up to the terminator are every
// entry, with nothing after it.
TEST(write_attached_data, writes_two_frames_that_a_streaming_decoder_reads_as_one_stream) {
    scratch_directory scratch;
    const std::vector<std::pair<std::string, std::string>> files = {
        {"m.dll", main_module_image()},
        {"a.txt", generated_bytes(200 * 1024, 1)},
        {"b.bin", random_bytes(150 * 1024, 2)},
        {"c.txt", generated_bytes(100 * 1024, 3)},
    };
    std::vector<payload_entry> entries;
    for (const auto& [name, content] : files) {
        write_file(scratch.path() / name, content);
        entries.push_back({scratch.path() / name, std::u16string(name.begin(), name.end()), content.size()});
    }
    const std::string attached = write_attached(entries, {1, false, 0}).attached;
    ASSERT_EQ(frames_of(attached).size(), 2u);

    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
    ZSTD_inBuffer input = {attached.data() + payload_format::header_size,
                           attached.size() - payload_format::header_size - payload_format::trailer_size, 0};
    std::vector<char> buffer(ZSTD_DStreamOutSize());
    std::string stream;
    for (bool more = true; more;) {
        ZSTD_outBuffer output = {buffer.data(), buffer.size(), 0};
        const std::size_t result = ZSTD_decompressStream(context.get(), &output, &input);
        ASSERT_FALSE(ZSTD_isError(result)) << ZSTD_getErrorName(result);
        stream.append(buffer.data(), output.pos);
        more = input.pos < input.size || output.pos == output.size;
    }

    std::vector<std::pair<std::string, std::string>> read;
    std::size_t at = 0;
    for (;;) {
        std::string name;
        for (; at + 2 <= stream.size() && (stream[at] != 0 || stream[at + 1] != 0); at += 2) {
            name += stream[at];
        }
        at += 2;
        if (name.empty() || at + payload_format::size_field_bytes > stream.size()) {
            break;
        }
        const std::uint64_t size =
            payload_format::load_size_field(reinterpret_cast<const unsigned char*>(stream.data() + at));
        at += payload_format::size_field_bytes;
        read.emplace_back(name, stream.substr(at, size));
        at += size;
    }
    EXPECT_EQ(read, files);
    EXPECT_EQ(at, stream.size()) << "the terminator ends the stream";
}

// Between two records: the first part keeps the main module and the second
// gets one record at least, and of those splits the one whose parts' sizes
// differ least; none for a stream not larger than the threshold, or of one
// record. A record of a one-unit name takes 12 bytes besides its content.
TEST(second_part_start, splits_between_records_nearest_the_middle) {
    const struct {
        const char* what;
        std::vector<std::uint64_t> sizes;
        std::uint64_t split_above;
        std::size_t start;
    } cases[] = {
        {"one entry", {1000}, 0, 0},
        {"stream at the threshold", {100, 100}, 224, 0},
        {"stream one byte above the threshold", {100, 100}, 223, 1},
        // Record ends 22, 74, 116, 138 of 180.
        {"nearest record end before the middle", {10, 40, 30, 10, 30}, 0, 2},
        // Record ends 22, 54, 106, 128 of 170.
        {"nearest record end after the middle", {10, 20, 40, 10, 30}, 0, 3},
        {"main module larger than the rest", {1000, 10, 10, 10}, 0, 1},
        {"last entry larger than the rest", {10, 10, 10, 1000}, 0, 3},
    };
    for (const auto& c : cases) {
        std::vector<payload_entry> entries;
        for (const std::uint64_t size : c.sizes) {
            entries.push_back({fs::path(), u"f", size});
        }
        EXPECT_EQ(second_part_start(entries, c.split_above), c.start) << c.what;
    }
}

// Lines of text, count bytes: some byte values far more often than others.
std::string text_bytes(std::size_t count) {
    std::string text;
    for (std::size_t line = 0; text.size() < count; ++line) {
        text += "line " + std::to_string(line) + " of a text that compresses\n";
    }
    return text.substr(0, count);
}

TEST(second_part_start, weighs_content_that_does_not_compress_as_an_eighth_of_its_bytes) {
    constexpr std::size_t mebibyte = 1 << 20;
    const struct {
        const char* what;
        std::string first_file;
        std::size_t start;
    } cases[] = {
        // Bytes of 1/16 + 3 + 1 + 1 MiB: the middle lies in the 3 MiB file,
        // and by bytes the second part begins after it.
        {"text throughout", text_bytes(3 * mebibyte), 2},
        // Weighed 3/8 MiB, the file leaves the middle between the texts.
        {"noise first", random_bytes(3 * mebibyte, 5), 3},
        // Samples spread over the file see its text too.
        {"noise, then text", random_bytes(3 * mebibyte / 2, 5) + text_bytes(3 * mebibyte / 2), 2},
    };
    for (const auto& c : cases) {
        scratch_directory scratch;
        write_file(scratch.path() / "m.dll", text_bytes(mebibyte / 16));
        write_file(scratch.path() / "first", c.first_file);
        write_file(scratch.path() / "a.txt", text_bytes(mebibyte));
        write_file(scratch.path() / "b.txt", text_bytes(mebibyte));
        const std::vector<payload_entry> entries = {
            {scratch.path() / "m.dll", u"m.dll", mebibyte / 16},
            {scratch.path() / "first", u"first", c.first_file.size()},
            {scratch.path() / "a.txt", u"a.txt", mebibyte},
            {scratch.path() / "b.txt", u"b.txt", mebibyte},
        };
        EXPECT_EQ(second_part_start(entries, 0), c.start) << c.what;
    }
}

TEST(write_attached_data, streams_empty_and_large_files_exactly) {
    scratch_directory scratch;
    const std::string large = generated_bytes(3 * 1024 * 1024 + 17, 7);
    write_file(scratch.path() / "m.dll", "MZ");
    write_file(scratch.path() / "empty", "");
    write_file(scratch.path() / "large", large);
    const std::string attached = attach({{scratch.path() / "m.dll", u"m.dll", 2},
                                         {scratch.path() / "empty", u"empty", 0},
                                         {scratch.path() / "large", u"x\\large", large.size()}},
                                        default_compression_level);
    EXPECT_EQ(payload_of(attached), record("m.dll", "MZ") + record("empty", "") + record("x\\large", large) + terminator);
    expect_framing(attached);
}

TEST(write_attached_data, gives_identical_bytes_for_the_same_input) {
    // Several megabytes at level 1 make the compressor cut the input into
    // several jobs for its two workers.
    scratch_directory scratch;
    std::vector<payload_entry> entries;
    for (std::uint32_t index = 0; index < 6; ++index) {
        const fs::path file = scratch.path() / ("f" + std::to_string(index));
        const std::string bytes = generated_bytes(2 * 1024 * 1024 + index, index);
        write_file(file, bytes);
        entries.push_back({file, u"f" + std::u16string(1, char16_t(u'0' + index)), bytes.size()});
    }
    for (int level : {1, default_compression_level}) {
        const std::string first = attach(entries, level);
        EXPECT_EQ(attach(entries, level), first) << "level " << level;
    }
}

TEST(write_attached_data, refuses_a_file_that_changed_size) {
    scratch_directory scratch;
    write_file(scratch.path() / "f", "12345");
    const fs::path output = scratch.path() / "attached.bin";
    const struct {
        std::uint64_t recorded;
        const char* reason;
    } cases[] = {{6, "file shrank while packing"}, {4, "file grew while packing"}};
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(write_attached_data_file({{scratch.path() / "f", u"f", c.recorded}}, {1, false}, output, error));
        EXPECT_EQ(error, (scratch.path() / "f").string() + ": " + c.reason);
    }
}

// The file that failed and the system's own reason, whether the failure came
// when opening, reading, writing or closing.
TEST(write_attached_data, reports_the_file_and_the_systems_reason) {
    const struct {
        const char* what;
        std::string source;  // "{scratch}" stands for the scratch directory
        std::string output;
        std::string error;
    } cases[] = {
        {"source missing", "{scratch}/gone", "{scratch}/attached.bin",
         "{scratch}/gone: cannot read: No such file or directory"},
        {"source is a directory", "{scratch}/folder", "{scratch}/attached.bin",
         "{scratch}/folder: cannot read: Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_directory scratch;
        write_file(scratch.path() / "f", "12345");
        fs::create_directory(scratch.path() / "folder");
        const fs::path source = in_scratch(c.source, scratch.path());
        std::string error;
        EXPECT_FALSE(write_attached_data_file({{source, u"f", 5}}, {1, false}, in_scratch(c.output, scratch.path()), error));
        EXPECT_EQ(error, in_scratch(c.error, scratch.path()));
    }
}

// A file that something else took the place of between the walk and the
// read: a link (which could lead anywhere), a FIFO (which would keep the
// packer waiting for a writer) or a directory is refused, not read.
TEST(write_attached_data, refuses_a_file_replaced_after_the_walk) {
    const struct {
        const char* what;
        std::function<void(const fs::path& file, const fs::path& scratch)> replace;
        std::string reason;
    } cases[] = {
        {"link to a file outside",
         [](const fs::path& file, const fs::path& scratch) { fs::create_symlink(scratch / "outside.txt", file); },
         "is a symbolic link"},
        {"link to a file inside",
         [](const fs::path& file, const fs::path&) { fs::create_symlink("m.dll", file); }, "is a symbolic link"},
        {"FIFO", [](const fs::path& file, const fs::path&) { ASSERT_EQ(mkfifo(file.c_str(), 0644), 0); },
         "not a regular file"},
        {"directory", [](const fs::path& file, const fs::path&) { fs::create_directory(file); },
         "cannot read: Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_directory scratch;
        const fs::path app = scratch.path() / "app";
        write_file(app / "m.dll", main_module_image());
        write_file(app / "f.txt", "12345");
        write_file(scratch.path() / "outside.txt", "12345");
        app_plan plan;
        std::string error;
        ASSERT_TRUE(plan_app(app, "", plan, error)) << error;
        fs::remove(app / "f.txt");
        c.replace(app / "f.txt", scratch.path());
        EXPECT_FALSE(write_attached_data_file(plan.entries, {1, false}, scratch.path() / "attached.bin", error));
        EXPECT_EQ(error, (app / "f.txt").string() + ": " + c.reason);
    }
}

// A link that the walk found inside the tree is read as the file it led to
// then, even when it has been turned to lead outside since.
TEST(write_attached_data, reads_a_link_as_the_file_it_resolved_to) {
    scratch_directory scratch;
    const fs::path app = scratch.path() / "app";
    write_file(app / "m.dll", main_module_image());
    write_file(app / "real" / "data.txt", "inside");
    write_file(scratch.path() / "secret.txt", "secret");
    fs::create_symlink("real/data.txt", app / "alias.txt");
    app_plan plan;
    std::string error;
    ASSERT_TRUE(plan_app(app, "", plan, error)) << error;
    fs::remove(app / "alias.txt");
    fs::create_symlink(scratch.path() / "secret.txt", app / "alias.txt");
    const std::string attached = attach(plan.entries, 1);
    EXPECT_EQ(payload_of(attached), record("m.dll", main_module_image()) + record("alias.txt", "inside") +
                                        record("real\\data.txt", "inside") + terminator);
}

// ---- Reading back ------------------------------------------------------------

std::map<std::string, std::string> tree_content(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            files[fs::relative(entry.path(), root).string()] = read_file(entry.path());
        }
    }
    return files;
}

void make_sample_app(const fs::path& app) {
    write_file(app / "main.dll", main_module_image());
    write_file(app / "empty.txt", "");
    write_file(app / "big.bin", generated_bytes(300 * 1024, 11));
    write_file(app / "lib" / "helper.dll", "helper");
    write_file(app / "lib" / "data" / "deep" / "x.json", "{}");
    write_file(app / "\xC3\xA9t\xC3\xA9" / "\xF0\x9F\x98\x80.txt", "smile");
}

// An executable-like file: other bytes around the attached data, with a
// false start (header and frame magic that lead nowhere) before it.
std::string embedded(const std::string& attached) {
    return "MZ" + generated_bytes(5000, 3) + frame_start + "junk" + generated_bytes(70000, 4) + attached +
           generated_bytes(1000, 5);
}

// The same entries and bytes whether the packer wrote the stream in one part
// or in two.
TEST(read_attached_data, lists_and_extracts_what_was_packed_byte_for_byte) {
    scratch_directory scratch;
    const fs::path app = scratch.path() / "app";
    make_sample_app(app);
    app_plan plan;
    std::string error;
    ASSERT_TRUE(plan_app(app, "", plan, error)) << error;
    const struct {
        const char* what;
        std::uint64_t split_above;
        std::size_t frames;
    } layouts[] = {{"one part", two_parts_above, 1}, {"two parts", 0, 2}};
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.what);
        const std::string attached =
            write_attached(plan.entries, {default_compression_level, false, layout.split_above}).attached;
        ASSERT_EQ(frames_of(attached).size(), layout.frames);
        const fs::path exe = scratch.path() / "app.exe";
        write_file(exe, embedded(attached));

        std::ostringstream listing;
        ASSERT_TRUE(list_entries(exe, listing, error)) << error;
        EXPECT_EQ(listing.str(),
                  std::to_string(main_module_image().size()) + "\tmain.dll\n" + std::to_string(300 * 1024) +
                      "\tbig.bin\n0\tempty.txt\n6\tlib\\helper.dll\n2\tlib\\data\\deep\\x.json\n"
                      "5\t\xC3\xA9t\xC3\xA9\\\xF0\x9F\x98\x80.txt\n");

        const fs::path out = scratch.path() / layout.what;
        ASSERT_TRUE(extract_entries(exe, out, error)) << error;
        EXPECT_EQ(tree_content(out), tree_content(app));
    }
}

// The attached data and each of its frames, in one part and in two.
TEST(read_attached_data, finds_the_location_inside_other_bytes) {
    scratch_directory scratch;
    write_file(scratch.path() / "m.dll", "MZ");
    write_file(scratch.path() / "f.txt", "hello");
    const std::vector<payload_entry> entries = {{scratch.path() / "m.dll", u"m.dll", 2},
                                                {scratch.path() / "f.txt", u"f.txt", 5}};
    for (const std::uint64_t split_above : {two_parts_above, std::uint64_t{0}}) {
        SCOPED_TRACE(split_above);
        const std::string attached = write_attached(entries, {1, false, split_above}).attached;
        const std::string file = embedded(attached);
        write_file(scratch.path() / "app.exe", file);
        attached_location location{};
        std::string error;
        ASSERT_TRUE(find_attached_data(scratch.path() / "app.exe", location, error)) << error;
        EXPECT_EQ(file.substr(location.offset, location.length), attached);
        const std::vector<std::string> frames = frames_of(attached);
        ASSERT_EQ(frames.size(), split_above == 0 ? 2u : 1u);
        ASSERT_EQ(location.frames.count, frames.size());
        std::uint64_t frame = payload_format::header_size;
        for (std::size_t part = 0; part < frames.size(); ++part) {
            EXPECT_EQ(location.frames.begin[part], frame) << "part " << part;
            EXPECT_EQ(location.frames.end[part], frame + frames[part].size()) << "part " << part;
            frame += frames[part].size();
        }
    }
}

struct damaged_case {
    const char* what;
    std::string file;
    std::string reason;
};

TEST(read_attached_data, refuses_files_without_intact_attached_data) {
    const std::string good = attached_data_for(record("m.dll", "MZ") + terminator);
    const std::string old = attached_data_for(record("m.dll", "MZ") + terminator, frame_checksum::absent);
    std::string wrong_length = good;
    wrong_length[wrong_length.size() - payload_format::size_field_bytes] ^= 1;
    std::string nonzero_gap = good;
    nonzero_gap[good.size() - payload_format::trailer_size] = 1;
    const std::size_t checksum_end = good.size() - payload_format::trailer_size;
    const std::size_t checksum_start = checksum_end - payload_format::frame_checksum_size;
    const std::string checksum_wrong = std::string("attached data is damaged: ") +
                                       ZSTD_getErrorString(ZSTD_error_checksum_wrong);
    // The second part decodes to more than the reader takes at once, so that
    // its checksum is reached only after its first record was read.
    const std::string two_parts =
        attached_data_for_parts({record("m.dll", "MZ"), record("f.txt", generated_bytes(1 << 20, 1)) + terminator});
    const std::size_t second_checksum_end = two_parts.size() - payload_format::trailer_size;
    const damaged_case cases[] = {
        {"no attached data", generated_bytes(4096, 1), "holds no attached data"},
        {"empty file", "", "holds no attached data"},
        {"header only", frame_start, "holds no attached data"},
        {"length field not pointing back", wrong_length, "holds no attached data"},
        {"no zero bytes before the length", nonzero_gap, "holds no attached data"},
        {"truncated", good.substr(0, good.size() - 1), "holds no attached data"},
        {"no terminator", attached_data_for(record("m.dll", "MZ")),
         "attached data is damaged: the payload stream ends inside a record"},
        {"size beyond the stream", attached_data_for(record_head(u"m.dll", 3) + "MZ"),
         "attached data is damaged: the payload stream ends inside a record"},
        {"bytes after the terminator", attached_data_for(record("m.dll", "MZ") + terminator + "x"),
         "attached data is damaged: bytes follow the terminator"},
        {"name of 1024 code units", attached_data_for(record(std::string(1024, 'n'), "") + terminator),
         "attached data is damaged: an entry name is longer than 1023 code units"},
        // The descriptor decides whether four checksum bytes lie between the
        // last block and the trailer; read wrongly, the trailer is missed.
        {"checksum flag cleared",
         with_byte(good, descriptor_offset, payload_format::frame_header_descriptor_without_checksum),
         "holds no attached data"},
        {"checksum flag set without a checksum",
         with_byte(old, descriptor_offset, payload_format::frame_header_descriptor), "holds no attached data"},
        {"descriptor asking for a dictionary", with_byte(good, descriptor_offset, 0x05), "holds no attached data"},
        {"another window", with_byte(good, descriptor_offset + 1, 0x90), "holds no attached data"},
        // Each of two decoders gets the smaller window only.
        {"two frames with the single frame's window",
         attached_data_around(compressed_frame(record("m.dll", "MZ") + terminator) + compressed_frame(terminator)),
         "holds no attached data"},
        // Each decoder of two is held to the part's window, so list and
        // extract take no larger one either.
        {"two frames with a window between the two",
         attached_data_around(
             compressed_frame(record("m.dll", "MZ") + terminator, frame_checksum::written,
                              payload_format::part_window_log + 2) +
             compressed_frame(terminator, frame_checksum::written, payload_format::part_window_log + 2)),
         "holds no attached data"},
        {"checksum first byte changed", with_byte(good, checksum_start, good[checksum_start] ^ 0x01), checksum_wrong},
        {"checksum last byte changed", with_byte(good, checksum_end - 1, good[checksum_end - 1] ^ 0x80),
         checksum_wrong},
        // Found only after the first part's records were read.
        {"second frame's checksum changed",
         with_byte(two_parts, second_checksum_end - 1, two_parts[second_checksum_end - 1] ^ 0x80), checksum_wrong},
    };
    scratch_directory scratch;
    const fs::path file = scratch.path() / "app.exe";
    for (const damaged_case& c : cases) {
        write_file(file, c.file);
        std::ostringstream listing;
        std::string error;
        EXPECT_FALSE(list_entries(file, listing, error)) << c.what;
        EXPECT_EQ(error, file.string() + ": " + c.reason) << c.what;
        EXPECT_EQ(listing.str(), "") << c.what;
    }
}

// Every layout a reader accepts gives the same entries: one frame with the
// larger window, two with the smaller one, and in each the frames of
// executables packed before the content checksum was written.
TEST(read_attached_data, lists_and_extracts_every_layout) {
    const std::string main_module = record("m.dll", "MZ");
    const std::string other = record("d\\f.txt", "hello");
    const std::string whole = main_module + other + terminator;
    const std::vector<std::string> parts = {main_module, other + terminator};
    const unsigned char with_checksum = payload_format::frame_header_descriptor;
    const unsigned char without_checksum = payload_format::frame_header_descriptor_without_checksum;
    const unsigned char single_window = payload_format::frame_window_descriptor;
    const unsigned char part_window = payload_format::part_window_descriptor;
    const struct {
        const char* what;
        std::string attached;
        std::string frame_start;  // of each frame
        std::size_t frames;
    } cases[] = {
        {"one frame", attached_data_for(whole), frame_header(with_checksum, single_window), 1},
        {"one frame without checksum", attached_data_for(whole, frame_checksum::absent),
         frame_header(without_checksum, single_window), 1},
        {"two frames", attached_data_for_parts(parts), frame_header(with_checksum, part_window), 2},
        {"two frames without checksum", attached_data_for_parts(parts, frame_checksum::absent),
         frame_header(without_checksum, part_window), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> frames = frames_of(c.attached);
        ASSERT_EQ(frames.size(), c.frames);
        for (const std::string& frame : frames) {
            ASSERT_EQ(frame.substr(0, payload_format::frame_header_size), c.frame_start);
        }
        scratch_directory scratch;
        const fs::path exe = scratch.path() / "app.exe";
        write_file(exe, embedded(c.attached));
        std::ostringstream listing;
        std::string error;
        ASSERT_TRUE(list_entries(exe, listing, error)) << error;
        EXPECT_EQ(listing.str(), "2\tm.dll\n5\td\\f.txt\n");
        ASSERT_TRUE(extract_entries(exe, scratch.path() / "out", error)) << error;
        EXPECT_EQ(tree_snapshot(scratch.path() / "out"),
                  (std::map<std::string, std::string>{{"m.dll", "MZ"}, {"d/", ""}, {"d/f.txt", "hello"}}));
    }
}

// Every layout of the layout table, as list and extract decide it; the
// launcher decides the same table alike (corrupt_launcher_tests). Where a
// name comes twice in one frame, the later record's file is the one
// extracted.
TEST(read_attached_data, decides_every_layout_as_the_launcher_does) {
    const std::string image = main_module_image();
    const entry_record main_module = {u"probe.dll", byte_string(image.begin(), image.end())};
    const entry_record dependency = {u"probe_output.dll", byte_string(image.begin(), image.end())};
    for (const layout_case& c : make_layout_cases(main_module, dependency)) {
        SCOPED_TRACE(c.name);
        scratch_directory scratch;
        const fs::path exe = scratch.path() / "app.exe";
        write_file(exe, embedded(std::string(c.attached.begin(), c.attached.end())));
        const fs::path out = scratch.path() / "out";
        std::ostringstream listing;
        std::string error;
        std::string extract_error;
        const bool listed = list_entries(exe, listing, error);
        const bool extracted = extract_entries(exe, out, extract_error);
        if (!c.reason.empty()) {
            EXPECT_FALSE(listed);
            EXPECT_EQ(listing.str(), "");
            EXPECT_EQ(error, exe.string() + ": " + c.reason);
            EXPECT_FALSE(extracted);
            EXPECT_EQ(extract_error, error);
            EXPECT_FALSE(fs::exists(out));
            continue;
        }
        std::string expected_listing;
        std::map<std::string, std::string> expected_files;
        for (const entry_record& entry : c.entries) {
            const std::string name(entry.name.begin(), entry.name.end());
            const std::string content(entry.content.begin(), entry.content.end());
            expected_listing += std::to_string(content.size()) + "\t" + name + "\n";
            std::string path = name;
            std::replace(path.begin(), path.end(), '\\', '/');
            expected_files[path] = content;
        }
        ASSERT_TRUE(listed) << error;
        EXPECT_EQ(listing.str(), expected_listing);
        ASSERT_TRUE(extracted) << extract_error;
        EXPECT_EQ(tree_content(out), expected_files);
    }
}

TEST(read_attached_data, lists_a_name_of_exactly_1023_code_units) {
    scratch_directory scratch;
    const std::string name(1023, 'n');
    write_file(scratch.path() / "app.exe", attached_data_for(record(name, "") + terminator));
    std::ostringstream listing;
    std::string error;
    ASSERT_TRUE(list_entries(scratch.path() / "app.exe", listing, error)) << error;
    EXPECT_EQ(listing.str(), "0\t" + name + "\n");
}

TEST(extract_entries, refuses_names_that_would_leave_the_directory) {
    const std::string names[] = {"..\\evil", "a\\..\\..\\evil", "\\evil", "C:evil", "a\\\\evil",
                                 "a/../../evil", ".", "a\\.\\evil", "a\\", "evil:stream"};
    scratch_directory scratch;
    const fs::path exe = scratch.path() / "app.exe";
    const fs::path out = scratch.path() / "deep" / "out";
    for (const std::string& name : names) {
        write_file(exe, attached_data_for(record(name, "x") + terminator));
        std::string error;
        EXPECT_FALSE(extract_entries(exe, out, error)) << name;
        EXPECT_EQ(error.rfind(exe.string() + ": refusing entry name ", 0), 0u) << error;
        EXPECT_FALSE(fs::exists(scratch.path() / "evil")) << name;
        EXPECT_FALSE(fs::exists(scratch.path() / "deep" / "evil")) << name;
        // Made for the extraction, and taken back with it.
        EXPECT_FALSE(fs::exists(scratch.path() / "deep")) << name;
    }
}

TEST(extract_entries, refuses_unpaired_surrogates_in_names) {
    scratch_directory scratch;
    const fs::path exe = scratch.path() / "app.exe";
    const std::u16string name_with_lone_surrogate = {u'a', char16_t(0xD83D)};
    write_file(exe, attached_data_for(record_head(name_with_lone_surrogate, 0) + terminator));
    std::string error;
    EXPECT_FALSE(extract_entries(exe, scratch.path() / "out", error));
    EXPECT_EQ(error, exe.string() + ": refusing entry name a\xEF\xBF\xBD: not valid UTF-16");
}

TEST(extract_entries, never_overwrites_or_follows_a_link) {
    scratch_directory scratch;
    const fs::path exe = scratch.path() / "app.exe";
    const fs::path out = scratch.path() / "out";
    write_file(out / "taken.txt", "old");
    fs::create_directory(scratch.path() / "elsewhere");
    fs::create_directory_symlink(scratch.path() / "elsewhere", out / "link");
    const struct {
        const char* name;
        fs::path target;
        const char* reason;
    } cases[] = {
        {"taken.txt", out / "taken.txt", "already exists"},
        {"link\\f.txt", out / "link", "exists and is not a directory"},
        {"link", out / "link", "already exists"},
    };
    for (const auto& c : cases) {
        write_file(exe, attached_data_for(record(c.name, "new") + terminator));
        std::string error;
        EXPECT_FALSE(extract_entries(exe, out, error)) << c.name;
        EXPECT_EQ(error, c.target.string() + ": " + c.reason);
    }
    EXPECT_EQ(read_file(out / "taken.txt"), "old");
    EXPECT_TRUE(fs::is_empty(scratch.path() / "elsewhere"));
}

// Records that extract without trouble, into new and into existing
// directories, ahead of the one that fails.
const std::string good_records = record("a.txt", "A") + record("new\\deep\\b.txt", "B") + record("sub\\c.txt", "C");

TEST(extract_entries, takes_back_everything_it_made_when_anything_fails) {
    const struct {
        const char* what;
        std::string payload;
        std::string file;  // relative to the extraction directory, or empty for the executable
        std::string reason;
    } cases[] = {
        {"a name taken by a directory made for an earlier record", good_records + record("new\\deep", "") + terminator,
         "new/deep", "already exists"},
        {"a directory where a file was made", good_records + record("a.txt\\x", "") + terminator, "a.txt",
         "exists and is not a directory"},
        {"a name leaving the directory", good_records + record("..\\evil", "x") + terminator, "",
         "refusing entry name ..\\evil: does not stay below the directory"},
        {"a record cut short", good_records + record("d.txt", "DDDD").substr(0, 20), "",
         "attached data is damaged: the payload stream ends inside a record"},
        {"a byte after the terminator", good_records + terminator + "x", "",
         "attached data is damaged: bytes follow the terminator"},
    };
    for (const auto& c : cases) {
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (existing ? ", existing directory" : ", new directory"));
            scratch_directory scratch;
            const fs::path exe = scratch.path() / "app.exe";
            write_file(exe, attached_data_for(c.payload));
            const fs::path out = existing ? scratch.path() / "out" : scratch.path() / "new" / "deeper" / "out";
            if (existing) {
                write_file(out / "own.txt", "mine");
                write_file(out / "sub" / "own.txt", "mine too");
            }
            const auto before = tree_snapshot(scratch.path());
            std::string error;
            EXPECT_FALSE(extract_entries(exe, out, error));
            EXPECT_EQ(error, (c.file.empty() ? exe : out / c.file).string() + ": " + c.reason);
            EXPECT_EQ(tree_snapshot(scratch.path()), before);
        }
    }
}

// A file that cannot be written, for a user without write permission in one
// of the directory's subdirectories: what was written before it goes again.
TEST(extract_entries, takes_back_what_it_wrote_when_a_write_fails) {
    scratch_directory scratch;
    const fs::path exe = scratch.path() / "app.exe";
    write_file(exe, attached_data_for(good_records + record("locked\\f.txt", "F") + terminator));
    const fs::path out = scratch.path() / "out";
    fs::create_directories(out / "locked");
    fs::permissions(out, fs::perms::all);
    fs::permissions(out / "locked", fs::perms::all & ~(fs::perms::owner_write | fs::perms::group_write |
                                                       fs::perms::others_write));
    const auto before = tree_snapshot(out);
    const command_result result = run_packer({"extract", exe.string(), out.string()}, true);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standard_error,
              "onefile: error: " + (out / "locked" / "f.txt").string() + ": cannot write: Permission denied\n");
    EXPECT_EQ(tree_snapshot(out), before);
}

TEST(extract_entries, refuses_a_directory_that_is_a_file) {
    scratch_directory scratch;
    const fs::path exe = scratch.path() / "app.exe";
    write_file(exe, attached_data_for(good_records + terminator));
    write_file(scratch.path() / "out", "a file");
    std::string error;
    EXPECT_FALSE(extract_entries(exe, scratch.path() / "out", error));
    EXPECT_EQ(error, (scratch.path() / "out").string() + ": exists and is not a directory");
    EXPECT_EQ(read_file(scratch.path() / "out"), "a file");
}

}  // namespace
