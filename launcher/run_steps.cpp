// Steps that several modes share: running the application from its folder,
// and a parent's arming, child start and end.
#include "child/child.h"
#include "diagnostics/diagnostics.h"
#include "payload/payload.h"
#include "run_modes.h"
#include "splash/splash.h"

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

// A cache executable's child or program is told the folder it runs from,
// as its environment is fixed at its start; a per-run one finds it from the
// run's identity.
void hand_over_folder(const launcher_build& build, const wchar_t* folder) {
    if (build.cache_template[0] != L'\0' && !write_env_var(target_variable, folder)) {
        exit_silently();
    }
}

// The name the user typed, argument 0; null where there is none.
const wchar_t* typed_name(run_arguments arguments) {
    return arguments.count > 0 ? arguments.values[0] : nullptr;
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
    // The delay counts from here, a few milliseconds after the run's start:
    // a splash shows only where the unpacking that follows takes longer.
    begin_splash(find_splash_image(build.image));
}

void start_waiting_child(const launcher_build& build, const wchar_t* folder, run_arguments arguments) {
    if (build.program) {
        return;
    }
    hand_over_folder(build, folder);
    start_child(get_executable_path(false), typed_name(arguments));
}

void start_application(const launcher_build& build, const wchar_t* folder, run_arguments arguments) {
    end_splash_delay();
    if (build.program) {
        start_program_in(build, folder, arguments);
    } else {
        release_child();
    }
    close_splash_when_ready(waited_child_process());
}

void start_program_in(const launcher_build& build, const wchar_t* folder, run_arguments arguments) {
    wchar_t program_path[path_capacity];
    open_payload_reader();
    read_main_module_name(folder, program_path);
    // Nothing more is read: the decoder's memory is not held while the
    // program runs.
    close_payload_reader();
    hand_over_folder(build, folder);
    start_program(program_path, get_executable_path(false), typed_name(arguments));
}

int run_program_from(const launcher_build& build, const wchar_t* folder, run_arguments arguments) {
    leave_interruptions_to_child(build.console);
    register_console_control_handler();
    start_program_in(build, folder, arguments);
    return static_cast<int>(wait_for_child_process());
}

int finish_parent_run() {
    const std::uint32_t exit_code = wait_for_child_process();
    // The application has ended: from here the sweep would hold the run.
    stop_sweep();
    remove_run_folder();
    return static_cast<int>(exit_code);
}
