// The splash image: PNG and BMP files decoded into the bitmap the launcher
// shows (bottom-up rows, premultiplied blue, green, red and alpha), the
// sizes taken and refused, the header that the launcher checks, and the
// bitmap resource of a written executable.
#include <gtest/gtest.h>

#include <stdexcept>

#include "packer/executable.h"
#include "packer/files.h"
#include "packer/host.h"
#include "packer/splash_image.h"
#include "packer_test_support.h"
#include "format/format.h"

namespace {

using bytes = std::vector<unsigned char>;

// A BMP file whose header says width by height (negative: rows top-down)
// and bits per pixel without compression; rows as given, each padded to a
// multiple of 4 bytes.
std::string bmp_image(std::int32_t width, std::int32_t height, std::uint16_t bits, const std::vector<bytes>& rows) {
    std::string pixels;
    for (const bytes& row : rows) {
        pixels.append(row.begin(), row.end());
        // The outer remainder turns a padding of 4 into 0: a row of 6 bytes gets 2 zero bytes, a
        // row of 8 gets none.
        pixels.append((4 - row.size() % 4) % 4, '\0');
    }
    std::string file = "BM";
    // 54 is the 14-byte file header plus the 40-byte info header; the same 54 goes in at offset 10
    // as the place where the pixels start.
    put(file, 2, 54 + pixels.size(), 4);
    put(file, 10, 54, 4);
    put(file, 14, 40, 4);
    put(file, 18, static_cast<std::uint32_t>(width), 4);
    // The cast keeps the bits of a negative height, so -2 is stored as 0xFFFFFFFE, which marks the
    // rows as top-down.
    put(file, 22, static_cast<std::uint32_t>(height), 4);
    put(file, 26, 1, 2);
    put(file, 28, bits, 2);
    put(file, 34, pixels.size(), 4);
    // The last header byte has to be there although it is 0: the header must span all 54 bytes
    // before the pixels are appended, or they would start before the offset stored at 10.
    put(file, 53, 0, 1);
    return file + pixels;
}

bytes as_bytes(const std::string& text) {
    return bytes(text.begin(), text.end());
}

// What decode_splash_image gives for file; fails the test where it refuses.
bytes decoded(const std::string& file) {
    bytes dib;
    std::string reason;
    // An expectation does not end the test, so after a refusal the caller still gets dib as the
    // decoder left it, and its own comparison runs too.
    EXPECT_TRUE(decode_splash_image(as_bytes(file), dib, reason)) << reason;
    return dib;
}

// The header the launcher reads, then the pixels.
bytes splash_resource(std::uint32_t width, std::uint32_t height, const bytes& pixels) {
    bytes dib;
    // The expected header comes from the program's own append_splash_header; the
    // read_splash_header test below pins down its layout field by field.
    payload_format::append_splash_header(dib, width, height);
    dib.insert(dib.end(), pixels.begin(), pixels.end());
    return dib;
}

TEST(decode_splash_image, gives_bottom_up_rows_of_premultiplied_blue_green_red_and_alpha) {
    const struct {
        const char* what;
        std::string file;
        std::uint32_t width, height;
        bytes pixels;  // bottom row first
    } cases[] = {
        // Alpha 128 rounds 1 * 128 / 255 up, 254 * 128 / 255 down.
        {"PNG with alpha",
         png_image(3, 2, {255, 0, 0, 255,  0, 255, 0, 128,   0, 0, 255, 0,
                          1, 3, 254, 128,  255, 255, 255, 255, 10, 20, 30, 1}),
         3, 2,
         {127, 2, 1, 128, 255, 255, 255, 255, 0, 0, 0, 1,
          0, 0, 255, 255, 0, 128, 0, 128,     0, 0, 0, 0}},
        {"BMP of 24 bits, bottom-up and padded", bmp_image(2, 2, 24, {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}),
         2, 2, {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255}},
        {"BMP of 32 bits with alpha, top-down", bmp_image(1, -2, 32, {{10, 20, 30, 255}, {200, 100, 50, 0}}),
         1, 2, {0, 0, 0, 0, 10, 20, 30, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decoded(c.file), splash_resource(c.width, c.height, c.pixels));
    }
}

// The limit is tried on both sides, 1024 and 1025, for width and for height. The height counts
// without its sign: -1025 is refused and reported as 1025.
TEST(decode_splash_image, takes_1_to_1024_pixels_each_way) {
    const struct {
        std::string file;
        std::uint32_t width, height;
        const char* reason;  // empty: taken
    } cases[] = {
        {png_image(1, 1, bytes(4, 7)), 1, 1, ""},
        {png_image(1024, 1, bytes(4 * 1024, 7)), 1024, 1, ""},
        {png_image(1025, 1, bytes(4 * 1025, 7)), 1025, 1,
         "is 1025x1 pixels; a splash image is at most 1024 each way"},
        {bmp_image(1, 1024, 24, std::vector<bytes>(1024, {1, 2, 3})), 1, 1024, ""},
        {bmp_image(1, -1025, 24, std::vector<bytes>(1025, {1, 2, 3})), 1, 1025,
         "is 1x1025 pixels; a splash image is at most 1024 each way"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // The marker byte tells two things: a refusal must leave dib untouched, and a success must
        // replace its content, since a leftover 9 in front would shift the header and
        // read_splash_header would fail.
        bytes dib = {9};
        std::string reason;
        const bool taken = decode_splash_image(as_bytes(c.file), dib, reason);
        EXPECT_EQ(taken, *c.reason == '\0');
        if (taken) {
            std::uint32_t width = 0;
            std::uint32_t height = 0;
            EXPECT_TRUE(payload_format::read_splash_header(dib.data(), dib.size(), width, height));
            EXPECT_EQ(width, c.width);
            EXPECT_EQ(height, c.height);
        } else {
            EXPECT_EQ(reason, c.reason);
            EXPECT_EQ(dib, bytes{9});
        }
    }
}

TEST(decode_splash_image, refuses_what_is_no_png_or_bmp_it_can_decode) {
    const std::string png = png_image(2, 2, bytes(16, 200));
    std::string rle = bmp_image(2, 2, 8, {{0, 0}, {0, 0}});
    // Offset 30 is the compression field, which bmp_image leaves at 0; 1 means run-length encoding
    // of 8-bit pixels.
    put(rle, 30, 1, 4);
    const char* const reason = "not a PNG or BMP image that can be decoded";
    // The PNG cuts follow the format: 8 bytes are the signature, 33 add the whole header chunk (4
    // length, 4 type, 13 data, 4 checksum), and byte 16 is the top byte of the big-endian width.
    // The literals hold no zero byte, which would end the string early.
    const struct {
        const char* what;
        std::string file;
    } cases[] = {
        {"empty", ""},
        {"text", "a splash image\n"},
        {"GIF", "GIF89a\x02\x01\x02\x01\x80\x01\x01"},
        {"JPEG", "\xFF\xD8\xFF\xE0\x01\x10JFIF"},
        {"PNG signature alone", png.substr(0, 8)},
        {"PNG cut after its header", png.substr(0, 33)},
        {"PNG cut short", png.substr(0, png.size() - 20)},
        {"PNG with a damaged header", with_byte(png, 16, '\x7F')},
        {"BMP compressed with RLE", rle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bytes dib;
        std::string given;
        EXPECT_FALSE(decode_splash_image(as_bytes(c.file), dib, given));
        EXPECT_EQ(given, reason);
        EXPECT_TRUE(dib.empty());
    }
}

// What the launcher shows only when it is laid out exactly so.
TEST(read_splash_header, reads_only_the_layout_the_packer_writes) {
    // 40 header bytes and 2 * 3 * 4 pixel bytes, 64 in all; the cases below change one field or
    // the length.
    const bytes good = splash_resource(2, 3, bytes(2 * 3 * 4, 1));
    // Gives a copy of good with the low count bytes of value written at offset, lowest first: 1025
    // at offset 4 becomes 01 04 00 00. The offsets are those of a BITMAPINFOHEADER: 4 width, 8
    // height, 12 planes, 14 bits per pixel, 16 compression.
    const auto changed = [&good](std::size_t offset, std::uint32_t value, std::size_t count) {
        bytes image = good;
        for (std::size_t index = 0; index < count; ++index) {
            image[offset + index] = static_cast<unsigned char>(value >> (8 * index));
        }
        return image;
    };
    bytes longer = good;
    longer.push_back(0);
    const struct {
        const char* what;
        bytes image;
        bool read;
    } cases[] = {
        {"as written", good, true},
        {"header size 41", changed(0, 41, 4), false},
        {"width 0", changed(4, 0, 4), false},
        {"height 0", changed(8, 0, 4), false},
        {"height -3 (top-down)", changed(8, 0xFFFFFFFD, 4), false},
        {"width 1025", changed(4, 1025, 4), false},
        {"two planes", changed(12, 2, 2), false},
        {"24 bits", changed(14, 24, 2), false},
        {"bit fields", changed(16, 3, 4), false},
        {"a byte short", bytes(good.begin(), good.end() - 1), false},
        {"a byte more", longer, false},
        {"the header alone", bytes(good.begin(), good.begin() + 40), false},
        {"less than the header", bytes(good.begin(), good.begin() + 39), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        EXPECT_EQ(payload_format::read_splash_header(c.image.data(), c.image.size(), width, height), c.read);
        if (c.read) {
            EXPECT_EQ(width, 2u);
            EXPECT_EQ(height, 3u);
        }
    }
}

// The decoded image goes in as bitmap 1; an executable packed without one
// carries no bitmap.
TEST(write_executable, carries_the_splash_image_as_bitmap_1) {
    scratch_directory scratch;
    const std::string png = png_image(2, 1, {10, 20, 30, 255, 40, 50, 60, 0});
    write_file(scratch.path() / "splash.png", png);
    stub_image stub;
    std::string error;
    ASSERT_TRUE(read_stub(support_directory() / stub_file_name, stub, error)) << error;
    // write_executable calls this to have the attached data written; here it is the data for an
    // empty content, with 0 as identifier.
    const auto empty_attached = [](image_output& output, std::uint64_t& identifier, std::string& failure) {
        identifier = 0;
        const std::string attached = attached_data_for("");
        return write_image_bytes(output, attached.data(), attached.size(), failure);
    };
    // Both rounds write the same out.exe, the one with a splash first, so a bitmap left over from
    // it would show up in the second.
    for (const bool with_splash : {true, false}) {
        SCOPED_TRACE(with_splash ? "with a splash" : "without one");
        executable_request request{{"c", "p", "1"}, {}, scratch.path() / "out.exe"};
        if (with_splash) {
            request.splash = scratch.path() / "splash.png";
        }
        ASSERT_TRUE(write_executable(stub, request, empty_attached, error)) << error;
        // Resource type 2 is RT_BITMAP and 1 is the bitmap's number. Such a resource starts at the
        // info header, without the 14-byte file header of a BMP file, so it can be compared
        // directly with what the decoder gives.
        const std::string resource = resource_bytes(read_file(scratch.path() / "out.exe"), 2, 1);
        EXPECT_EQ(as_bytes(resource), with_splash ? decoded(png) : bytes{});
    }
}

}  // namespace
