// The launcher's side of the attached data: where it lies, its header check,
// and the payload stream reader that decompresses it on demand.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/format.h"
#include "pathspec/pathspec.h"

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
// decoded byte has been handed out, so unpacking never holds the whole stream;
// or a thread decodes ahead of it (see hand_decoding_to_thread). Only the
// main thread reads.

// The decoded bytes waiting to be handed out never exceed this while the
// reader decodes on demand.
inline constexpr std::size_t payload_output_capacity = 131072;

// Allocates the output buffer and a decoder with the library's defaults (among
// them a window limit of 2^27 + 1 bytes and checksum verification) and points
// the input at the attached data after the header, up to its last byte. Ends
// the run with the memory message if either allocation fails. Runs after the
// header check.
void open_payload_reader();

// Copies exactly count (at least 1) bytes of the payload stream into buffer.
// Ends the run with the decode message when the decoder reports an error or
// the stream ends first (once the unpacking reads by parts, the part's
// frame); it never returns fewer bytes.
void read_payload(void* buffer, std::uint64_t count);

// Hands out the next decoded bytes where they lie, without copying them:
// bytes points at them, and the count returned is at least 1 and at most
// most (which is at least 1) and what the reader's output holds (a decoded
// chunk, or the on-demand buffer). They stay valid until the next request.
// Ends the run as read_payload does.
std::size_t read_payload_in_place(const unsigned char*& bytes, std::uint64_t most);

// Reads one entry name, one code unit per 2-byte request, into name, which then
// holds the name and its terminator; an empty name is the stream's terminator.
// A name that would not fit with its terminator (over 1023 code units) ends the
// run with the decode message, since the packer never writes one; name is
// never written past its end.
void read_entry_name(wchar_t (&name)[payload_format::entry_name_capacity]);

// Where a part of the payload stream stands at the end of a record, before
// the next name: the whole stream where it is in one frame, each of its
// parts where the unpacking reads it in two.
enum class part_end {
    more,            // its next bytes are there: a name, or the terminator
    before_trailer,  // its frame has ended, and the trailer follows it
    before_frame,    // its frame has ended, and another frame follows it
    absent,          // the second part, where the first frame is the only one
    damaged,         // its decoding failed, or its frame is followed by anything else
};

// Drives the decoder to the end of the frame after the terminator record has
// been read, so that the frame is known to be whole: its checksum, when it
// carries one, verified. Ends the run with the decode message when a decoded
// byte is left or follows, the decoder reports an error (a checksum mismatch
// among them), the attached data ends before the frame does, or anything
// but the trailer or another frame follows it, as payload_part_end tells;
// returns which of the two follows.
part_end verify_payload_end();

// Parent mode, before the first read: hands the decoding to a thread of its
// own that decodes the whole frame ahead, straight into its window, and
// hands it over in chunks (about 8 MiB ahead at most), so that the decoding
// of the next bytes and the writing of those before run at once. The reader
// then hands out the chunks; its output shows the one being read. What
// read_payload and verify_payload_end promise stays. Where no thread can be
// had, the reader decodes on demand as before. A first frame whose header
// no reader accepts, or that declares a window over 2^27 bytes, ends the
// run with the decode message. One whose window is within a part's 2^24 may
// be followed by a second frame: then each part gets a decoder of its own,
// held to that window, and a thread of its own that decodes at most half as
// far ahead, in smaller chunks, and first finds out whether the second
// frame is there at all; the reader reads one part at a time (the first
// until the unpacking turns to the other). From here on no part's decoder
// reads beyond its own frame.
void hand_decoding_to_thread();

// Releases the decoders and the output buffers, after the decoding threads,
// if any, have ended. Nothing reads after this. Does nothing where the
// reader is closed already, or was never opened.
void close_payload_reader();

// ---- Unpacking into the run's folder -------------------------------------------

// Reads the first entry name and makes its entry path (folder, "\", name)
// the main module's path, in main_module_path. Reads neither the size
// field nor the content. A payload stream whose first name is already the
// terminator has no main module to start: the run ends with the decode
// message. An entry path longer than path_capacity - 1 ends the run at once.
void read_main_module_name(const wchar_t* folder, wchar_t (&main_module_path)[path_capacity]);

// What the unpacking reports of each entry as it begins to write it: the
// part of the payload stream it belongs to (0, or 1 for the second of two
// frames), its name and its size. A cache run builds the folder's
// completeness record from it.
struct entry_observer {
    void (*entry_begun)(void* context, std::size_t part, const wchar_t* name, std::uint64_t size);
    void* context;
};

// Parent mode: hands the decoding to its threads (hand_decoding_to_thread),
// marks the unpacking as started, then writes every entry record as a file
// below folder, creating directories on demand (create_parent_directories),
// and reports each entry to observer, when there is one. A part ends at its
// terminator, the frame then verified to end there, or, the first of two,
// where its frame ends after a whole record; how each part ends must be
// what payload_format::part_end_accepted accepts, with only the trailer
// after the last frame. Then it closes the reader. Content is written
// straight from the decoded bytes, one write for each decoded chunk it
// spans; the parts of a stream in two take turns of one such write, so
// that both decoding threads go on. A name that comes twice replaces the
// earlier file in a stream of one frame and is damage in one of two. Every
// creation and write goes through the write gate (begin_target_write):
// once an interruption has stopped the writes, the unpacking closes its
// files and parks. Ends the run with a message when a file cannot be
// opened or written or the attached data is damaged, and at once when an
// entry path is longer than path_capacity - 1.
void unpack_entries(const wchar_t* folder, const entry_observer* observer);

// Closes the files that unpack_entries is writing, if any. A parent run
// that stops halfway calls it before it deletes the folder, which an open
// file would keep.
void close_entry_file();
