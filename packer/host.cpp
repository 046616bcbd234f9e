// The packer's only calls into the host system beyond the C++ library: the
// terminal test for progress output and a private temporary directory. A
// port to another host replaces this file.
#include "packer.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool standard_error_is_terminal() {
    return isatty(STDERR_FILENO) == 1;
}

bool make_private_directory(std::filesystem::path& directory, std::string& error) {
    std::error_code failure;
    const std::filesystem::path base = std::filesystem::temp_directory_path(failure);
    if (failure) {
        error = "cannot find the temporary directory: " + failure.message();
        return false;
    }
    // mkdtemp creates the directory with mode 0700 under a fresh name.
    std::string pattern = (base / "onefile-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        error = describe_failure(base, std::string("cannot create a temporary directory: ") + std::strerror(errno));
        return false;
    }
    directory = pattern;
    return true;
}
