// Reading attached data back out of an executable the packer made: finding
// it, decompressing the payload stream piece by piece, and listing or
// extracting its entry records.
#include "packer/attached_reader.h"

#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <ostream>
#include <set>
#include <vector>

#include "packer/files.h"
#include "packer/names.h"
#include "format/format.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t scan_chunk_size = 1 << 20;
constexpr std::size_t copy_chunk_size = 1 << 16;

// A search looks for "KAY" and the frame magic; which frame headers after
// them it accepts, is_attached_data decides.
constexpr std::size_t attached_start_size = payload_format::header_size + sizeof(payload_format::frame_magic);

// Follows the frames from a candidate header as every reader does
// (payload_format::find_payload_frames), within the file, and notes in
// location where the data and its frames lie.
bool is_attached_data(std::FILE* in, std::uint64_t header, std::uint64_t file_size, attached_location& location) {
    const std::uint64_t available = file_size - header;
    const auto read = [in, header, available](std::uint64_t offset, unsigned char* bytes, std::size_t count) {
        return offset <= available && count <= available - offset && read_file_at(in, header + offset, bytes, count);
    };
    if (!payload_format::find_payload_frames(read, location.frames)) {
        return false;
    }
    location.offset = header;
    location.length = location.frames.end[location.frames.count - 1] + payload_format::trailer_size;
    return true;
}

// Opens file and finds the attached data in it.
bool open_attached_data(const fs::path& file, owned_file& in, attached_location& location, std::string& error) {
    // Only a regular file: a FIFO would keep the search waiting for a writer.
    std::uint64_t file_size = 0;
    if (!open_regular_file(file, final_link::follow, in, file_size, error)) {
        return false;
    }
    unsigned char wanted[attached_start_size];
    std::memcpy(wanted, payload_format::header, payload_format::header_size);
    std::memcpy(wanted + payload_format::header_size, payload_format::frame_magic, sizeof(payload_format::frame_magic));
    std::vector<unsigned char> chunk(scan_chunk_size + attached_start_size - 1);
    // Consecutive chunks overlap by one byte less than what is looked for, so
    // every position is looked at once.
    for (std::uint64_t start = 0; start + attached_start_size <= file_size; start += scan_chunk_size) {
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), file_size - start));
        if (!read_file_at(in.get(), start, chunk.data(), count)) {
            error = describe_failure(file, short_read_reason(in.get(), "reading"));
            return false;
        }
        const auto chunk_end = chunk.begin() + static_cast<std::ptrdiff_t>(count);
        auto at = chunk.begin();
        for (; (at = std::search(at, chunk_end, std::begin(wanted), std::end(wanted))) != chunk_end; ++at) {
            if (is_attached_data(in.get(), start + static_cast<std::uint64_t>(at - chunk.begin()), file_size,
                                 location)) {
                return true;
            }
        }
    }
    error = describe_failure(file, "holds no attached data");
    return false;
}

