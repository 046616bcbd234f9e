// The trivial program that the peer's self-extracting wrapper runs: the same
// stamp and exit code as the benchmark's application, as a program of its own.
#include <windows.h>

#include "start_stamp.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) {
    return write_start_stamp() ? stamp_written_exit_code : stamp_failed_exit_code;
}
