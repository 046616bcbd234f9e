// Draws the launcher's default icon, a rounded tile holding a parcel, and
// writes it as an .ico file with one PNG image per size. Drawn rather than
// committed so that the picture is reviewable and the same at every build.
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Each size must lie between 1 and 256, because the icon directory gives width and height one byte
// each. The entry count and the image offsets in main follow from this array's length.
const int icon_sizes[] = {16, 24, 32, 48, 64, 128, 256};
const int samples_per_axis = 4;  // supersampling for smooth edges

// Components run from 0 to 1, with the colour not multiplied by its alpha.
struct colour {
    double r, g, b, a;
};

// Signed distance from (x, y) to a rounded rectangle centred at (cx, cy).
double rounded_box_distance(double x, double y, double cx, double cy, double half_w, double half_h, double radius) {
    // dx and dy measure how far the point lies beyond the box that joins the corner centres,
    // negative within it. For the tile that box reaches 0.47 - 0.16 = 0.31 from the centre, so at
    // x = 0.97, y = 0.5 dx is 0.16, dy is -0.31 and the result is 0.16 - 0.16 = 0, on the edge.
    const double dx = std::fabs(x - cx) - (half_w - radius);
    const double dy = std::fabs(y - cy) - (half_h - radius);
    const double ox = dx > 0 ? dx : 0;
    const double oy = dy > 0 ? dy : 0;
    // Non-zero only when both dx and dy are negative, where ox and oy are 0 and the nearer side
    // decides. At the tile's centre this gives -0.31 - 0.16 = -0.47.
    const double inside = (dx > dy ? dx : dy) < 0 ? (dx > dy ? dx : dy) : 0;
    return std::sqrt(ox * ox + oy * oy) + inside - radius;
}

// The picture in unit coordinates (0..1 across the icon).
colour sample(double x, double y) {
    const colour tile_top = {0.13, 0.45, 0.85, 1.0};
    const colour tile_bottom = {0.06, 0.27, 0.62, 1.0};
    const colour parcel = {0.98, 0.96, 0.90, 1.0};
    const colour strap = {0.85, 0.55, 0.15, 1.0};
    const colour none = {0, 0, 0, 0};
    if (rounded_box_distance(x, y, 0.5, 0.5, 0.47, 0.47, 0.16) > 0) {
        return none;
    }
    if (rounded_box_distance(x, y, 0.5, 0.54, 0.25, 0.22, 0.03) <= 0) {
        // Two crossing bands; y grows downwards, so the horizontal one at 0.50 sits slightly above
        // the parcel's centre at 0.54.
        const bool on_strap = std::fabs(x - 0.5) < 0.045 || std::fabs(y - 0.50) < 0.04;
        return on_strap ? strap : parcel;
    }
    // The gradient runs over the whole icon, not the tile, which spans 0.03 to 0.97, so neither
    // end colour is quite reached.
    const double t = y;
    return {tile_top.r + (tile_bottom.r - tile_top.r) * t, tile_top.g + (tile_bottom.g - tile_top.g) * t,
            tile_top.b + (tile_bottom.b - tile_top.b) * t, 1.0};
}

// Straight-alpha RGBA rows of one size.
std::vector<unsigned char> render(int size) {
    std::vector<unsigned char> pixels;
    for (int row = 0; row < size; ++row) {
        for (int column = 0; column < size; ++column) {
            double r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < samples_per_axis; ++sy) {
                for (int sx = 0; sx < samples_per_axis; ++sx) {
                    // Samples sit at the centres of a 4 by 4 grid within the pixel, at 0.125,
                    // 0.375, 0.625 and 0.875 of its width and height.
                    const colour c = sample((column + (sx + 0.5) / samples_per_axis) / size,
                                            (row + (sy + 0.5) / samples_per_axis) / size);
                    // Weighted by alpha, so that the black of transparent samples does not darken
                    // the tile's edge.
                    r += c.r * c.a;
                    g += c.g * c.a;
                    b += c.b * c.a;
                    a += c.a;
                }
            }
            const double count = samples_per_axis * samples_per_axis;
            const double alpha = a / count;
            // Divides by the summed alpha, not the sample count, to undo the weighting. With 4 of
            // 16 samples on a red of 0.13, r is 0.52 and a is 4, giving 33, while alpha becomes
            // 64. A fully transparent pixel would divide by zero, hence the test.
            const auto channel = [&](double premultiplied) {
                return static_cast<unsigned char>(alpha > 0 ? std::lround(255.0 * premultiplied / a) : 0);
            };
            pixels.push_back(channel(r));
            pixels.push_back(channel(g));
            pixels.push_back(channel(b));
            pixels.push_back(static_cast<unsigned char>(std::lround(255.0 * alpha)));
        }
    }
    return pixels;
}

// PNG stores its numbers with the high byte first, the icon directory with the low byte first, so
// the two kinds of writer must not be swapped.
void put_u32_be(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += static_cast<char>((value >> shift) & 0xFF);
    }
}

