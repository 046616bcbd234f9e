// The payload stream reader, exercised in process over attached data made by
// the tests. Its stops are death tests.
#include <io.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diagnostics/diagnostics.h"
#include "fixtures/corrupt/corrupt_cases.h"
#include "payload/payload.h"

namespace {

std::size_t constexpr capacity = payload_output_capacity;
std::size_t constexpr content_chunk_size = 32768;

// The error exits write to standard output, but a death test sees only the
// standard error of the dying process: the statement joins the two first, so
// that the exact line can be matched.
void expect_stop(const std::function<void()>& run, const char* message) {
    EXPECT_EXIT(
        {
            _dup2(_fileno(stderr), _fileno(stdout));
            run();
        },
        testing::ExitedWithCode(exit_status_failure), testing::Eq(std::string(message) + "\n"));
}

byte_string read_bytes(std::size_t count) {
    byte_string bytes(count);
    read_payload(bytes.data(), count);
    return bytes;
}

byte_string slice(const byte_string& bytes, std::size_t begin, std::size_t length) {
    return byte_string(bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                       bytes.begin() + static_cast<std::ptrdiff_t>(begin + length));
}

std::uint64_t read_size_field() {
    byte_string const field = read_bytes(payload_format::size_field_bytes);
    std::uint64_t size = 0;
    for (std::size_t i = field.size(); i > 0; --i) size = size << 8 | field[i - 1];
    return size;
}

// Reads the payload stream as unpacking does, up to its terminator: each
// name, its size field, and the content in chunks of at most 32 KiB.
void read_stream_to_terminator() {
    static unsigned char chunk[content_chunk_size];
    wchar_t name[payload_format::entry_name_capacity];
    for (read_entry_name(name); name[0] != L'\0'; read_entry_name(name)) {
        for (std::uint64_t left = read_size_field(); left > 0;) {
            std::size_t const count = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof(chunk)));
            read_payload(chunk, count);
            left -= count;
        }
    }
}

// Text and noise in turns: the frame then holds compressed and raw blocks.
byte_string mixed_payload(std::size_t size) {
    byte_string payload;
    for (unsigned part = 0; payload.size() < size; ++part) {
        byte_string const piece = noise(5000 + part * 977, part);
        payload.insert(payload.end(), piece.begin(), piece.end());
        for (int line = 0; line < 400; ++line) {
            std::string const words = "entry " + std::to_string(part) + " line " + std::to_string(line) + "\n";
            payload.insert(payload.end(), words.begin(), words.end());
        }
    }
    payload.resize(size);
    return payload;
}

// Noise of three decoded buffers, and where the blocks of its frame lie: it
// is stored in raw blocks of 128 KiB, a decoded buffer each.
struct noise_frame {
    byte_string payload;
    byte_string frame;
    std::vector<frame_block> blocks;
};

void make_noise_frame(noise_frame& made) {
    made.payload = noise(3 * capacity, 4);
    made.frame = compress_frame(made.payload);
    made.blocks = frame_blocks(made.frame);
    ASSERT_GE(made.blocks.size(), 3u);
    ASSERT_EQ(made.blocks[1].end - made.blocks[0].begin, 2 * (3 + capacity))
        << "noise is stored in raw blocks of 128 KiB";
}

class payload_reader_test : public testing::Test {
protected:
    // The reader reads the attached data in place, so the test keeps it.
    void open_over(byte_string data) {
        attached_bytes = std::move(data);
        set_attached_data(attached_bytes.data(), attached_bytes.size());
        open_payload_reader();
    }

    void TearDown() override { close_payload_reader(); }

    byte_string attached_bytes;
};

TEST(attached_data_builders, write_records_as_the_format_defines_them) {
    byte_string stream;
    append_record(stream, u"m.dll", {'M', 'Z'});
    append_record(stream, u"d\\f.txt", {'h', 'e', 'l', 'l', 'o'});
    append_terminator(stream);
    byte_string const worked_example = {
        0x6D, 0x00, 0x2E, 0x00, 0x64, 0x00, 0x6C, 0x00, 0x6C, 0x00, 0x00, 0x00,  // m.dll
        0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                          // size 2
        0x4D, 0x5A,                                                              // content
        0x64, 0x00, 0x5C, 0x00, 0x66, 0x00, 0x2E, 0x00, 0x74, 0x00, 0x78, 0x00, 0x74, 0x00, 0x00, 0x00,  // d\f.txt
        0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                          // size 5
        0x68, 0x65, 0x6C, 0x6C, 0x6F,                                            // hello
        0x00, 0x00,                                                              // terminator
    };
    EXPECT_EQ(stream, worked_example);
}

