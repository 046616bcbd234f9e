// The launcher's side of the attached data: where it lies, its header check,
// and the payload stream reader that decompresses it on demand.
#pragma once

#include <cstddef>
#include <cstdint>

#include <zstd.h>

#include "format.h"

// The attached data and its length, compiled into the executable's read-only
// data by the packer.
extern "C" const unsigned char attached_data[];
extern "C" const std::uint64_t attached_data_length;

// Where the launcher reads the attached data from; set by the driver before
// the header check so that tests can point it at data of their own.
struct attached_data_view {
    const unsigned char* data;
    std::uint64_t length;
};
extern attached_data_view attached;

// Records the location and length of the attached data.
void set_attached_data(const unsigned char* data, std::uint64_t length);

// Ends the run with the header message unless the attached data begins with
// the three header bytes.
void check_attached_header();

// The payload stream reader. It decompresses the frame lazily, only when every
// decoded byte has been handed out, so unpacking never holds the whole stream.
// Only the main thread uses it.

// The decoded bytes waiting to be handed out never exceed this.
inline constexpr std::size_t payload_output_capacity = 131072;

// The reader's state, a single process-wide instance. Between requests,
// output.size is the number of decoded bytes in the output buffer and
// output.pos the number already handed out; input.pos counts the bytes of the
// attached data after the header that the decoder has consumed. All zero while
// the reader is closed.
struct payload_reader_state {
    ZSTD_DCtx* decoder;
    ZSTD_inBuffer input;
    ZSTD_outBuffer output;
};
extern payload_reader_state payload_reader;

// Allocates the output buffer and a decoder with the library's defaults (among
// them a window limit of 2^27 + 1 bytes and checksum verification) and points
// the input at the attached data after the header, up to its last byte. Ends
// the run with the memory message if either allocation fails. Runs after the
// header check.
void open_payload_reader();

// Copies exactly count (at least 1) bytes of the payload stream into buffer.
// Ends the run with the decode message when the decoder reports an error or
// the stream ends first; it never returns fewer bytes.
void read_payload(void* buffer, std::uint64_t count);

// Reads one entry name, one code unit per 2-byte request, into name, which then
// holds the name and its terminator; an empty name is the stream's terminator.
// A name that would not fit with its terminator (over 1023 code units) ends the
// run with the decode message, since the packer never writes one; name is
// never written past its end.
void read_entry_name(wchar_t (&name)[payload_format::entry_name_capacity]);

// Releases the decoder and the output buffer. Nothing reads after this.
void close_payload_reader();
