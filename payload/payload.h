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

// ---- Unpacking into the target directory --------------------------------------

// The entry path of the first entry record; empty until the entry loop has
// read it.
extern wchar_t main_module_path[path_capacity];

// Child mode: reads the first entry name and makes its entry
// path (target_directory, "\", name) the main module path. Reads neither the
// size field nor the content. A payload stream whose first name is already
// the terminator has no main module to start: the run ends with the decode
// message. An entry path longer than path_capacity - 1 ends the run at once.
void read_main_module_name(const wchar_t* target_directory);

// Parent mode: hands the decoding to its threads (hand_decoding_to_thread),
// marks the unpacking as started, then writes every entry record as a file
// below target_directory, creating directories on demand. A part ends at
// its terminator, the frame then verified to end there, or, the first of
// two, where its frame ends after a whole record; how each part ends must
// be what payload_format::part_end_accepted accepts, with only the trailer
// after the last frame. Then it closes the reader and writes the cache
// record last, when record_unpacked_entries asked for it. Content is
// written straight from the decoded bytes, one write for each decoded chunk
// it spans; the parts of a stream in two take turns of one such write, so
// that both decoding threads go on. The first entry path of the first part
// becomes the main module path. A name that comes twice replaces the
// earlier file in a stream of one frame and is damage in one of two. Ends
// the run with a message when a file cannot be opened or written or the
// attached data is damaged, and at once when an entry path is longer than
// path_capacity - 1.
void unpack_entries(const wchar_t* target_directory);

// Closes the files that unpack_entries is writing, if any. A parent run
// that stops halfway calls it before it deletes the target directory, which
// an open file would keep.
void close_entry_file();

// The created-directory list holds at most this many paths, the user's home
// directory first.
inline constexpr std::int32_t created_directory_capacity = 1024;

// Makes sure the directory path exists, remembering it in the created-directory
// list. True when it exists or counts as existing: it is in the list (compared
// exactly, letter case included), it is a bare drive such as "C:", or
// CreateDirectoryW made it or found something of that name. False, with
// nothing remembered, when CreateDirectoryW fails otherwise. The first call
// starts the list with the expansion of "{HOME}" and ends the run with the
// spec message when that expansion fails.
bool create_directory_cached(const wchar_t* path);

// Removes, deepest first, the folders above target_directory that this run
// created because they did not exist (a temporary folder named by %TMP% that
// was missing), while they are empty; the first that is not stops it. For
// the clean-up, once the target directory is gone; safe from any thread
// after stop_target_writes or after the unpacking.
void remove_created_parents(const wchar_t* target_directory);

// Creates the missing directories above path, not path itself: the nearest
// parent first, one level further up while an attempt fails, then each failed
// level once more on the way back down. Failures are not reported; the file
// open that follows shows them. A path longer than path_capacity - 1 ends the
// run at once.
void create_parent_directories(const wchar_t* path);

// ---- The cache folder -------------------------------------------------------------

// Whether folder is a complete cache folder for identifier: it holds the
// cache record for that identifier, and every entry that the record names
// is a file of the recorded size. False for anything else (no record, a
// record of another identifier or damaged, a file missing or of another
// size, a path too long), and when the record cannot be read.
bool cache_folder_complete(const wchar_t* folder, std::uint64_t identifier);

// Whether a run may fill the cache at cache_folder: nothing is there (the
// folders above it may be missing too), or a folder that is itself there,
// a directory and not a symbolic link or junction, which the system marks
// as a reparse point (Wine 8 too, though it opens what a link points to).
// False for a link, a file, or what cannot be looked at; such a place is
// neither entered, nor moved, nor deleted.
bool cache_place_is_open(const wchar_t* cache_folder);

// Makes the folder that a cache run unpacks into, new, with the folders
// above it that are missing; once it is made, the unpacking counts as
// started, so that a clean-up removes it. False when it cannot be made (a
// place the user may not write) or was there already: whatever that is, a
// link perhaps, it is not this run's. Stops as a write of the unpacking
// does when an interruption has stopped the writes.
bool make_unpack_folder(const wchar_t* folder);

// Before unpack_entries: makes it write the cache record for identifier,
// after every file, into the target directory.
void record_unpacked_entries(std::uint64_t identifier);

enum class cache_placement {
    placed,  // the unpacked folder is the cache folder now
    taken,   // another run's complete folder holds the place; the unpacked one is left as it was
    kept,    // the place could not be had; the unpacked folder is left as it was
};

// Moves the unpacked folder, complete with its record, to cache_folder in
// one step. When the place is taken by a folder that is not complete for
// identifier, that one is first moved to aside (a new name in the same
// folder). What took the place is looked into and moved only while it is a
// folder itself (cache_place_is_open); anything else leaves the place not
// had. Each move stops as a write of the unpacking does when an
// interruption has stopped the writes.
cache_placement place_in_cache(const wchar_t* unpacked, const wchar_t* cache_folder, std::uint64_t identifier,
                               const wchar_t* aside);

// ---- The unpacking against an interruption's clean-up -------------------------

// Whether the unpacking may have written into the target directory: false
// until unpack_entries begins or make_unpack_folder makes its folder. Safe
// to call from any thread.
bool unpacking_started();

// Stops every further creation of a directory or file in the target
// directory and every write into a file there, waiting for one under way to
// end. From then on the unpacking closes the file it has open and parks its
// thread for good, so that the caller can delete the directory undisturbed;
// the system's default action for the event then ends the process. Safe to
// call from any thread, at any time, more than once.
void stop_target_writes();