TEST(attached_data_builders, write_the_frame_and_trailer_as_the_packer_does) {
    byte_string const frame = compress_frame(mixed_payload(1000));
    byte_string const expected_start = {0x28, 0xB5, 0x2F, 0xFD, 0x04, 0x88};
    ASSERT_GE(frame.size(), expected_start.size());
    EXPECT_EQ(slice(frame, 0, expected_start.size()), expected_start);

    byte_string const data = attach(frame);
    std::size_t const length = data.size();
    EXPECT_EQ(slice(data, 0, 3), (byte_string{'K', 'A', 'Y'}));
    byte_string expected_trailer = {0, 0};
    for (int shift = 0; shift < 64; shift += 8) {
        expected_trailer.push_back(static_cast<unsigned char>((length - 8) >> shift));
    }
    EXPECT_EQ(slice(data, length - payload_format::trailer_size, payload_format::trailer_size), expected_trailer);
}

TEST_F(payload_reader_test, a_reader_opened_again_reads_the_new_stream_whole_to_its_trailer_and_nothing_of_the_old) {
    // The first reader stops with most of a decoded buffer not handed out.
    byte_string const old_payload = mixed_payload(3 * capacity);
    open_over(attach(compress_frame(old_payload)));
    EXPECT_EQ(read_bytes(10), slice(old_payload, 0, 10));
    close_payload_reader();

    byte_string const payload = noise(capacity + 5, 9);
    open_over(attach(compress_frame(payload)));
    EXPECT_EQ(read_bytes(payload.size()), payload);
    EXPECT_EQ(verify_payload_end(), part_end::before_trailer) << "the frame ends where the trailer begins";
}

// With the third block's header damaged, the first block's bytes come out
// in order, and a request that ends with them decodes nothing more; the
// decoding that the next request needs meets the damage, whether that
// request begins at the first block's end or three bytes before it.
TEST_F(payload_reader_test, a_request_ending_with_the_decoded_bytes_decodes_nothing_more_and_the_next_meets_damage) {
    noise_frame noisy;
    ASSERT_NO_FATAL_FAILURE(make_noise_frame(noisy));
    const byte_string& payload = noisy.payload;
    byte_string damaged = attach(noisy.frame);
    constexpr unsigned char reserved_block_type = 3 << 1;
    damaged[payload_format::header_size + noisy.blocks[2].begin] |= reserved_block_type;

    struct requests_case {
        const char* what;
        std::size_t whole;     // requests that come out whole, of these sizes
        std::size_t stopping;  // the request that stops
    };
    requests_case const cases[] = {
        {"a request that ends at the first block's end, then one byte", capacity, 1},
        {"a request that leaves three bytes of the first block, then eight", capacity - 3, 8},
    };
    for (const requests_case& c : cases) {
        SCOPED_TRACE(c.what);
        open_over(damaged);
        EXPECT_EQ(read_bytes(c.whole), slice(payload, 0, c.whole));
        expect_stop([&c] { read_bytes(c.stopping); }, message_decode_failed);
        close_payload_reader();
    }
}