struct dctx_deleter {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// The payload stream of attached data, decompressed on demand, one part's
// frame after the other.
struct payload_source {
    fs::path file;
    owned_file in;
    attached_location location{};
    std::size_t part = 0;       // the one being decoded
    std::uint64_t entries = 0;  // records of the part read so far
    // Every name of a stream in two frames so far, its letters folded.
    std::set<std::u16string> names;
    std::unique_ptr<ZSTD_DCtx, dctx_deleter> context;
    std::uint64_t compressed_left = 0;  // bytes of the part's frame not yet read from the file
    std::vector<unsigned char> input_buffer;
    ZSTD_inBuffer input = {nullptr, 0, 0};
    std::vector<unsigned char> output_buffer;
    std::size_t output_size = 0;  // decoded bytes held
    std::size_t output_pos = 0;   // decoded bytes handed out
    bool frame_done = false;
};

std::string damaged(const std::string& detail) {
    return "attached data is damaged: " + detail;
}

// Makes the source decode part from its frame's first byte on, in a new
// zstd session. Nothing of the part before is held any more: check_part_end
// has seen all of its input taken and all of its output handed out.
bool start_part(payload_source& source, std::size_t part, std::string& error) {
    const payload_format::payload_frames& frames = source.location.frames;
    if (!seek_to(source.in.get(), source.location.offset + frames.begin[part])) {
        error = describe_failure(source.file, errno_reason("cannot read"));
        return false;
    }
    // A reset of the session alone cannot fail.
    static_cast<void>(ZSTD_DCtx_reset(source.context.get(), ZSTD_reset_session_only));
    source.part = part;
    source.entries = 0;
    source.compressed_left = frames.end[part] - frames.begin[part];
    source.frame_done = false;
    return true;
}

bool open_payload(const fs::path& file, payload_source& source, std::string& error) {
    source.file = file;
    if (!open_attached_data(file, source.in, source.location, error)) {
        return false;
    }
    source.context.reset(ZSTD_createDCtx());
    if (!source.context) {
        error = describe_failure(file, "cannot decompress: zstd cannot create a decompression context");
        return false;
    }
    source.input_buffer.resize(ZSTD_DStreamInSize());
    source.output_buffer.resize(ZSTD_DStreamOutSize());
    return start_part(source, 0, error);
}

// Decompresses the next piece of the part's frame into the output buffer.
bool decode_more(payload_source& source, std::string& error) {
    if (source.input.pos == source.input.size && source.compressed_left > 0) {
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>(source.compressed_left, source.input_buffer.size()));
        if (std::fread(source.input_buffer.data(), 1, want, source.in.get()) != want) {
            error = describe_failure(source.file, short_read_reason(source.in.get(), "reading"));
            return false;
        }
        source.compressed_left -= want;
        source.input = {source.input_buffer.data(), want, 0};
    }
    ZSTD_outBuffer output = {source.output_buffer.data(), source.output_buffer.size(), 0};
    const std::size_t consumed_before = source.input.pos;
    const std::size_t result = ZSTD_decompressStream(source.context.get(), &output, &source.input);
    if (ZSTD_isError(result)) {
        error = describe_failure(source.file, damaged(ZSTD_getErrorName(result)));
        return false;
    }
    // With all of the frame's bytes handed over, a call that neither takes
    // input nor gives output means the frame stops short.
    if (result != 0 && output.pos == 0 && source.input.pos == consumed_before) {
        error = describe_failure(source.file, damaged("the frame is cut short"));
        return false;
    }
    source.frame_done = result == 0;
    source.output_size = output.pos;
    source.output_pos = 0;
    return true;
}

bool read_exact(payload_source& source, void* buffer, std::size_t count, std::string& error) {
    unsigned char* to = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        const std::size_t available = source.output_size - source.output_pos;
        if (available > 0) {
            const std::size_t k = std::min(count, available);
            std::memcpy(to, source.output_buffer.data() + source.output_pos, k);
            source.output_pos += k;
            to += k;
            count -= k;
        } else if (source.frame_done) {
            error = describe_failure(source.file, damaged("the payload stream ends inside a record"));
            return false;
        } else if (!decode_more(source, error)) {
            return false;
        }
    }
    return true;
}

// Reads a record's name and size; end is set instead at the terminator.
bool read_record_header(payload_source& source, std::u16string& name, std::uint64_t& size, bool& end,
                        std::string& error) {
    name.clear();
    for (;;) {
        unsigned char unit[sizeof(char16_t)];
        if (!read_exact(source, unit, sizeof unit, error)) {
            return false;
        }
        const char16_t value = static_cast<char16_t>(unit[0] | (unit[1] << 8));
        if (value == 0) {
            break;
        }
        if (name.size() == longest_entry_name) {
            error = describe_failure(source.file, damaged("an entry name is longer than 1023 code units"));
            return false;
        }
        name += value;
    }
    end = name.empty();
    if (end) {
        return true;
    }
    unsigned char field[payload_format::size_field_bytes];
    if (!read_exact(source, field, sizeof field, error)) {
        return false;
    }
    size = payload_format::load_size_field(field);
    return true;
}

// Decodes until a decoded byte is at hand or the part's frame has ended.
bool decode_until_output(payload_source& source, std::string& error) {
    while (source.output_pos == source.output_size && !source.frame_done) {
        if (!decode_more(source, error)) {
            return false;
        }
    }
    return true;
}

// Where a part ends, at its terminator or, the first of two, where its
// frame ends: the frame must end without another decoded byte. Decoding to
// the frame's end is also what verifies the checksum, which zstd reports as
// an error of the last call.
bool check_part_end(payload_source& source, std::string& error) {
    if (!decode_until_output(source, error)) {
        return false;
    }
    if (source.output_pos != source.output_size) {
        error = describe_failure(source.file, damaged("bytes follow the terminator"));
        return false;
    }
    if (source.input.pos != source.input.size || source.compressed_left != 0) {
        error = describe_failure(source.file, damaged("bytes follow the frame"));
        return false;
    }
    return true;
}

// At the end of a record of the first of two parts: whether its frame ends
// there, every decoded byte handed out.
bool frame_ends_here(payload_source& source, bool& ends, std::string& error) {
    if (!decode_until_output(source, error)) {
        return false;
    }
    ends = source.output_pos == source.output_size;
    return true;
}

