// The benchmark's application: it notes the moment it was entered and returns
// at once, so that a run measures the launcher and nothing of the application.
#include "start_stamp.h"

extern "C" __declspec(dllexport) int run_code(int, wchar_t**, const wchar_t*) {
    return write_start_stamp() ? stamp_written_exit_code : stamp_failed_exit_code;
}