// The decoder sees all the remaining input at every call, so it returns
// without output while input remains only where a frame ends before it has
// produced anything: a skippable frame, or an empty one.
TEST_F(payload_reader_test, calls_that_produce_nothing_are_followed_by_more_calls_while_input_remains) {
    byte_string const payload = mixed_payload(2 * capacity + 12345);
    byte_string const first_half = slice(payload, 0, payload.size() / 2);
    byte_string const second_half = slice(payload, first_half.size(), payload.size() - first_half.size());
    auto const joined = [](std::initializer_list<byte_string> parts) {
        byte_string bytes;
        for (const byte_string& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
        return bytes;
    };
    struct frames_case {
        const char* name;
        byte_string frames;
    };
    frames_case const cases[] = {
        {"skippable frame first", joined({skippable_frame(0), compress_frame(payload)})},
        {"several skippable frames first",
         joined({skippable_frame(0), skippable_frame(1), skippable_frame(5000), compress_frame(payload)})},
        {"empty frames first", joined({compress_frame({}), compress_frame({}), compress_frame(payload)})},
        {"skippable frame between two frames",
         joined({compress_frame(first_half), skippable_frame(16), compress_frame(second_half)})},
    };
    std::mt19937 generator(11);
    std::uniform_int_distribution<std::size_t> request_size(1, 3000);
    for (const frames_case& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        open_over(attach(test_case.frames));
        for (std::size_t done = 0; done < payload.size();) {
            std::size_t const count = std::min(request_size(generator), payload.size() - done);
            ASSERT_EQ(read_bytes(count), slice(payload, done, count)) << "at offset " << done;
            done += count;
        }
        close_payload_reader();
    }
}

TEST_F(payload_reader_test, random_sized_requests_give_exactly_the_stream) {
    byte_string const payload = mixed_payload(5 * capacity + 4321);
    std::size_t const largest_requests[] = {2, 33, content_chunk_size, 3 * capacity};
    std::mt19937 generator(5);
    for (std::size_t const largest : largest_requests) {
        SCOPED_TRACE("requests of up to " + std::to_string(largest) + " bytes");
        open_over(attach(compress_frame(payload)));
        std::uniform_int_distribution<std::size_t> request_size(1, largest);
        for (std::size_t done = 0; done < payload.size();) {
            std::size_t const count = std::min(request_size(generator), payload.size() - done);
            ASSERT_EQ(read_bytes(count), slice(payload, done, count)) << "at offset " << done;
            done += count;
        }
        EXPECT_EQ(verify_payload_end(), part_end::before_trailer);
        close_payload_reader();
    }
}

// As the unpacking reads content on demand, mixed with the copying requests
// that read names and sizes.
TEST_F(payload_reader_test, in_place_requests_hand_out_the_stream_where_it_lies_a_decoded_buffer_at_most) {
    byte_string const payload = mixed_payload(5 * capacity + 4321);
    open_over(attach(compress_frame(payload)));
    std::mt19937 generator(7);
    std::uniform_int_distribution<std::size_t> request_size(1, 3 * capacity);
    std::bernoulli_distribution in_place(0.75);
    for (std::size_t done = 0; done < payload.size();) {
        std::size_t const most = request_size(generator);
        if (!in_place(generator)) {
            std::size_t const count = std::min(most, payload.size() - done);
            ASSERT_EQ(read_bytes(count), slice(payload, done, count)) << "at offset " << done;
            done += count;
            continue;
        }
        const unsigned char* bytes = nullptr;
        std::size_t const count = read_payload_in_place(bytes, most);
        ASSERT_GE(count, 1u);
        ASSERT_LE(count, std::min({most, capacity, payload.size() - done})) << "at offset " << done;
        ASSERT_EQ(byte_string(bytes, bytes + count), slice(payload, done, count)) << "at offset " << done;
        done += count;
    }
    EXPECT_EQ(verify_payload_end(), part_end::before_trailer);
}

// A truncated frame whose input ends right after a block: the call that fills
// the buffer consumes the last input but leaves that block decoded inside the
// decoder. Only the request that made the call may go on to fetch it.
TEST_F(payload_reader_test, full_buffer_lets_the_same_request_fetch_what_the_decoder_holds) {
    noise_frame noisy;
    ASSERT_NO_FATAL_FAILURE(make_noise_frame(noisy));
    const byte_string& payload = noisy.payload;
    byte_string truncated(std::begin(payload_format::header), std::end(payload_format::header));
    truncated.insert(truncated.end(), noisy.frame.begin(),
                     noisy.frame.begin() + static_cast<std::ptrdiff_t>(noisy.blocks[1].end));

    open_over(truncated);
    EXPECT_EQ(read_bytes(2 * capacity), slice(payload, 0, 2 * capacity));
    expect_stop([] { read_bytes(1); }, message_decode_failed);

    close_payload_reader();
    open_over(truncated);
    EXPECT_EQ(read_bytes(capacity), slice(payload, 0, capacity));
    expect_stop([] { read_bytes(1); }, message_decode_failed);
}

TEST_F(payload_reader_test, window_over_two_to_the_27_stops_at_the_first_request) {
    byte_string const payload = mixed_payload(1000);
    byte_string const good_frame = compress_frame(payload);
    std::size_t constexpr window_descriptor_offset = 5;
    ASSERT_EQ(good_frame[window_descriptor_offset], payload_format::frame_window_descriptor);
    open_over(attach(good_frame));
    EXPECT_EQ(read_bytes(payload.size()), payload);
    close_payload_reader();

    byte_string one_eighth_more = good_frame;
    one_eighth_more[window_descriptor_offset] = 0x89;  // 2^27 + 2^24
    byte_string const twice = compress_frame(payload, {payload_format::frame_window_log + 1, false});
    ASSERT_EQ(twice[window_descriptor_offset], 0x90);
    for (const byte_string& frame : {one_eighth_more, twice}) {
        SCOPED_TRACE(testing::Message() << "window descriptor " << int{frame[window_descriptor_offset]});
        open_over(attach(frame));
        expect_stop([] { read_bytes(1); }, message_decode_failed);
        close_payload_reader();
    }
}

TEST_F(payload_reader_test, request_after_the_terminator_meets_the_trailer) {
    byte_string stream;
    append_record(stream, u"m.dll", {'M', 'Z'});
    append_record(stream, u"d\\f.txt", {'h', 'e', 'l', 'l', 'o'});
    append_terminator(stream);
    open_over(attach(compress_frame(stream)));

    wchar_t name[payload_format::entry_name_capacity];
    read_entry_name(name);
    EXPECT_EQ(std::wstring(name), L"m.dll");
    EXPECT_EQ(read_size_field(), 2u);
    EXPECT_EQ(read_bytes(2), (byte_string{'M', 'Z'}));
    read_entry_name(name);
    EXPECT_EQ(std::wstring(name), L"d\\f.txt");
    EXPECT_EQ(read_size_field(), 5u);
    EXPECT_EQ(read_bytes(5), (byte_string{'h', 'e', 'l', 'l', 'o'}));
    read_entry_name(name);
    EXPECT_EQ(std::wstring(name), L"");

    expect_stop([] { read_bytes(1); }, message_decode_failed);
}

// Code units that a byte-order mistake would change, none of them zero.
std::u16string name_of_length(std::size_t length) {
    char16_t const units[] = {u'A', 0x00FF, 0x0100, 0xD83D, 0xDE00, 0xFFFF, u'\\', 0x7F01};
    std::u16string name;
    for (std::size_t i = 0; i < length; ++i) name.push_back(units[i % std::size(units)]);
    return name;
}

TEST_F(payload_reader_test, names_up_to_1023_units_fill_the_buffer_at_most_exactly) {
    std::size_t const fitting_lengths[] = {1, payload_format::entry_name_capacity - 2,
                                           payload_format::entry_name_capacity - 1};
    for (std::size_t const length : fitting_lengths) {
        SCOPED_TRACE("name of " + std::to_string(length) + " code units");
        std::u16string const expected = name_of_length(length);
        byte_string stream;
        append_record(stream, expected, {'x'});
        open_over(attach(compress_frame(stream)));

        struct {
            wchar_t name[payload_format::entry_name_capacity];
            wchar_t guard[4];
        } buffer;
        std::fill(std::begin(buffer.name), std::end(buffer.name), L'?');
        std::fill(std::begin(buffer.guard), std::end(buffer.guard), L'?');
        read_entry_name(buffer.name);
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer.name), length), expected);
        EXPECT_EQ(buffer.name[length], L'\0');
        EXPECT_EQ(std::wstring(buffer.guard, std::size(buffer.guard)), L"????");
        EXPECT_EQ(read_size_field(), 1u) << "the name's zero code unit ends the read";
        close_payload_reader();
    }
}

TEST_F(payload_reader_test, name_of_1024_units_is_refused_as_undecodable) {
    byte_string stream;
    append_record(stream, name_of_length(payload_format::entry_name_capacity), {'x'});
    open_over(attach(compress_frame(stream)));
    expect_stop(
        [] {
            wchar_t name[payload_format::entry_name_capacity];
            read_entry_name(name);
        },
        message_decode_failed);
}

TEST(corrupt_attached_data, ends_with_its_message_and_status_2) {
    for (const corrupt_case& test_case : make_corrupt_cases()) {
        SCOPED_TRACE(test_case.name);
        expect_stop(
            [&test_case] {
                set_attached_data(test_case.attached.data(), test_case.attached.size());
                check_attached_header();
                open_payload_reader();
                read_stream_to_terminator();
                verify_payload_end();
                close_payload_reader();
            },
            test_case.message);
    }
}

}  // namespace