// Ends the part being read, at its terminator or without one, once its
// frame's end is checked and the layout accepts how it ended, and goes on to
// the next part, if any.
bool end_part(payload_source& source, bool terminated, std::string& error) {
    const std::size_t next = source.part + 1;
    const bool last = next == source.location.frames.count;
    if (!check_part_end(source, error)) {
        return false;
    }
    const payload_format::frame_follower follower =
        last ? payload_format::frame_follower::trailer : payload_format::frame_follower::frame;
    if (!payload_format::part_end_accepted(source.part, terminated, source.entries, follower)) {
        error = describe_failure(source.file, damaged("a frame holds no entry record"));
        return false;
    }
    return last || start_part(source, next, error);
}

// In two frames, whose files the launcher writes in turns, a name that comes
// again is damage; Windows compares names without regard to letter case.
bool note_name(payload_source& source, const std::u16string& name, std::string& error) {
    if (source.location.frames.count == 1) {
        return true;
    }
    if (!source.names.insert(folded_name(name)).second) {
        error = describe_failure(source.file, damaged("entry name " + utf16_to_listing(name) + " comes twice"));
        return false;
    }
    return true;
}

// Reads the next record's name and size, going on to the next part where a
// part ends; end is set instead at the last part's terminator, every frame
// then checked to its end.
bool read_next_record(payload_source& source, std::u16string& name, std::uint64_t& size, bool& end,
                      std::string& error) {
    for (;;) {
        const bool last = source.part + 1 == source.location.frames.count;
        bool frame_ended = false;
        if (!last && !frame_ends_here(source, frame_ended, error)) {
            return false;
        }
        if (frame_ended) {
            if (!end_part(source, false, error)) {
                return false;
            }
            continue;
        }
        if (!read_record_header(source, name, size, end, error)) {
            return false;
        }
        if (!end) {
            ++source.entries;
            return note_name(source, name, error);
        }
        if (!end_part(source, true, error)) {
            return false;
        }
        if (last) {
            return true;
        }
    }
}

// Hands a record's content to out, or skips it when out is null.
bool copy_content(payload_source& source, std::uint64_t size, std::FILE* out, const fs::path& target,
                  std::string& error) {
    std::vector<char> chunk(copy_chunk_size);
    for (std::uint64_t left = size; left > 0;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
        if (!read_exact(source, chunk.data(), want, error)) {
            return false;
        }
        if (out != nullptr && std::fwrite(chunk.data(), 1, want, out) != want) {
            error = describe_failure(target, errno_reason("cannot write"));
            return false;
        }
        left -= want;
    }
    return true;
}

// Splits an entry name into host path components, refusing any that could
// lead out of the extraction directory or that Windows could not hold.
bool entry_components(const payload_source& source, const std::u16string& name, std::vector<fs::path>& components,
                      std::string& error) {
    components.clear();
    if (!payload_format::entry_name_stays_below(name.c_str())) {
        error = describe_failure(source.file, "refusing entry name " + utf16_to_listing(name) +
                                                  ": does not stay below the directory");
        return false;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = name.find(payload_format::name_separator, start);
        const std::u16string component = name.substr(start, end == std::u16string::npos ? end : end - start);
        std::string reason;
        std::string text;
        if (!check_windows_name(component, reason) || !utf16_to_utf8(component, text)) {
            error = describe_failure(source.file, "refusing entry name " + utf16_to_listing(name) + ": " +
                                                      (reason.empty() ? "not valid UTF-16" : reason));
            return false;
        }
        components.push_back(fs::u8path(text));
        if (end == std::u16string::npos) {
            return true;
        }
        start = end + 1;
    }
}

// Creates one directory and notes it in created. One that appeared since the
// caller looked is used as it is, and not noted, since it is not ours.
bool make_directory(const fs::path& path, std::vector<fs::path>& created, std::string& error) {
    std::error_code failure;
    const bool made = fs::create_directory(path, failure);
    if (failure) {
        error = describe_failure(path, "cannot create directory: " + failure.message());
        return false;
    }
    if (made) {
        created.push_back(path);
    }
    return true;
}

// Makes room for a file at target where something is there already: only
// a file that this extraction wrote for an earlier record of the same name,
// which the later record replaces, as the launcher replaces it. Anything
// else stays, and the extraction stops.
bool replace_own_file(const fs::path& target, const fs::file_status& status, std::vector<fs::path>& created,
                      std::string& error) {
    const auto own = std::find(created.begin(), created.end(), target);
    std::error_code failure;
    if (!fs::is_regular_file(status) || own == created.end()) {
        error = describe_failure(target, "already exists");
        return false;
    }
    fs::remove(target, failure);
    if (failure) {
        error = describe_failure(target, "cannot replace: " + failure.message());
        return false;
    }
    created.erase(own);
    return true;
}

