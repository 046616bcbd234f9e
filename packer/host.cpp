// The packer's only calls into the host system beyond the C++ library: the
// terminal test for progress output and a private temporary folder. A port
// to another host replaces this file.
#include "packer/host.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>

#include "packer/files.h"

namespace {

constexpr char default_temporary_base[] = "/tmp";
constexpr char unique_name_end[] = "XXXXXX";  // what mkdtemp replaces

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
