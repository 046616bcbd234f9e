// Draws a splash image as a PNG file: a panel with rounded corners, a colour
// gradient from top to bottom and a ring in its middle, its edge fading out
// over a few pixels and its corners transparent, so that a look at the
// splash shows whether its size, its colours and its transparency were
// kept. For the Windows tests, the check of the two packers and the bench.
//
// usage: draw_splash WIDTH HEIGHT OUT.png
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace {

constexpr int channels = 4;
constexpr double corner_radius = 16;
constexpr double edge_width = 4;

// How far inside the panel a point lies, in pixels: negative outside.
double depth_inside(double x, double y, int width, int height) {
    const double cx = std::clamp(x, corner_radius, width - corner_radius);
    const double cy = std::clamp(y, corner_radius, height - corner_radius);
    return corner_radius - std::hypot(x - cx, y - cy);
}

unsigned char level(double value) {
    return static_cast<unsigned char>(std::lround(std::clamp(value, 0.0, 255.0)));
}

}  // namespace

int main(int argc, char** argv) {
    const int width = argc == 4 ? std::atoi(argv[1]) : 0;
    const int height = argc == 4 ? std::atoi(argv[2]) : 0;
    if (width <= 0 || height <= 0) {
        std::fprintf(stderr, "usage: draw_splash WIDTH HEIGHT OUT.png\n");
        return 2;
    }
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * channels);
    const double ring = std::min(width, height) / 4.0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned char* const pixel = &pixels[(static_cast<std::size_t>(y) * width + x) * channels];
            const double px = x + 0.5;
            const double py = y + 0.5;
            const double down = py / height;
            const bool on_ring = std::abs(std::hypot(px - width / 2.0, py - height / 2.0) - ring) < ring / 4;
            pixel[0] = on_ring ? 255 : level(40 + 60 * down);
            pixel[1] = on_ring ? 200 : level(90 + 80 * down);
            pixel[2] = on_ring ? 40 : level(200 - 60 * down);
            pixel[3] = level(255 * depth_inside(px, py, width, height) / edge_width);
        }
    }
    if (!stbi_write_png(argv[3], width, height, channels, pixels.data(), width * channels)) {
        std::fprintf(stderr, "draw_splash: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
