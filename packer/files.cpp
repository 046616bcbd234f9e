// Small file helpers shared by the packer's procedures.
#include "packer/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

std::string describe_failure(const std::filesystem::path& file, const std::string& reason) {
    return file.u8string() + ": " + reason;
}

std::string errno_reason(const char* what) {
    const int code = errno;
    return std::string(what) + ": " + std::strerror(code);
}

bool is_inside(const std::filesystem::path& root, const std::filesystem::path& candidate) {
    return std::mismatch(root.begin(), root.end(), candidate.begin(), candidate.end()).first == root.end();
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

bool open_for_reading(const std::filesystem::path& file, owned_file& handle, std::string& error) {
    std::uint64_t ignored;  // the caller reads up to the end
    return open_regular_file(file, final_link::follow, handle, ignored, error);
}

bool read_file_at(std::FILE* file, std::uint64_t offset, void* buffer, std::size_t count) {
    // The flags of an earlier short read would otherwise still be set when
    // the caller asks why this one failed.
    std::clearerr(file);
    return seek_to(file, offset) && std::fread(buffer, 1, count, file) == count;
}

bool seek_to(std::FILE* file, std::uint64_t offset) {
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool read_whole_file(const std::filesystem::path& file, std::vector<unsigned char>& bytes, std::string& error) {
    owned_file in;
    std::uint64_t size = 0;
    if (!open_regular_file(file, final_link::follow, in, size, error)) {
        return false;
    }
    bytes.resize(static_cast<std::size_t>(size));
    if (!bytes.empty() && !read_file_at(in.get(), 0, bytes.data(), bytes.size())) {
        error = describe_failure(file, std::feof(in.get()) ? std::string("cannot read: file shrank while reading")
                                                           : errno_reason("cannot read"));
        return false;
    }
    return true;
}
