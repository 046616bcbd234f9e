// A cache run that finds its folder complete: nothing to unpack and nothing
// to remove, so a DLL's application starts in this process, as the child
// would start it: the child's arguments, the hand-over variables, no job
// and no console handler of the launcher's (a console event ends the
// application as it would end it run directly). A program starts from the
// cache folder as a process of its own.
#include "child/child.h"
#include "diagnostics/diagnostics.h"
#include "payload/payload.h"
#include "run_modes.h"

namespace {

// The variables that the launcher sets for the application: a child finds
// them in its environment from its start.
constexpr const char* hand_over_names[] = {
    parent_variable,    start_variable,          time_us_variable, random_variable,
    directory_variable, original_argv0_variable, target_variable,
};

// The variables a child would find, set in this process's environment and
// in the C runtime's own copy of it, which the application may share with
// the launcher and which was taken before they were set.
void hand_over_in_this_process(const wchar_t* folder, run_arguments arguments) {
    publish_hand_over_variables(get_executable_path(false), arguments.count > 0 ? arguments.values[0] : nullptr);
    if (!write_env_var(target_variable, folder)) {
        exit_silently();
    }
    for (const char* const name : hand_over_names) {
        // A copy the runtime refuses stays as it was; the environment
        // itself, which programs started from the application inherit,
        // holds the value either way.
        mirror_env_var_into_runtime(name);
    }
}

// The arguments a child would get: argument 0 the module file name, the
// others as this process's C runtime split them from the same text.
run_arguments child_arguments(run_arguments arguments) {
    static wchar_t* lone_argument[2] = {nullptr, nullptr};
    auto* const argument_zero = const_cast<wchar_t*>(child_argument_zero());
    if (arguments.count == 0) {
        lone_argument[0] = argument_zero;
        return {1, lone_argument};
    }
    arguments.values[0] = argument_zero;
    return arguments;
}

// A DLL's application in this process, as the child would run it.
int run_here(const wchar_t* folder, run_arguments arguments) {
    hand_over_in_this_process(folder, arguments);
    return run_application(folder, child_arguments(arguments));
}

}  // namespace

int run_from_complete_cache(const launcher_build& build, const run_folders& folders, run_arguments arguments) {
    check_attached_header();
    // Started before the application, which may never return, and done
    // beside it: what ended first runs left beside the cache folder, then
    // old versions.
    start_cache_sweep(folders, build.cache_template, build.content_identifier);
    const int exit_code = build.program ? run_program_from(build, folders.target, arguments)
                                        : run_here(folders.target, arguments);
    // The application has ended: from here the sweep would hold the run.
    stop_sweep();
    return exit_code;
}
