/*
 * Opens the target for binary writing, lets write_attached_data fill it through an image_output,
 * then closes it explicitly so that a failure to flush buffered bytes is reported.
 */
#include "attached_file.h"

#include <cstdio>

#include "packer/files.h"

bool write_attached_data_file(const std::vector<payload_entry>& entries, const compression_settings& settings,
                              const std::filesystem::path& file, std::string& error) {
    owned_file out(std::fopen(file.c_str(), "wb"));
    if (!out) {
        error = describe_failure(file, errno_reason("cannot write"));
        return false;
    }
    image_output output{out.get(), file, 0, 0};
    std::uint64_t identifier = 0;  // only an executable's fields carry it
    if (!write_attached_data(entries, settings, output, identifier, error)) {
        return false;
    }
    // Released first, so that the owner does not close it again.
    if (std::fclose(out.release()) != 0) {
        error = describe_failure(file, errno_reason("cannot write"));
        return false;
    }
    return true;
}
