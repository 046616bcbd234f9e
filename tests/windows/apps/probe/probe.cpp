// The probe as a main module: run_code is the probe's run.
#include "probe_run.h"

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t** argv, const wchar_t* module_path) {
    return run_probe(argc, argv, module_path);
}
