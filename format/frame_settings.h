// How every compressor that makes attached data sets up its frame: the
// packer, and the tools and tests that make frames of their own. zstd's
// header and the format, nothing of any platform.
#pragma once

#include <cstddef>
#include <utility>

#include <zstd.h>

#include "format.h"

namespace payload_format {

struct frame_settings {
    int level = ZSTD_CLEVEL_DEFAULT;
    // The launcher's decoder accepts windows up to 2^27 by default; tests
    // declare other windows to see it refuse them.
    int window_log = frame_window_log;
    bool checksum = true;
    bool long_distance_matching = false;
    // Compression threads besides the caller's; for a fixed level and count
    // the output does not depend on the timing of the threads.
    int workers = 0;
};

// Sets context up for the frame the launcher reads: no content size pledged
// (so the window stays as declared instead of shrinking to the input, as long
// as input is fed with ZSTD_e_continue before the final ZSTD_e_end), no
// dictionary id, the checksum as settings say. Returns 0, or zstd's error
// result of the first parameter it refused.
inline std::size_t configure_frame_compressor(ZSTD_CCtx* context, const frame_settings& settings) {
    const std::pair<ZSTD_cParameter, int> parameters[] = {
        {ZSTD_c_compressionLevel, settings.level},
        {ZSTD_c_windowLog, settings.window_log},
        {ZSTD_c_enableLongDistanceMatching, settings.long_distance_matching ? 1 : 0},
        {ZSTD_c_contentSizeFlag, 0},
        {ZSTD_c_checksumFlag, settings.checksum ? 1 : 0},
        {ZSTD_c_dictIDFlag, 0},
        {ZSTD_c_nbWorkers, settings.workers},
    };
    for (const auto& [parameter, value] : parameters) {
        const std::size_t result = ZSTD_CCtx_setParameter(context, parameter, value);
        if (ZSTD_isError(result)) {
            return result;
        }
    }
    return 0;
}

}  // namespace payload_format
