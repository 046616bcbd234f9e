// Compresses a payload stream as the packer does, with nothing else: the
// same frame settings, the same input chunks, the output written to a file.
// What a pack costs beyond this is the packer's own work.
//
// usage: compress_stream LEVEL STREAM OUT
#include <zstd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "format/frame_settings.h"

namespace {

constexpr std::size_t chunk_size = 1 << 20;  // as the packer reads its files
constexpr int workers = 2;                   // as the packer compresses

struct closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using file_handle = std::unique_ptr<std::FILE, closer>;

bool drain(ZSTD_CCtx* context, ZSTD_inBuffer& input, ZSTD_EndDirective mode, std::vector<char>& output,
           std::FILE* out) {
    for (;;) {
        ZSTD_outBuffer buffer = {output.data(), output.size(), 0};
        const std::size_t left = ZSTD_compressStream2(context, &buffer, &input, mode);
        if (ZSTD_isError(left) || std::fwrite(output.data(), 1, buffer.pos, out) != buffer.pos) {
            return false;
        }
        if (mode == ZSTD_e_end ? left == 0 : input.pos == input.size) {
            return true;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: compress_stream LEVEL STREAM OUT\n");
        return 2;
    }
    file_handle in(std::fopen(argv[2], "rb"));
    file_handle out(std::fopen(argv[3], "wb"));
    ZSTD_CCtx* const context = ZSTD_createCCtx();
    payload_format::frame_settings settings;
    settings.level = std::atoi(argv[1]);
    settings.long_distance_matching = true;
    settings.workers = workers;
    if (!in || !out || context == nullptr ||
        ZSTD_isError(payload_format::configure_frame_compressor(context, settings))) {
        std::fprintf(stderr, "compress_stream: cannot start\n");
        return 1;
    }
    std::vector<char> chunk(chunk_size);
    std::vector<char> output(ZSTD_CStreamOutSize());
    bool good = true;
    for (std::size_t count = 0; good && (count = std::fread(chunk.data(), 1, chunk.size(), in.get())) > 0;) {
        ZSTD_inBuffer input = {chunk.data(), count, 0};
        good = drain(context, input, ZSTD_e_continue, output, out.get());
    }
    ZSTD_inBuffer nothing = {nullptr, 0, 0};
    good = good && drain(context, nothing, ZSTD_e_end, output, out.get()) && std::fclose(out.release()) == 0;
    ZSTD_freeCCtx(context);
    if (!good) {
        std::fprintf(stderr, "compress_stream: cannot compress\n");
        return 1;
    }
    return 0;
}
