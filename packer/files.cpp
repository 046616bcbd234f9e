// Small file helpers shared by the packer's procedures.
#include "packer.h"

std::string describe_failure(const std::filesystem::path& file, const std::string& reason) {
    return file.u8string() + ": " + reason;
}

bool read_file_at(std::ifstream& in, std::uint64_t offset, void* buffer, std::size_t count) {
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(static_cast<char*>(buffer), static_cast<std::streamsize>(count));
    return static_cast<std::size_t>(in.gcount()) == count;
}
