// The splash image, decoded with stb_image (Debian's libstb-dev, a header
// whose implementation this file alone compiles), restricted to PNG and BMP
// and to decoding from memory, so that the same code runs on both hosts and
// gives the same bytes.
#include "packer/splash_image.h"

#include <climits>
#include <cstdint>
#include <memory>
#include <utility>

#include "format/format.h"
#include "packer/files.h"

#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

namespace {

// Four channels asked of the decoder, red, green, blue and alpha, whatever
// the file holds.
constexpr int decoded_channels = 4;

// Whatever the decoder refuses: no PNG or BMP at all, one damaged or cut
// short, or a kind it does not take (a BMP compressed with RLE, say). Its
// own reasons are terse and at times empty, so the message does without.
constexpr char not_an_image[] = "not a PNG or BMP image that can be decoded";

struct decoded_pixels_free {
    void operator()(unsigned char* pixels) const { stbi_image_free(pixels); }
};

// A colour value weighted by alpha, both 0-255, rounded to the nearest.
unsigned char premultiply(unsigned char value, unsigned char alpha) {
    return static_cast<unsigned char>((value * alpha + 127) / 255);
}

}  // namespace

bool decode_splash_image(const std::vector<unsigned char>& bytes, std::vector<unsigned char>& dib,
                         std::string& reason) {
    using payload_format::splash_largest_side;
    if (bytes.size() > INT_MAX) {
        reason = not_an_image;
        return false;
    }
    const int length = static_cast<int>(bytes.size());
    int width = 0;
    int height = 0;
    int channels = 0;
    // The size first, so that a large image is refused before its pixels
    // take the memory.
    if (!stbi_info_from_memory(bytes.data(), length, &width, &height, &channels)) {
        reason = not_an_image;
        return false;
    }
    // A BMP whose rows run top-down says so with a negative height.
    const long long rows = height < 0 ? -static_cast<long long>(height) : height;
    if (width < 1 || rows < 1 || width > int{splash_largest_side} || rows > splash_largest_side) {
        reason = "is " + std::to_string(width) + "x" + std::to_string(rows) + " pixels; a splash image is at most " +
                 std::to_string(splash_largest_side) + " each way";
        return false;
    }
    const std::unique_ptr<unsigned char, decoded_pixels_free> pixels(
        stbi_load_from_memory(bytes.data(), length, &width, &height, &channels, decoded_channels));
    if (pixels == nullptr) {
        reason = not_an_image;
        return false;
    }
    std::vector<unsigned char> result;
    result.reserve(payload_format::splash_header_size + std::size_t{1} * width * height * decoded_channels);
    payload_format::append_splash_header(result, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    for (int row = height; row-- > 0;) {
        const unsigned char* pixel = pixels.get() + std::size_t{1} * row * width * decoded_channels;
        for (int column = 0; column < width; ++column, pixel += decoded_channels) {
            const unsigned char alpha = pixel[3];
            result.insert(result.end(), {premultiply(pixel[2], alpha), premultiply(pixel[1], alpha),
                                         premultiply(pixel[0], alpha), alpha});
        }
    }
    dib = std::move(result);
    return true;
}

bool read_splash_image(const std::filesystem::path& file, std::vector<unsigned char>& dib, std::string& error) {
    std::vector<unsigned char> bytes;
    std::string reason;
    if (!read_whole_file(file, bytes, error)) {
        return false;
    }
    if (!decode_splash_image(bytes, dib, reason)) {
        error = describe_failure(file, reason);
        return false;
    }
    return true;
}
