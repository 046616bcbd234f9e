// Writing the attached data: the header, the payload stream compressed into
// one zstd frame as the files are read, and the trailer.
#include "packer.h"

#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "payload/format.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t content_chunk_size = 1 << 20;
constexpr std::size_t frame_header_size = payload_format::frame_header_size;
// Both cores of the machines the packer runs on; for a fixed level and number
// of workers the output does not depend on the timing of the threads.
constexpr int compression_workers = 2;
constexpr int percent_whole = 100;
constexpr unsigned mebibyte_shift = 20;

struct cctx_deleter {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

struct frame_writer {
    std::unique_ptr<ZSTD_CCtx, cctx_deleter> context;
    std::ofstream out;
    fs::path output;
    std::vector<unsigned char> buffer;                  // compressed bytes on their way to out
    unsigned char frame_start[frame_header_size] = {};  // the first bytes the compressor produced
    std::uint64_t frame_size = 0;
    std::uint64_t total_input = 0;                      // content bytes of all entries, for progress
    std::uint64_t fed_input = 0;
    int shown_percent = -1;
    bool show_progress = false;
};

void show_progress(frame_writer& writer) {
    if (!writer.show_progress || writer.total_input == 0) {
        return;
    }
    const int percent = static_cast<int>(writer.fed_input * percent_whole / writer.total_input);
    if (percent != writer.shown_percent) {
        writer.shown_percent = percent;
        std::fprintf(stderr, "\ronefile: compressing %3d%% (%llu of %llu MiB)", percent,
                     static_cast<unsigned long long>(writer.fed_input >> mebibyte_shift),
                     static_cast<unsigned long long>(writer.total_input >> mebibyte_shift));
        std::fflush(stderr);
    }
}

bool write_out(frame_writer& writer, const void* bytes, std::size_t count, std::string& error) {
    writer.out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(count));
    if (!writer.out) {
        error = describe_failure(writer.output, std::string("cannot write: ") + std::strerror(errno));
        return false;
    }
    return true;
}

bool write_compressed(frame_writer& writer, std::size_t count, std::string& error) {
    for (std::size_t index = 0; index < count && writer.frame_size + index < frame_header_size; ++index) {
        writer.frame_start[writer.frame_size + index] = writer.buffer[index];
    }
    writer.frame_size += count;
    return write_out(writer, writer.buffer.data(), count, error);
}

bool zstd_failed(std::size_t result, const char* what, std::string& error) {
    if (ZSTD_isError(result)) {
        error = std::string("zstd: ") + what + ": " + ZSTD_getErrorName(result);
        return true;
    }
    return false;
}

// Hands bytes of the payload stream to the compressor and writes whatever it
// produces.
bool compress(frame_writer& writer, const void* bytes, std::size_t count, std::string& error) {
    ZSTD_inBuffer input = {bytes, count, 0};
    while (input.pos < input.size) {
        ZSTD_outBuffer output = {writer.buffer.data(), writer.buffer.size(), 0};
        const std::size_t result = ZSTD_compressStream2(writer.context.get(), &output, &input, ZSTD_e_continue);
        if (zstd_failed(result, "compression failed", error) || !write_compressed(writer, output.pos, error)) {
            return false;
        }
    }
    return true;
}

bool finish_frame(frame_writer& writer, std::string& error) {
    ZSTD_inBuffer input = {nullptr, 0, 0};
    for (;;) {
        ZSTD_outBuffer output = {writer.buffer.data(), writer.buffer.size(), 0};
        const std::size_t remaining = ZSTD_compressStream2(writer.context.get(), &output, &input, ZSTD_e_end);
        if (zstd_failed(remaining, "compression failed", error) || !write_compressed(writer, output.pos, error)) {
            return false;
        }
        if (remaining == 0) {
            return true;
        }
    }
}

void store_u64(unsigned char* bytes, std::uint64_t value) {
    for (std::size_t index = 0; index < payload_format::size_field_bytes; ++index) {
        bytes[index] = static_cast<unsigned char>(value >> (8 * index));
    }
}

bool compress_name(frame_writer& writer, const std::u16string& name, std::string& error) {
    std::vector<unsigned char> bytes;
    for (char16_t unit : name) {
        bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
        bytes.push_back(static_cast<unsigned char>(unit >> 8));
    }
    bytes.insert(bytes.end(), sizeof(char16_t), 0);
    return compress(writer, bytes.data(), bytes.size(), error);
}

// Streams one file's content through the compressor, holding it to the size
// that was recorded when the directory was walked.
bool compress_content(frame_writer& writer, const payload_entry& entry, std::vector<char>& chunk,
                      std::string& error) {
    std::ifstream in(entry.source, std::ios::binary);
    if (!in) {
        error = describe_failure(entry.source, std::string("cannot read: ") + std::strerror(errno));
        return false;
    }
    for (std::uint64_t left = entry.size; left > 0;) {
        const std::size_t want = left < chunk.size() ? static_cast<std::size_t>(left) : chunk.size();
        in.read(chunk.data(), static_cast<std::streamsize>(want));
        if (static_cast<std::size_t>(in.gcount()) != want) {
            error = describe_failure(entry.source, in.bad() ? std::string("cannot read: ") + std::strerror(errno)
                                                            : std::string("file shrank while packing"));
            return false;
        }
        if (!compress(writer, chunk.data(), want, error)) {
            return false;
        }
        left -= want;
        writer.fed_input += want;
        show_progress(writer);
    }
    if (in.peek() != std::ifstream::traits_type::eof()) {
        error = describe_failure(entry.source, "file grew while packing");
        return false;
    }
    return true;
}

