// Inside the unpacking: every creation of a directory or file in the target
// directory and every write into a file there is bracketed, so that an
// interruption's clean-up can stop them before it deletes the directory.
#pragma once

#include <cstddef>
#include <cstdint>

// Holds off stop_target_writes until end_target_write and returns true; or
// returns false, holding nothing, once the writes have been stopped: the
// caller then closes what it holds open in the target directory and calls
// park_unpacking.
bool begin_target_write();
void end_target_write();

// Never returns: the unpacking's thread sleeps so that the interruption's
// clean-up can finish and the system's default action end the process.
// Ending the process from here would cut that clean-up short.
[[noreturn]] void park_unpacking();

// Marks the unpacking as started, right before the first entry is read.
void mark_unpacking_started();

// The cache record's side of the unpacking: the name and size of each entry
// of each part as it is written, and the record written last into the target
// directory, naming the entries in the stream's order. Nothing is recorded
// unless record_unpacked_entries was called.
void record_unpacked_entry(std::size_t part, const wchar_t* name, std::uint64_t size);
void write_cache_record(const wchar_t* target_directory);

// Creates the file at path and writes count bytes into it, as the unpacking
// writes an entry's file, and closes it; ends the run with the unpacking's
// messages when it cannot.
void write_whole_file(const wchar_t* path, const unsigned char* bytes, std::size_t count);
