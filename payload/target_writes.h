// Inside the unpacking: every creation of a directory or file in the target
// directory and every write into a file there is bracketed, so that an
// interruption's clean-up can stop them before it deletes the directory.
#pragma once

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