bool compress_entry(frame_writer& writer, const payload_entry& entry, std::vector<char>& chunk, std::string& error) {
    unsigned char size_field[payload_format::size_field_bytes];
    store_u64(size_field, entry.size);
    return compress_name(writer, entry.name, error) && compress(writer, size_field, sizeof size_field, error) &&
           compress_content(writer, entry, chunk, error);
}

// The frame parameters the launcher relies on. No content size is pledged,
// and input is only ever fed with ZSTD_e_continue before the final empty
// ZSTD_e_end, so the compressor never learns the total size and keeps the
// window at 2^27 rather than shrinking it to the input. The content checksum
// lets list, extract and the launcher tell damage that still decodes.
bool configure(ZSTD_CCtx* context, int level, std::string& error) {
    const std::pair<ZSTD_cParameter, int> parameters[] = {
        {ZSTD_c_compressionLevel, level},
        {ZSTD_c_windowLog, payload_format::frame_window_log},
        {ZSTD_c_enableLongDistanceMatching, 1},
        {ZSTD_c_contentSizeFlag, 0},
        {ZSTD_c_checksumFlag, 1},
        {ZSTD_c_dictIDFlag, 0},
        {ZSTD_c_nbWorkers, compression_workers},
    };
    for (const auto& [parameter, value] : parameters) {
        if (zstd_failed(ZSTD_CCtx_setParameter(context, parameter, value), "parameter refused", error)) {
            return false;
        }
    }
    return true;
}

// Bytes as the error message shows them: two hexadecimal digits each, a
// blank between.
std::string hex_bytes(const unsigned char* bytes, std::size_t count) {
    std::string text;
    for (std::size_t index = 0; index < count; ++index) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", bytes[index]);
        text += (index == 0 ? "" : " ") + std::string(digits);
    }
    return text;
}

// The library decides the frame header; a version that wrote another one
// would make executables the launcher cannot read.
bool check_frame_header(const frame_writer& writer, std::string& error) {
    unsigned char expected[attached_signature_size];
    attached_signature(expected);
    const unsigned char* expected_frame = expected + payload_format::header_size;
    if (writer.frame_size < frame_header_size || std::memcmp(writer.frame_start, expected_frame, frame_header_size) != 0) {
        const std::size_t found =
            static_cast<std::size_t>(std::min<std::uint64_t>(writer.frame_size, frame_header_size));
        error = describe_failure(writer.output, std::string("zstd ") + ZSTD_versionString() +
                                                    " wrote an unexpected frame header (" +
                                                    hex_bytes(writer.frame_start, found) + "); expected " +
                                                    hex_bytes(expected_frame, frame_header_size));
        return false;
    }
    return true;
}

bool write_trailer(frame_writer& writer, std::string& error) {
    unsigned char trailer[payload_format::trailer_size] = {};
    const std::uint64_t preceding = payload_format::header_size + writer.frame_size + payload_format::trailer_zero_bytes;
    store_u64(trailer + payload_format::trailer_zero_bytes, preceding);
    return write_out(writer, trailer, sizeof trailer, error);
}

bool write_payload_frame(frame_writer& writer, const std::vector<payload_entry>& entries, std::string& error) {
    std::vector<char> chunk(content_chunk_size);
    const unsigned char terminator[sizeof(char16_t)] = {};
    for (const payload_entry& entry : entries) {
        if (!compress_entry(writer, entry, chunk, error)) {
            return false;
        }
    }
    return compress(writer, terminator, sizeof terminator, error) && finish_frame(writer, error) &&
           check_frame_header(writer, error);
}

}  // namespace

void attached_signature(unsigned char (&bytes)[attached_signature_size]) {
    std::memcpy(bytes, payload_format::header, payload_format::header_size);
    std::memcpy(bytes + payload_format::header_size, payload_format::frame_magic, sizeof(payload_format::frame_magic));
    bytes[attached_signature_size - 2] = payload_format::frame_header_descriptor;
    bytes[attached_signature_size - 1] = payload_format::frame_window_descriptor;
}

bool write_attached_data(const std::vector<payload_entry>& entries, const compression_settings& settings,
                         const fs::path& output, std::string& error) {
    frame_writer writer;
    writer.output = output;
    writer.show_progress = settings.show_progress;
    for (const payload_entry& entry : entries) {
        writer.total_input += entry.size;
    }
    writer.context.reset(ZSTD_createCCtx());
    if (!writer.context) {
        error = "zstd: cannot create a compression context";
        return false;
    }
    if (!configure(writer.context.get(), settings.level, error)) {
        return false;
    }
    writer.buffer.resize(ZSTD_CStreamOutSize());
    writer.out.open(output, std::ios::binary | std::ios::trunc);
    if (!writer.out) {
        error = describe_failure(output, std::string("cannot write: ") + std::strerror(errno));
        return false;
    }
    const bool written = write_out(writer, payload_format::header, payload_format::header_size, error) &&
                         write_payload_frame(writer, entries, error) && write_trailer(writer, error);
    if (writer.shown_percent >= 0) {
        std::fputc('\n', stderr);  // ends the progress line before any message
    }
    if (!written) {
        return false;
    }
    writer.out.close();
    if (!writer.out) {
        error = describe_failure(output, std::string("cannot write: ") + std::strerror(errno));
        return false;
    }
    return true;
}
