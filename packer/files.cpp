// Small file helpers shared by the packer's procedures.
#include "packer/files.h"

#include <sys/types.h>

#include <cerrno>
#include <cstring>

std::string describe_failure(const std::filesystem::path& file, const std::string& reason) {
    return file.u8string() + ": " + reason;
}

std::string errno_reason(const char* what) {
    const int code = errno;
    return std::string(what) + ": " + std::strerror(code);
}

bool open_for_reading(const std::filesystem::path& file, owned_file& handle, std::string& error) {
    handle.reset(std::fopen(file.c_str(), "rb"));
    if (!handle) {
        error = describe_failure(file, errno_reason("cannot read"));
        return false;
    }
    return true;
}

bool read_file_at(std::FILE* file, std::uint64_t offset, void* buffer, std::size_t count) {
    // The flags of an earlier short read would otherwise still be set when
    // the caller asks why this one failed.
    std::clearerr(file);
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 && std::fread(buffer, 1, count, file) == count;
}
