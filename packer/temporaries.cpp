// The list of temporary files that an interruption removes.
#include "packer/temporaries.h"

#include <algorithm>
#include <vector>

#include "packer/host.h"

namespace {

std::mutex temporary_mutex;
std::vector<std::filesystem::path> temporary_paths;  // made and neither removed nor renamed

}  // namespace

std::unique_lock<std::mutex> hold_temporaries() {
    return std::unique_lock<std::mutex>(temporary_mutex);
}

void note_temporary(const std::filesystem::path& path) {
    temporary_paths.push_back(path);
}

void forget_temporary(const std::filesystem::path& path) {
    temporary_paths.erase(std::remove(temporary_paths.begin(), temporary_paths.end(), path), temporary_paths.end());
}

void remove_temporaries_for_good() {
    // Never unlocked: the main thread must not go on.
    temporary_mutex.lock();
    for (const std::filesystem::path& path : temporary_paths) {
        std::error_code ignored;  // nothing more can be done on the way out
        std::filesystem::remove_all(path, ignored);
    }
}

void remove_temporary(const std::filesystem::path& path) {
    const std::unique_lock<std::mutex> hold = hold_temporaries();
    std::error_code ignored;  // see host.h: a leftover spoils nothing
    std::filesystem::remove_all(path, ignored);
    forget_temporary(path);
}