// Creates the directories of an entry below directory, never passing through
// a symbolic link, notes in created each one it made, and returns the path of
// its file.
bool prepare_target(const fs::path& directory, const std::vector<fs::path>& components, fs::path& target,
                    std::vector<fs::path>& created, std::string& error) {
    target = directory;
    for (std::size_t index = 0; index < components.size(); ++index) {
        target /= components[index];
        std::error_code failure;
        const fs::file_status status = fs::symlink_status(target, failure);
        const bool is_last = index + 1 == components.size();
        if (is_last) {
            return !fs::exists(status) || replace_own_file(target, status, created, error);
        }
        if (fs::exists(status) && !fs::is_directory(status)) {
            error = describe_failure(target, "exists and is not a directory");
            return false;
        }
        if (!fs::exists(status) && !make_directory(target, created, error)) {
            return false;
        }
    }
    return true;
}

// Opens the entry's file only if nothing, not even a link, took its place
// since prepare_target looked.
bool create_file(const fs::path& target, owned_file& out, std::vector<fs::path>& created, std::string& error) {
    if (!create_new_file(target, out, error)) {
        return false;
    }
    created.push_back(target);
    return true;
}

bool extract_record(payload_source& source, const fs::path& directory, const std::u16string& name,
                    std::uint64_t size, std::vector<fs::path>& created, std::string& error) {
    std::vector<fs::path> components;
    fs::path target;
    owned_file out;
    if (!entry_components(source, name, components, error) ||
        !prepare_target(directory, components, target, created, error) || !create_file(target, out, created, error) ||
        !copy_content(source, size, out.get(), target, error)) {
        return false;
    }
    if (std::fclose(out.release()) != 0) {
        error = describe_failure(target, errno_reason("cannot write"));
        return false;
    }
    return true;
}

// Creates directory and whichever of its parents are missing, outermost
// first, noting in created each one it made.
bool make_extraction_directory(const fs::path& directory, std::vector<fs::path>& created, std::string& error) {
    std::vector<fs::path> missing;
    std::error_code failure;
    for (fs::path at = directory; at.has_relative_path() && !fs::exists(fs::symlink_status(at, failure));
         at = at.parent_path()) {
        missing.push_back(at);
    }
    for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
        if (!make_directory(*at, created, error)) {
            return false;
        }
    }
    if (!fs::is_directory(directory, failure)) {
        error = describe_failure(directory, "exists and is not a directory");
        return false;
    }
    return true;
}

// Writes every record below directory, noting in created each file and
// directory it made; each frame's end is checked after its part's last
// record.
bool extract_records(payload_source& source, const fs::path& directory, std::vector<fs::path>& created,
                     std::string& error) {
    std::u16string name;
    std::uint64_t size = 0;
    bool end = false;
    while (read_next_record(source, name, size, end, error)) {
        if (end) {
            return true;
        }
        if (!extract_record(source, directory, name, size, created, error)) {
            return false;
        }
    }
    return false;
}

// Takes back what a failed extraction made, newest first, so that each
// directory is empty by the time its turn comes. fs::remove leaves a
// directory that is not empty alone, so even something put into a created
// directory meanwhile stays.
void remove_created(const std::vector<fs::path>& created) {
    for (auto at = created.rbegin(); at != created.rend(); ++at) {
        std::error_code ignored;  // the failure that led here is the one to report
        fs::remove(*at, ignored);
    }
}

}  // namespace

bool find_attached_data(const fs::path& file, attached_location& location, std::string& error) {
    owned_file in;
    return open_attached_data(file, in, location, error);
}

bool list_entries(const fs::path& file, std::ostream& out, std::string& error) {
    payload_source source;
    if (!open_payload(file, source, error)) {
        return false;
    }
    // Held back until the last frame's end, so that a damaged frame, which
    // may show itself only at its checksum, never yields a listing.
    std::string listing;
    std::u16string name;
    std::uint64_t size = 0;
    bool end = false;
    while (read_next_record(source, name, size, end, error)) {
        if (end) {
            out << listing;
            return true;
        }
        listing += std::to_string(size) + '\t' + utf16_to_listing(name) + '\n';
        if (!copy_content(source, size, nullptr, file, error)) {
            return false;
        }
    }
    return false;
}

bool extract_entries(const fs::path& file, const fs::path& directory, std::string& error) {
    payload_source source;
    if (!open_payload(file, source, error)) {
        return false;
    }
    std::vector<fs::path> created;
    const bool extracted = make_extraction_directory(directory, created, error) &&
                           extract_records(source, directory, created, error);
    if (!extracted) {
        remove_created(created);
    }
    return extracted;
}
