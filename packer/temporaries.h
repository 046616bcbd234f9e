// The temporary files that a pack has made and neither removed nor renamed,
// which an interruption removes: the bookkeeping that every host's code
// (host_posix.cpp, host_windows.cpp) shares between the main thread and the thread
// that handles an interruption. Each host's file says who holds the lock
// when.
#pragma once

#include <filesystem>
#include <mutex>

// The lock over the list, held while a temporary file is created, renamed
// or removed, so that the interruption's thread never sees a file that
// exists but is not listed.
std::unique_lock<std::mutex> hold_temporaries();

// Lists a file just made; the caller holds the lock.
void note_temporary(const std::filesystem::path& path);

// Takes a file that was renamed off the list; the caller holds the lock.
void forget_temporary(const std::filesystem::path& path);

// Takes the lock for good, so that the main thread, at its next temporary
// file or rename, waits for ever and so can neither make nor put anything in
// place, then removes every listed file. For the interruption's thread,
// whose process ends next.
void remove_temporaries_for_good();
