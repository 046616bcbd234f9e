// The packer's only calls into the host system beyond the C++ library: the
// terminal test for progress output, a private temporary folder and a
// temporary file beside the output. A port to another host replaces this
// file.
#include "packer/host.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "packer/files.h"

namespace {

constexpr char default_temporary_base[] = "/tmp";
constexpr char unique_name_end[] = "XXXXXX";  // what mkdtemp and mkstemp replace
constexpr mode_t new_file_mode = 0666;  // what a file is created with before the umask

// TMPDIR as POSIX defines it. Not std::filesystem::temp_directory_path,
// which throws or, given an error code, forgets which folder was missing.
std::filesystem::path temporary_base() {
    const char* const variable = std::getenv("TMPDIR");
    return variable != nullptr && *variable != '\0' ? std::filesystem::path(variable)
                                                     : std::filesystem::path(default_temporary_base);
}

}  // namespace

bool standard_error_is_terminal() {
    return isatty(STDERR_FILENO) == 1;
}

bool make_private_directory(const char* name_start, std::filesystem::path& directory, std::string& error) {
    const std::filesystem::path base = temporary_base();
    // mkdtemp creates the folder with mode 0700 under a fresh name.
    std::string pattern = (base / (std::string(name_start) + unique_name_end)).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        error = describe_failure(base, errno_reason("cannot create a temporary folder"));
        return false;
    }
    directory = pattern;
    return true;
}

bool make_temporary_file(const std::filesystem::path& directory, const char* name_start, std::filesystem::path& file,
                         std::string& error) {
    std::string pattern = (directory / (std::string(name_start) + unique_name_end)).string();
    // mkstemp creates the file with mode 0600; the umask can only be read by
    // setting it, and it is set straight back.
    const mode_t mask = umask(0);
    umask(mask);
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
    return made;
}
