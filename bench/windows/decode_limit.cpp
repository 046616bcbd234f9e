// The launcher's decoder on its own under Wine: decodes a frame file (one
// frame, or the two of a large application one after the other), already in
// memory, into one 128 KiB buffer over and over, as the payload reader does,
// and writes nothing.
//
//   decode_limit FRAME_FILE
//
// Prints "decode_ns=N bytes=N". Exit status 0 on success, 1 when the file
// cannot be read or the frame is damaged, 2 for a usage error.
#include <windows.h>
#include <zstd.h>

#include <vector>

#include "report.h"

namespace {

// The payload reader's output buffer.
constexpr std::size_t output_capacity = 131072;
constexpr int expected_argument_count = 2;
constexpr int usage_exit_code = 2;
constexpr int failure_exit_code = 1;

bool read_whole_file(const wchar_t* path, std::vector<unsigned char>& bytes) {
    const HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    LARGE_INTEGER size;
    bool ok = GetFileSizeEx(file, &size) != 0;
    unsigned long long done = 0;
    if (ok) {
        bytes.resize(static_cast<std::size_t>(size.QuadPart));
    }
    // ReadFile takes at most 4 GiB - 1 at a time.
    constexpr DWORD read_step = 1u << 30;
    while (ok && done < bytes.size()) {
        const unsigned long long left = bytes.size() - done;
        const DWORD count = left < read_step ? static_cast<DWORD>(left) : read_step;
        DWORD read = 0;
        ok = ReadFile(file, bytes.data() + done, count, &read, nullptr) && read == count;
        done += read;
    }
    CloseHandle(file);  // read-only handle: nothing to lose on a failing close
    return ok;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) {
    if (__argc != expected_argument_count) {
        report("usage: decode_limit FRAME_FILE\n");
        return usage_exit_code;
    }
    std::vector<unsigned char> frame;
    if (!read_whole_file(__wargv[1], frame)) {
        report("failed=read\n");
        return failure_exit_code;
    }
    std::vector<unsigned char> output(output_capacity);

    const unsigned long long start = now_nanoseconds();
    ZSTD_DCtx* const decoder = ZSTD_createDCtx();
    if (decoder == nullptr) {
        report("failed=memory\n");
        return failure_exit_code;
    }
    ZSTD_inBuffer input = {frame.data(), frame.size(), 0};
    unsigned long long bytes = 0;
    // A result of 0 marks the end of a frame, and the file may hold two, back
    // to back; a call that makes no progress with all input consumed means a
    // frame was cut short.
    std::size_t result = 1;
    while (result != 0 || input.pos < input.size) {
        ZSTD_outBuffer out = {output.data(), output.size(), 0};
        const std::size_t consumed_before = input.pos;
        result = ZSTD_decompressStream(decoder, &out, &input);
        if (ZSTD_isError(result) || (out.pos == 0 && input.pos == consumed_before)) {
            report("failed=decode\n");
            return failure_exit_code;
        }
        bytes += out.pos;
    }
    ZSTD_freeDCtx(decoder);
    const unsigned long long end = now_nanoseconds();
    report("decode_ns=%llu bytes=%llu\n", end - start, bytes);
    return 0;
}
