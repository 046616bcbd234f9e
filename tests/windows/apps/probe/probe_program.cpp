// The probe as an ordinary command-line program, which knows nothing of
// the launcher: it finds its files from its own path, as such programs do,
// and reports first, as "command_line=<text>", the command line it was
// started with.
#include <windows.h>

#include <string>

#include "probe_output.h"
#include "probe_run.h"

int wmain(int argc, wchar_t** argv) {
    probe_write(STD_OUTPUT_HANDLE, (std::wstring(L"command_line=") + GetCommandLineW() + L"\n").c_str());
    wchar_t own_path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, own_path, MAX_PATH);
    return run_probe(argc, argv, length > 0 && length < MAX_PATH ? own_path : L"");
}
