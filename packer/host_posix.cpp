// The packer's only calls into the host system beyond the C++ library: its
// support folder, the terminal test for progress output, a temporary file
// beside the output, and the clean-up when SIGINT or SIGTERM ends a pack. A
// port to another host replaces this file.
//
// Who shares what. SIGINT and SIGTERM are blocked in the main thread before
// any other thread exists, so every thread started later (zstd's compression
// workers, the watcher below) has them blocked too and no handler ever runs
// in the middle of a malloc or a write. One watcher thread takes them with
// sigwait; being an ordinary thread it may remove folders with everything in
// them, which a handler could not do (listing a folder allocates). The
// watcher and the main thread share the list of temporary files
// (temporaries.h) under one mutex. The main thread holds it while it creates, removes or renames a
// temporary file, so the watcher never sees a path that exists but is not
// listed. The watcher takes the mutex and never gives it back: it removes
// what is listed and re-raises the signal, while the main thread, at its
// next temporary file or its final clean-up, waits for the mutex and so can
// neither create anything new nor end the process with a status of its own.
// The compression workers touch no file; the main thread may go on writing
// into an output that the watcher has already unlinked, which only writes to
// a file nobody can reach and that goes when the process ends.
#include "packer/host.h"

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "packer/files.h"
#include "packer/temporaries.h"

namespace {

constexpr char unique_name_end[] = "XXXXXX";  // what mkstemp replaces
// What a new executable is created with before the umask, as a linker
// leaves its output.
constexpr mode_t new_executable_mode = 0777;
// The status a process killed by a signal reports through a shell; the
// watcher's last resort should re-raising the signal not end the process.
constexpr int status_signal_base = 128;

sigset_t interruption_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

// The watcher: waits for SIGINT or SIGTERM, cleans up and ends the process
// by that signal.
void* watch_signals(void*) {
    const sigset_t signals = interruption_signals();
    int signal_number = 0;
    while (sigwait(&signals, &signal_number) != 0) {
    }
    remove_temporaries_for_good();
    signal(signal_number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal_number);
    _exit(status_signal_base + signal_number);
}

}  // namespace

std::filesystem::path support_directory() {
    std::error_code failed;  // an empty path names files that are then missing, which the caller reports
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failed);
    return self.parent_path().parent_path() / "lib" / "onefile";
}

bool standard_error_is_terminal() {
    return isatty(STDERR_FILENO) == 1;
}

bool make_temporary_file(const std::filesystem::path& directory, const char* name_start, std::filesystem::path& file,
                         std::string& error) {
    std::string pattern = (directory / (std::string(name_start) + unique_name_end)).string();
    // mkstemp creates the file with mode 0600; the umask can only be read by
    // setting it, and it is set straight back.
    const mode_t mask = umask(0);
    umask(mask);
    const std::unique_lock<std::mutex> hold = hold_temporaries();
    const int descriptor = mkstemp(pattern.data());
    if (descriptor < 0) {
        error = describe_failure(directory, errno_reason("cannot create a temporary file"));
        return false;
    }
    const bool made = fchmod(descriptor, new_executable_mode & ~mask) == 0;
    if (!made) {
        error = describe_failure(pattern, errno_reason("cannot set the permissions"));
        unlink(pattern.c_str());
    }
    close(descriptor);
    file = pattern;
    if (made) {
        note_temporary(file);
    }
    return made;
}

bool rename_temporary(const std::filesystem::path& file, const std::filesystem::path& target,
                      std::error_code& failure) {
    const std::unique_lock<std::mutex> hold = hold_temporaries();
    std::filesystem::rename(file, target, failure);
    if (failure) {
        return false;
    }
    forget_temporary(file);
    return true;
}

bool watch_for_interruption(std::string& reason) {
    const sigset_t signals = interruption_signals();
    int failed = pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    pthread_t watcher;
    if (failed == 0) {
        failed = pthread_create(&watcher, nullptr, watch_signals, nullptr);
    }
    if (failed != 0) {
        pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);  // back to what it was; the pack does not go on
        reason = std::string("cannot watch for interruption: ") + std::strerror(failed);
        return false;
    }
    pthread_detach(watcher);  // it lives until the process ends
    return true;
}
