// What tests of the unpacking reach into: the system calls the unpacking
// and its decoding threads make. Only the payload folder's own code and
// tests include this.
#pragma once

#include <windows.h>

#include <cstddef>

// Where the unpacking takes its file writes from. current_unpack_hooks
// starts as system_unpack_hooks and the launcher never changes it; tests
// point its members elsewhere to watch or fail the calls, and put the
// defaults back. (The folders it makes and its parking are the target
// folder's: target/target_hooks.h.)
struct unpack_hooks {
    // WriteFile without an overlapped structure.
    BOOL (*write_file)(HANDLE file, const void* data, DWORD count, DWORD* written);
};
extern const unpack_hooks system_unpack_hooks;
extern unpack_hooks current_unpack_hooks;

// Where the decoding ahead takes its threads and their rings from.
// current_decode_ahead_hooks starts as system_decode_ahead_hooks and the
// launcher never changes it; tests point its members elsewhere to watch the
// threads or to refuse either, and put the defaults back.
struct decode_ahead_hooks {
    // CreateThread with the default security and stack size, the thread
    // running at once; nullptr where none can be had.
    HANDLE (*create_thread)(LPTHREAD_START_ROUTINE start, void* parameter);
    // malloc, for a part's ring, which goes back with free; nullptr where
    // the memory cannot be had.
    void* (*allocate_ring)(std::size_t size);
};
extern const decode_ahead_hooks system_decode_ahead_hooks;
extern decode_ahead_hooks current_decode_ahead_hooks;
