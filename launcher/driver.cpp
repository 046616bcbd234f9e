#include <cstdlib>

#include "launcher.h"
#include "payload/payload.h"

int run_argument_count = 0;
wchar_t** run_arguments = nullptr;

int launcher_main(HINSTANCE, HINSTANCE, wchar_t*, int) {
    run_argument_count = __argc;
    run_arguments = __wargv;
    // Takes the current directory out of the DLL search order before any
    // library can be loaded on demand; a failure leaves the default order,
    // which is no reason to refuse the run.
    SetDllDirectoryW(L"");

    set_attached_data(attached_data, attached_data_length);
    check_attached_header();
    return 0;
}
