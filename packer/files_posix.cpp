// The file helpers that need POSIX calls or know POSIX names: opening without
// following a final link and without blocking, exclusive creation, 64-bit
// seeks, and names as the bytes that POSIX keeps them in.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "packer/files.h"
#include "packer/names.h"

std::string path_text(const std::filesystem::path& path) {
    return path.u8string();
}

bool file_name_units(const std::filesystem::path& name, std::u16string& units, std::string& reason) {
    if (!utf8_to_utf16(name.u8string(), units)) {
        reason = "name is not valid UTF-8";
        return false;
    }
    return true;
}

std::filesystem::path resolved_path(const std::filesystem::path& path, std::error_code& failure) {
    return std::filesystem::weakly_canonical(path, failure);
}

std::filesystem::path final_path(const std::filesystem::path& path, std::error_code& failure) {
    return std::filesystem::canonical(path, failure);
}

bool open_regular_file(const std::filesystem::path& file, final_link links, owned_file& handle, std::uint64_t& size,
                       std::string& error) {
    handle.reset();
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (links == final_link::refuse ? O_NOFOLLOW : 0);
    const int descriptor = ::open(file.c_str(), flags);
    if (descriptor < 0) {
        // O_NOFOLLOW reports a link as the last component this way.
        error = describe_failure(file, errno == ELOOP && links == final_link::refuse ? std::string("is a symbolic link")
                                                                                     : errno_reason("cannot read"));
        return false;
    }
    struct stat status = {};
    if (fstat(descriptor, &status) != 0) {
        error = describe_failure(file, errno_reason("cannot read"));
        close(descriptor);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        // A directory gets the reason that reading it would give.
        error = describe_failure(file, S_ISDIR(status.st_mode) ? std::string("cannot read: ") + std::strerror(EISDIR)
                                                               : std::string("not a regular file"));
        close(descriptor);
        return false;
    }
    handle.reset(fdopen(descriptor, "rb"));
    if (!handle) {
        error = describe_failure(file, errno_reason("cannot read"));
        close(descriptor);
        return false;
    }
    size = static_cast<std::uint64_t>(status.st_size);
    return true;
}

namespace {

// Opens file with std::fopen's mode; reason as open_for_writing gives it.
bool open_to_write(const std::filesystem::path& file, const char* mode, owned_file& handle, std::string& reason) {
    handle.reset(std::fopen(file.c_str(), mode));
    if (!handle) {
        reason = errno_reason("cannot write");
        return false;
    }
    return true;
}

}  // namespace

bool create_new_file(const std::filesystem::path& file, owned_file& handle, std::string& error) {
    // "x" makes the creation exclusive, and so refuses a link in the name's place.
    if (!open_to_write(file, "wbx", handle, error)) {
        error = describe_failure(file, error);
        return false;
    }
    return true;
}

bool open_for_writing(const std::filesystem::path& file, owned_file& handle, std::string& reason) {
    return open_to_write(file, "wb", handle, reason);
}

bool seek_to(std::FILE* file, std::uint64_t offset) {
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}
