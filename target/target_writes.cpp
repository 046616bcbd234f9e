// The unpacking's writes against an interruption's clean-up.
//
// How the threads stay apart
//
// The system runs a console event's clean-up on a thread of its own while the
// main thread may be unpacking. Every creation of a directory or file in the
// target directory and every write into a file there happens between
// begin_target_write and end_target_write, under one lock. The clean-up
// takes the same lock in stop_target_writes before it does anything else, so
// when it goes on, no creation is under way and none will start:
// begin_target_write answers false from then on, and the main thread closes
// the file it may hold open and parks. It must not end the process instead,
// which would kill the clean-up in the middle of the deletion.
//
// The started flag is an atomic, written once by the main thread and read by
// every clean-up.
#include <windows.h>

#include <atomic>

#include "target.h"
#include "target_hooks.h"

namespace {

SRWLOCK target_write_lock = SRWLOCK_INIT;
bool target_writes_stopped = false;  // guarded by target_write_lock

std::atomic<bool> started{false};

}  // namespace

void stop_target_writes() {
    AcquireSRWLockExclusive(&target_write_lock);
    target_writes_stopped = true;
    ReleaseSRWLockExclusive(&target_write_lock);
}

bool unpacking_started() {
    return started.load();
}

void mark_unpacking_started() {
    started.store(true);
}

bool begin_target_write() {
    AcquireSRWLockExclusive(&target_write_lock);
    if (!target_writes_stopped) {
        return true;
    }
    ReleaseSRWLockExclusive(&target_write_lock);
    return false;
}

void end_target_write() {
    ReleaseSRWLockExclusive(&target_write_lock);
}

void park_unpacking() {
    for (;;) {
        current_target_hooks.park();
    }
}
