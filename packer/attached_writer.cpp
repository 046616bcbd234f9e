// Writing the attached data: the header, the payload stream compressed into
// one zstd frame, or two that decode one after the other into the stream in
// one piece, as the files are read, and the trailer.
#include "packer/attached_writer.h"

#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "packer/files.h"
#include "format/format.h"
#include "format/frame_settings.h"

// XXH64 from the zstd source the build unpacks, compiled into this file:
// the hash whose low 32 bits zstd's frame checksum is.
#define XXH_INLINE_ALL
#include "xxhash.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t content_chunk_size = 1 << 20;
constexpr std::size_t frame_header_size = payload_format::frame_header_size;
// Both cores of the machines the packer runs on; for a fixed level and number
// of workers the output does not depend on the timing of the threads.
constexpr int compression_workers = 2;
constexpr int percent_whole = 100;
// Content stored as it is decodes this many times faster than compressed
// content, as the split between two parts weighs it.
constexpr std::uint64_t stored_weight_divisor = 8;
constexpr unsigned mebibyte_shift = 20;

struct cctx_deleter {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

struct frame_writer {
    std::unique_ptr<ZSTD_CCtx, cctx_deleter> context;
    image_output* out = nullptr;
    std::vector<unsigned char> buffer;                  // compressed bytes on their way to out
    unsigned char frame_start[frame_header_size] = {};  // the first bytes of the frame being written
    std::uint64_t frame_size = 0;                       // of the frame being written
    std::uint64_t frames_size = 0;                      // of the frames written before it
    std::size_t parts = 1;
    XXH64_state_t content_hash = {};                    // of the payload stream, for the content identifier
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
    return write_image_bytes(*writer.out, bytes, count, error);
}

bool write_compressed(frame_writer& writer, std::size_t count, std::string& error) {
    for (std::size_t index = 0; index < count && writer.frame_size + index < frame_header_size; ++index) {
        writer.frame_start[writer.frame_size + index] = writer.buffer[index];
    }
    writer.frame_size += count;
    return write_out(writer, writer.buffer.data(), count, error);
}

bool zstd_failed(const frame_writer& writer, std::size_t result, std::string& error) {
    if (ZSTD_isError(result)) {
        error = describe_failure(writer.out->output, std::string("cannot compress: ") + ZSTD_getErrorName(result));
        return true;
    }
    return false;
}

// Hands bytes of the payload stream to the compressor and writes whatever it
// produces. Every byte of the stream passes here, so the content identifier
// is taken here too.
bool compress(frame_writer& writer, const void* bytes, std::size_t count, std::string& error) {
    // Cannot fail for a state that was reset.
    XXH64_update(&writer.content_hash, bytes, count);
    ZSTD_inBuffer input = {bytes, count, 0};
    while (input.pos < input.size) {
        ZSTD_outBuffer output = {writer.buffer.data(), writer.buffer.size(), 0};
        const std::size_t result = ZSTD_compressStream2(writer.context.get(), &output, &input, ZSTD_e_continue);
        if (zstd_failed(writer, result, error) || !write_compressed(writer, output.pos, error)) {
            return false;
        }
    }
    return true;
}

bool compress_bytes(frame_writer& writer, const std::vector<unsigned char>& bytes, std::string& error) {
    return compress(writer, bytes.data(), bytes.size(), error);
}

bool finish_frame(frame_writer& writer, std::string& error) {
    ZSTD_inBuffer input = {nullptr, 0, 0};
    for (;;) {
        ZSTD_outBuffer output = {writer.buffer.data(), writer.buffer.size(), 0};
        const std::size_t remaining = ZSTD_compressStream2(writer.context.get(), &output, &input, ZSTD_e_end);
        if (zstd_failed(writer, remaining, error) || !write_compressed(writer, output.pos, error)) {
            return false;
        }
        if (remaining == 0) {
            return true;
        }
    }
}

// Streams one file's content through the compressor, holding it to the size
// that was recorded when the directory was walked. The source must still be
// the regular file that the walk found: not a link that took its place since
// (which could lead outside the application directory; a link found by the
// walk comes here as the file it resolved to), nor a FIFO or device, which
// could keep the packer waiting for ever.
bool compress_content(frame_writer& writer, const payload_entry& entry, std::vector<char>& chunk,
                      std::string& error) {
    owned_file in;
    std::uint64_t size = 0;
    if (!open_regular_file(entry.source, final_link::refuse, in, size, error)) {
        return false;
    }
    if (size != entry.size) {
        error = describe_failure(entry.source,
                                 size < entry.size ? "file shrank while packing" : "file grew while packing");
        return false;
    }
    for (std::uint64_t left = entry.size; left > 0;) {
        const std::size_t want = left < chunk.size() ? static_cast<std::size_t>(left) : chunk.size();
        if (std::fread(chunk.data(), 1, want, in.get()) != want) {
            error = describe_failure(entry.source, short_read_reason(in.get(), "packing"));
            return false;
        }
        if (!compress(writer, chunk.data(), want, error)) {
            return false;
        }
        left -= want;
        writer.fed_input += want;
        show_progress(writer);
    }
    if (std::fgetc(in.get()) != EOF) {
        error = describe_failure(entry.source, "file grew while packing");
        return false;
    }
    if (std::ferror(in.get())) {
        error = describe_failure(entry.source, errno_reason("cannot read"));
        return false;
    }
    return true;
}

bool compress_entry(frame_writer& writer, const payload_entry& entry, std::vector<char>& chunk, std::string& error) {
    std::vector<unsigned char> head;
    payload_format::append_record_head(head, entry.name.data(), entry.name.size(), entry.size);
    return compress_bytes(writer, head, error) && compress_content(writer, entry, chunk, error);
}

// The frames the launcher reads, with long-distance matching, which finds the
// repeats between files of an application that lie far apart in the stream,
// and the content checksum, which lets list, extract and the launcher tell
// damage that still decodes.
bool configure(frame_writer& writer, int level, std::string& error) {
    payload_format::frame_settings settings;
    settings.level = level;
    settings.window_log = payload_format::window_log_for_parts(writer.parts);
    settings.checksum = true;
    settings.long_distance_matching = true;
    settings.workers = compression_workers;
    return !zstd_failed(writer, payload_format::configure_frame_compressor(writer.context.get(), settings), error);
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
    unsigned char expected[frame_header_size];
    payload_format::store_frame_header(expected, writer.parts);
    if (writer.frame_size < frame_header_size || std::memcmp(writer.frame_start, expected, frame_header_size) != 0) {
        const std::size_t found =
            static_cast<std::size_t>(std::min<std::uint64_t>(writer.frame_size, frame_header_size));
        error = describe_failure(writer.out->output, std::string("zstd ") + ZSTD_versionString() +
                                                    " wrote an unexpected frame header (" +
                                                    hex_bytes(writer.frame_start, found) + "); expected " +
                                                    hex_bytes(expected, frame_header_size));
        return false;
    }
    return true;
}

bool write_trailer(frame_writer& writer, std::string& error) {
    unsigned char trailer[payload_format::trailer_size];
    payload_format::store_trailer(payload_format::header_size + writer.frames_size, trailer);
    return write_out(writer, trailer, sizeof trailer, error);
}

// One part in a frame of its own: its entries, and the terminator after the
// last part's, so that the frames decode one after the other into the
// stream in one piece.
bool write_part(frame_writer& writer, const payload_entry* begin, const payload_entry* end, bool last,
                std::string& error) {
    std::vector<char> chunk(content_chunk_size);
    for (const payload_entry* entry = begin; entry != end; ++entry) {
        if (!compress_entry(writer, *entry, chunk, error)) {
            return false;
        }
    }
    std::vector<unsigned char> terminator;
    if (last) {
        payload_format::append_terminator(terminator);
    }
    if (!compress_bytes(writer, terminator, error) || !finish_frame(writer, error) ||
        !check_frame_header(writer, error)) {
        return false;
    }
    writer.frames_size += writer.frame_size;
    writer.frame_size = 0;
    return true;
}

bool write_payload_frames(frame_writer& writer, const std::vector<payload_entry>& entries, std::size_t split,
                          std::string& error) {
    const payload_entry* const begin = entries.data();
    const payload_entry* const end = begin + entries.size();
    if (split == 0) {
        return write_part(writer, begin, end, true, error);
    }
    return write_part(writer, begin, begin + split, false, error) &&
           write_part(writer, begin + split, end, true, error);
}

bool open_writer(frame_writer& writer, const compression_settings& settings, std::string& error) {
    writer.context.reset(ZSTD_createCCtx());
    if (!writer.context) {
        error = describe_failure(writer.out->output, "cannot compress: zstd cannot create a compression context");
        return false;
    }
    if (!configure(writer, settings.level, error)) {
        return false;
    }
    writer.buffer.resize(ZSTD_CStreamOutSize());
    return true;
}

std::uint64_t record_head_size(const payload_entry& entry) {
    std::vector<unsigned char> head;
    payload_format::append_record_head(head, entry.name.data(), entry.name.size(), entry.size);
    return head.size();
}

// Whether a file's content looks as if it does not compress: in samples
// spread over it, no byte value occurs more than 5/4 as often as it would
// in evenly spread bytes, as in compressed or encrypted data; text and
// machine code have some values far more often. Counts only, so that the
// packer splits alike on every host. A file that cannot be read counts as
// compressible; compressing it reports why.
bool looks_stored(const payload_entry& entry) {
    constexpr std::size_t sample_size = 1 << 16;
    constexpr std::uint64_t sample_count = 4;
    owned_file in;
    std::uint64_t size = 0;
    std::string ignored;
    if (entry.size < sample_size || !open_regular_file(entry.source, final_link::refuse, in, size, ignored) ||
        size != entry.size) {
        return false;
    }
    std::uint64_t counts[256] = {};
    std::vector<unsigned char> sample(sample_size);
    for (std::uint64_t index = 0; index < sample_count; ++index) {
        const std::uint64_t offset = (size - sample_size) * index / (sample_count - 1);
        if (!read_file_at(in.get(), offset, sample.data(), sample.size())) {
            return false;
        }
        for (const unsigned char value : sample) {
            ++counts[value];
        }
    }
    const std::uint64_t even = sample_count * sample_size / 256;
    for (const std::uint64_t count : counts) {
        if (4 * count > 5 * even) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::size_t second_part_start(const std::vector<payload_entry>& entries, std::uint64_t split_above) {
    std::uint64_t stream = 0;
    for (const payload_entry& entry : entries) {
        stream += record_head_size(entry) + entry.size;
    }
    if (stream <= split_above || entries.size() < 2) {
        return 0;
    }
    std::vector<std::uint64_t> ends;  // of each record, in decoding weight
    std::uint64_t total = 0;
    for (const payload_entry& entry : entries) {
        total += record_head_size(entry) + (looks_stored(entry) ? entry.size / stored_weight_divisor : entry.size);
        ends.push_back(total);
    }
    // The first part keeps the main module and the second gets one record
    // at least; between them, the record end nearest the middle.
    std::size_t best = 1;
    const auto distance = [total](std::uint64_t end) {
        const std::uint64_t rest = total - end;
        return end > rest ? end - rest : rest - end;
    };
    for (std::size_t split = 2; split < entries.size(); ++split) {
        if (distance(ends[split - 1]) < distance(ends[best - 1])) {
            best = split;
        }
    }
    return best;
}

bool write_attached_data(const std::vector<payload_entry>& entries, const compression_settings& settings,
                         image_output& output, std::uint64_t& identifier, std::string& error) {
    frame_writer writer;
    XXH64_reset(&writer.content_hash, 0);
    writer.out = &output;
    writer.show_progress = settings.show_progress;
    for (const payload_entry& entry : entries) {
        writer.total_input += entry.size;
    }
    const std::size_t split = second_part_start(entries, settings.split_above);
    writer.parts = split == 0 ? 1 : 2;
    if (!open_writer(writer, settings, error)) {
        return false;
    }
    const bool written = write_out(writer, payload_format::header, payload_format::header_size, error) &&
                         write_payload_frames(writer, entries, split, error) && write_trailer(writer, error);
    if (writer.shown_percent >= 0) {
        std::fputc('\n', stderr);  // ends the progress line before any message
    }
    identifier = XXH64_digest(&writer.content_hash);
    return written;
}
