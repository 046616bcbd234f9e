// The child's run: the parent started this process before the folder was
// ready and releases it once it is.
#include "child/child.h"
#include "payload/payload.h"
#include "run_modes.h"

int run_as_child(const launcher_build& build, const run_folders& folders, run_arguments arguments) {
    check_attached_header();
    if (build.program) {
        return run_program_from(build, folders.target, arguments);
    }
    wait_for_release();
    return run_application(folders.target, arguments);
}
