// A parent run in a fresh folder of its own: unpacked while the system
// makes the child, removed once the child has ended.
#include "child/child.h"
#include "payload/payload.h"
#include "run_modes.h"

int run_in_per_run_folder(const launcher_build& build, const run_folders& folders, run_arguments arguments) {
    // The system makes the child while this process unpacks.
    start_waiting_child(build, folders.target, arguments);
    open_payload_reader();
    unpack_entries(folders.unpack, nullptr);
    start_application(build, folders.target, arguments);
    // While the child runs, off the path to the application's start.
    start_sweep(folders);
    return finish_parent_run();
}
