// The packer's only calls into the host system beyond the C++ library: the
// terminal test for progress output, a private temporary folder and a
// temporary file beside the output, the tools it runs, and the clean-up
// when SIGINT or SIGTERM ends a pack. A port to another host replaces this
// file.
//
// Who shares what. SIGINT and SIGTERM are blocked in the main thread before
// any other thread exists, so every thread started later (zstd's compression
// workers, the watcher below) has them blocked too and no handler ever runs
// in the middle of a malloc or a write. One watcher thread takes them with
// sigwait; being an ordinary thread it may remove folders with everything in
// them, which a handler could not do (listing a folder allocates). The
// watcher and the main thread share the list of temporary folders and files
// and the running tool, under one mutex. The main thread holds it while it
// creates, removes or renames a temporary file and while it forks a tool, so
// the watcher never sees a path that exists but is not listed, nor a tool
// that runs but is not known. The watcher takes the mutex and never gives it
// back: it ends the tool, removes what is listed and re-raises the signal,
// while the main thread, at its next temporary file or its final clean-up,
// waits for the mutex and so can neither create anything new nor end the
// process with a status of its own. The compression workers touch no file;
// the main thread may go on writing into attached data that the watcher has
// already unlinked, which only writes to a file nobody can reach and that
// goes when the process ends.
#include "packer/host.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "packer/files.h"

namespace {

constexpr char default_temporary_base[] = "/tmp";
constexpr char unique_name_end[] = "XXXXXX";  // what mkdtemp and mkstemp replace
constexpr mode_t new_file_mode = 0666;  // what a file is created with before the umask
constexpr mode_t log_mode = 0600;
// What the shell and execvp's callers take to mean "command not found".
constexpr int status_not_found = 127;
// The status a process killed by a signal reports through a shell; the
// watcher's last resort should re-raising the signal not end the process.
constexpr int status_signal_base = 128;

// Shared by the main thread and the watcher, see the top of this file.
std::mutex temporary_mutex;
std::vector<std::filesystem::path> temporary_paths;  // made and neither removed nor renamed
pid_t running_tool = 0;                              // 0 when no tool runs

sigset_t interruption_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

void forget_temporary(const std::filesystem::path& path) {
    temporary_paths.erase(std::remove(temporary_paths.begin(), temporary_paths.end(), path), temporary_paths.end());
}

// The watcher: waits for SIGINT or SIGTERM, cleans up and ends the process
// by that signal.
void* watch_signals(void*) {
    const sigset_t signals = interruption_signals();
    int signal_number = 0;
    while (sigwait(&signals, &signal_number) != 0) {
    }
    // Never unlocked: the main thread must not go on, see the top of the file.
    temporary_mutex.lock();
    if (running_tool > 0) {
        // The same signal, so that a compiler driver removes its own
        // temporary files; waited for, so that the linker no longer writes
        // the partial output when it is removed.
        kill(-running_tool, signal_number);
        while (waitpid(running_tool, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    for (const std::filesystem::path& path : temporary_paths) {
        std::error_code ignored;  // nothing more can be done on the way out
        std::filesystem::remove_all(path, ignored);
    }
    signal(signal_number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal_number);
    _exit(status_signal_base + signal_number);
}

// TMPDIR as POSIX defines it. Not std::filesystem::temp_directory_path,
// which throws or, given an error code, forgets which folder was missing.
std::filesystem::path temporary_base() {
    const char* const variable = std::getenv("TMPDIR");
    return variable != nullptr && *variable != '\0' ? std::filesystem::path(variable)
                                                     : std::filesystem::path(default_temporary_base);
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

bool make_private_directory(const char* name_start, std::filesystem::path& directory, std::string& error) {
    const std::filesystem::path base = temporary_base();
    // mkdtemp creates the folder with mode 0700 under a fresh name.
    std::string pattern = (base / (std::string(name_start) + unique_name_end)).string();
    const std::lock_guard<std::mutex> hold(temporary_mutex);
    if (mkdtemp(pattern.data()) == nullptr) {
        error = describe_failure(base, errno_reason("cannot create a temporary folder"));
        return false;
    }
    directory = pattern;
    temporary_paths.push_back(directory);
    return true;
}

bool make_temporary_file(const std::filesystem::path& directory, const char* name_start, std::filesystem::path& file,
                         std::string& error) {
    std::string pattern = (directory / (std::string(name_start) + unique_name_end)).string();
    // mkstemp creates the file with mode 0600; the umask can only be read by
    // setting it, and it is set straight back.
    const mode_t mask = umask(0);
    umask(mask);
    const std::lock_guard<std::mutex> hold(temporary_mutex);
    const int descriptor = mkstemp(pattern.data());
    if (descriptor < 0) {
        error = describe_failure(directory, errno_reason("cannot create a temporary file"));
        return false;
    }
    const bool made = fchmod(descriptor, new_file_mode & ~mask) == 0;
    if (!made) {
        error = describe_failure(pattern, errno_reason("cannot set the permissions"));
        unlink(pattern.c_str());
    }
    close(descriptor);
    file = pattern;
    if (made) {
        temporary_paths.push_back(file);
    }
    return made;
}

void remove_temporary(const std::filesystem::path& path) {
    const std::lock_guard<std::mutex> hold(temporary_mutex);
    std::error_code ignored;  // see the header: a leftover spoils nothing
    std::filesystem::remove_all(path, ignored);
    forget_temporary(path);
}

bool rename_temporary(const std::filesystem::path& file, const std::filesystem::path& target,
                      std::error_code& failure) {
    const std::lock_guard<std::mutex> hold(temporary_mutex);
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

pid_t start_tool(const std::vector<std::string>& arguments, const std::filesystem::path& log) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const sigset_t signals = interruption_signals();
    // Forked under the mutex so that the watcher knows every tool that runs;
    // the child only makes async-signal-safe calls before exec, as a child of
    // a process with threads must.
    const std::lock_guard<std::mutex> hold(temporary_mutex);
    const pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, log_mode);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
        }
        execvp(argv[0], argv.data());
        _exit(status_not_found);
    }
    if (child > 0) {
        // Also here, so that the group exists before the watcher may signal it.
        setpgid(child, child);
        running_tool = child;
    }
    return child;
}

bool wait_for_tool(pid_t tool, int& status) {
    // Waited for without reaping it first, so that its process id cannot
    // be taken by another process while the watcher may still signal it.
    siginfo_t ended = {};
    while (waitid(P_PID, static_cast<id_t>(tool), &ended, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) {
            break;
        }
    }
    const std::lock_guard<std::mutex> hold(temporary_mutex);
    running_tool = 0;
    while (waitpid(tool, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}
