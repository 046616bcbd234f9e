// The run from the process entry to its exit code: the mode decided once,
// then that mode's run.
#include "child/child.h"
#include "diagnostics/diagnostics.h"
#include "payload/payload.h"
#include "run_modes.h"

namespace {

// A fresh run identity: the expansion that follows makes and stores a new
// time value and random suffix, and takes {PID} from the variable set here,
// so that the child, which inherits the environment, finds the same folder.
void reset_run_identity() {
    // A variable that cannot be removed or set leaves the expansion to make
    // or read its own value; nothing here can be done better about it.
    write_env_var(start_variable, nullptr);
    write_env_var(time_us_variable, nullptr);
    write_env_var(random_variable, nullptr);
    wchar_t process_id[process_id_text_capacity];
    format_process_id(process_id);
    write_env_var(parent_variable, process_id);
}

void name_per_run_folders_or_stop(const launcher_build& build, run_folders& folders) {
    if (!name_per_run_folders(folders, build.per_run_template)) {
        exit_with_spec_error(build.per_run_template);
    }
}

enum class run_mode { child, per_run, cache_complete, cache_fill };

// How this run goes, and where its folders lie. A run that unpacks is armed
// here (arm_parent_run) before it makes anything, the cache's folder to
// unpack into included, whose making decides the mode: a cache executable
// whose cache's place cannot be had (a link there, a folder there that
// other accounts may change, or a place where that folder cannot be made,
// such as one the user may not write) runs as a per-run executable does.
// Nothing at the cache's place is then entered, moved or deleted, and a
// later run tries the cache again.
run_mode decide_run_mode(const launcher_build& build, run_folders& folders) {
    if (detect_parent_run()) {
        if (!name_child_folder(folders, build.cache_template, build.per_run_template, build.content_identifier)) {
            exit_with_spec_error(build.cache_template[0] == L'\0' ? build.per_run_template : build.cache_template);
        }
        return run_mode::child;
    }
    reset_run_identity();
    const bool cache = build.cache_template[0] != L'\0';
    bool place_open = false;
    if (!cache) {
        name_per_run_folders_or_stop(build, folders);
    } else if (!name_cache_folders(folders, build.cache_template, build.content_identifier)) {
        exit_with_spec_error(build.cache_template);
    } else {
        place_open = cache_place_is_open(folders.target);
        if (place_open && use_cache_folder(folders.target, build.content_identifier)) {
            return run_mode::cache_complete;
        }
    }
    arm_parent_run(build, folders);
    if (!cache) {
        return run_mode::per_run;
    }
    if (place_open && make_unpack_folder(folders.unpack)) {
        return run_mode::cache_fill;
    }
    name_per_run_folders_or_stop(build, folders);
    // Nothing has been made for the run yet, so no clean-up reads it yet.
    set_removed_folder(folders.unpack);
    return run_mode::per_run;
}

}  // namespace

int launcher_main(HINSTANCE image, const executable_fields& fields) {
    // Before any library can be loaded on demand.
    restrict_dll_search();
    const launcher_build build = read_launcher_build(image, fields);
    set_attached_data(reinterpret_cast<const unsigned char*>(image) + fields.attached_address,
                      fields.attached_length);
    const run_arguments arguments = {__argc, __wargv};
    run_folders folders;
    switch (decide_run_mode(build, folders)) {
    case run_mode::child:
        return run_as_child(build, folders, arguments);
    case run_mode::per_run:
        return run_in_per_run_folder(build, folders, arguments);
    case run_mode::cache_complete:
        return run_from_complete_cache(build, folders, arguments);
    case run_mode::cache_fill:
        return fill_cache_and_run(build, folders, arguments);
    }
    __builtin_unreachable();
}