void put_u16_le(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void put_u32_le(std::string& out, std::uint32_t value) {
    put_u16_le(out, value & 0xFFFF);
    put_u16_le(out, value >> 16);
}

// The length counts the data alone, but the checksum covers the four type bytes as well. type must
// hold at least four characters.
void put_png_chunk(std::string& out, const char* type, const std::string& data) {
    put_u32_be(out, static_cast<std::uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    out += typed;
    put_u32_be(out, static_cast<std::uint32_t>(
                        crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

// Picks the neighbour closest to left + up - up_left. For 10, 20 and 12 the estimate is 18, the
// distances are 8, 2 and 6, and up wins. Ties go to left, then up; a PNG decoder uses the same
// order, so changing it would corrupt the picture.
int paeth_predictor(int left, int up, int up_left) {
    const int estimate = left + up - up_left;
    const int to_left = std::abs(estimate - left);
    const int to_up = std::abs(estimate - up);
    const int to_up_left = std::abs(estimate - up_left);
    if (to_left <= to_up && to_left <= to_up_left) {
        return left;
    }
    return to_up <= to_up_left ? up : up_left;
}

// One row under one of PNG's five filters (0 none, 1 sub, 2 up, 3 average,
// 4 paeth); previous is the row above, zeros for the first.
std::vector<unsigned char> filter_row(int filter, const unsigned char* row, const unsigned char* previous,
                                      std::size_t length) {
    constexpr std::size_t pixel_bytes = 4;
    std::vector<unsigned char> out(length);
    for (std::size_t i = 0; i < length; ++i) {
        // The same channel of the pixel to the left, four bytes back; the first pixel has none and
        // uses 0.
        const int left = i >= pixel_bytes ? row[i - pixel_bytes] : 0;
        const int up = previous[i];
        const int up_left = i >= pixel_bytes ? previous[i - pixel_bytes] : 0;
        const int predictions[] = {0, left, up, (left + up) / 2, paeth_predictor(left, up, up_left)};
        // Wraps modulo 256, which the decoder's addition undoes: 5 - 250 is stored as 11, and 11 +
        // 250 wraps back to 5.
        out[i] = static_cast<unsigned char>(row[i] - predictions[filter]);
    }
    return out;
}

// Each row under the filter whose bytes, read as signed, sum to the least:
// the usual choice, which lets the tile's gradient compress to a fraction
// of its unfiltered size and so keeps the launcher's resources small.
std::vector<unsigned char> filtered_rows(const std::vector<unsigned char>& pixels, int size) {
    const std::size_t length = static_cast<std::size_t>(size) * 4;
    const std::vector<unsigned char> zeros(length);
    std::vector<unsigned char> rows;
    for (int row = 0; row < size; ++row) {
        const unsigned char* const current = pixels.data() + row * length;
        const unsigned char* const previous = row == 0 ? zeros.data() : current - length;
        int best_filter = 0;
        std::vector<unsigned char> best;
        long best_cost = -1;
        for (int filter = 0; filter < 5; ++filter) {
            std::vector<unsigned char> candidate = filter_row(filter, current, previous, length);
            long cost = 0;
            for (unsigned char byte : candidate) {
                cost += std::abs(static_cast<signed char>(byte));
            }
            // The strict comparison keeps the lowest filter number on a tie; -1 marks that no
            // candidate has been taken yet.
            if (best_cost < 0 || cost < best_cost) {
                best_cost = cost;
                best_filter = filter;
                best = std::move(candidate);
            }
        }
        // The decoder reads the filter number ahead of each row, so a row takes size * 4 + 1
        // bytes.
        rows.push_back(static_cast<unsigned char>(best_filter));
        rows.insert(rows.end(), best.begin(), best.end());
    }
    return rows;
}

bool encode_png(int size, std::string& png) {
    const std::vector<unsigned char> rows = filtered_rows(render(size), size);
    // Holds the buffer's capacity going in and the compressed length coming out, which is why IDAT
    // below takes only the first packed_size bytes.
    uLongf packed_size = compressBound(static_cast<uLong>(rows.size()));
    std::vector<unsigned char> packed(packed_size);
    if (compress2(packed.data(), &packed_size, rows.data(), static_cast<uLong>(rows.size()), Z_BEST_COMPRESSION) !=
        Z_OK) {
        return false;
    }
    std::string header;
    put_u32_be(header, static_cast<std::uint32_t>(size));
    put_u32_be(header, static_cast<std::uint32_t>(size));
    // The explicit length is needed because the literal contains zero bytes, at which the string
    // would otherwise end.
    header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, adaptive filtering, no interlace
    png = "\x89PNG\r\n\x1a\n";
    put_png_chunk(png, "IHDR", header);
    put_png_chunk(png, "IDAT", std::string(packed.begin(), packed.begin() + packed_size));
    put_png_chunk(png, "IEND", "");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icon OUT.ico\n");
        return 2;
    }
    const int count = sizeof(icon_sizes) / sizeof(icon_sizes[0]);
    // Also the offset of the first image: 6 + 16 * 7 = 118.
    const std::uint32_t directory_size = 6 + 16 * count;
    std::string directory, images;
    put_u16_le(directory, 0);  // reserved
    put_u16_le(directory, 1);  // type: icon
    put_u16_le(directory, count);
    for (int size : icon_sizes) {
        std::string png;
        if (!encode_png(size, png)) {
            std::fprintf(stderr, "make_icon: compression failed\n");
            return 1;
        }
        directory += static_cast<char>(size == 256 ? 0 : size);  // 0 stands for 256
        directory += static_cast<char>(size == 256 ? 0 : size);
        directory += '\0';  // no palette
        directory += '\0';  // reserved
        put_u16_le(directory, 1);   // planes
        put_u16_le(directory, 32);  // bits per pixel
        put_u32_le(directory, static_cast<std::uint32_t>(png.size()));
        // Taken before this image is appended, so images.size() is the total length of the earlier
        // ones.
        put_u32_le(directory, directory_size + static_cast<std::uint32_t>(images.size()));
        images += png;
    }
    // Opened only after every image has been encoded, so a failed compression leaves an existing
    // file untouched. Binary mode keeps newline bytes within the PNG data from being translated.
    std::ofstream out(argv[1], std::ios::binary);
    out << directory << images;
    // Closing flushes the buffered bytes, so the test after it also catches a write that fails
    // only then.
    out.close();
    if (!out) {
        std::fprintf(stderr, "make_icon: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
