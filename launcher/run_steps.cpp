// Steps that several modes share: running the application from its folder,
// and a parent's arming, child start and end.
#include "child/child.h"
#include "diagnostics/diagnostics.h"
#include "payload/payload.h"
#include "run_modes.h"

namespace {

// What a parent run that stops with a message or at a limit does before it
// ends: the child that waits for the folder is ended, the file being
// unpacked is closed, which would keep the deletion from removing it, and
// the folder is removed as after a normal run.
void clean_up_failed_run() {
    discard_child();
    close_entry_file();
    stop_child();
    remove_run_folder();
}

}  // namespace

int run_application(const wchar_t* folder, run_arguments arguments) {
    wchar_t main_module_path[path_capacity];
    open_payload_reader();
    read_main_module_name(folder, main_module_path);
    // The runtime's own vector, not a copy: the application sees exactly the
    // arguments, wildcards expanded, that this process was given.
    return start_main_module(main_module_path, folder, arguments.count, arguments.values);
}

void arm_parent_run(const launcher_build& build, const run_folders& folders) {
    // Fixed before the handler is registered and before the header check,
    // so that a failure or an interruption at any later point removes
    // whatever the run has made: in cache mode the folder it unpacks into,
    // never the cache.
    set_removed_folder(folders.unpack);
    // The child never deletes, so it hands over nothing.
    set_exit_cleanup(clean_up_failed_run);
    leave_interruptions_to_child(build.console);
    register_console_control_handler();
    check_attached_header();
}

void start_waiting_child(const launcher_build& build, const wchar_t* folder, run_arguments arguments) {
    if (build.cache_template[0] != L'\0' && !write_env_var(target_variable, folder)) {
        exit_silently();
    }
    start_child(get_executable_path(false), arguments.count > 0 ? arguments.values[0] : nullptr);
}

int finish_parent_run() {
    const std::uint32_t exit_code = wait_for_child_process();
    // The application has ended: from here the sweep would hold the run.
    stop_sweep();
    remove_run_folder();
    return static_cast<int>(exit_code);
}
