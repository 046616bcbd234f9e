// Small file helpers shared by the packer's procedures, the same on every
// host; files_posix.cpp and files_windows.cpp hold the ones that are not.
#include "packer/files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

std::string describe_failure(const std::filesystem::path& file, const std::string& reason) {
    return path_text(file) + ": " + reason;
}

std::string errno_reason(const char* what) {
    const int code = errno;
    return std::string(what) + ": " + std::strerror(code);
}

std::string short_read_reason(std::FILE* in, const char* doing) {
    return std::ferror(in) ? errno_reason("cannot read") : std::string("file shrank while ") + doing;
}

bool is_inside(const std::filesystem::path& root, const std::filesystem::path& candidate) {
    return std::mismatch(root.begin(), root.end(), candidate.begin(), candidate.end()).first == root.end();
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
