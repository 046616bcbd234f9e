#include <cwchar>
#include <cstdlib>

#include "child/child.h"
#include "diagnostics/diagnostics.h"
#include "launcher.h"
#include "payload/payload.h"

int run_argument_count = 0;
wchar_t** run_arguments = nullptr;
wchar_t target_directory[path_capacity] = L"";

namespace {

// "%ld" of a 32-bit process id: ten digits, a sign and the terminator.
constexpr std::size_t process_id_text_capacity = 16;

// This process's id in decimal, as the names of target directories and
// TIRGOS_ONEFILE_PARENT carry it.
void format_process_id(wchar_t (&text)[process_id_text_capacity]) {
    std::swprintf(text, process_id_text_capacity, L"%ld", static_cast<long>(GetCurrentProcessId()));
}

// A fresh run identity: the expansion that follows makes and stores a new
// time value and random suffix, and takes {PID} from the variable set here,
// so that the child, which inherits the environment, finds the same directory.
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

// The cache folder's template that the packer wrote; empty for an
// executable that unpacks into a fresh folder for every run.
const wchar_t* cache_template = L"";
// A cache run unpacks beside the cache folder, under its name and this
// marker, the parent's process id and a random suffix, and moves the folder
// into place once it is complete; a damaged cache folder is moved aside to
// a name of the same shape. Later runs remove such folders of ended runs.
constexpr wchar_t partial_marker[] = L".partial-";

// Whether this parent run unpacks for the cache: in cache mode, unless the
// cache's place cannot be had and the run takes a per-run folder instead.
// Fixed before anything is made for the run.
bool fills_cache = false;

// Where the parent unpacks: the target directory itself, or in cache mode
// the sibling that becomes the cache folder.
wchar_t unpack_directory[path_capacity];
// Cache mode: where a damaged cache folder goes to make room.
wchar_t aside_directory[path_capacity];
// How the names of the folders that ended runs leave beside the target
// directory begin.
wchar_t leftover_prefix[path_capacity];
// The folder that holds the target directory, where the sweep looks; like
// the names above, it stays as it is while the sweep may read it.
wchar_t swept_directory[path_capacity];

bool in_cache_mode() {
    return cache_template[0] != L'\0';
}

// The cache folder: the template expanded, then the identifier's digits.
// The child takes the folder its parent chose, when it was given one.
bool expand_cache_folder(bool child_mode, std::uint64_t identifier) {
    if (child_mode) {
        wchar_t* const given = read_env_var(target_variable);
        const bool copied = given != nullptr && copy_text(target_directory, path_capacity, given);
        std::free(given);
        if (copied) {
            return true;
        }
    }
    wchar_t digits[payload_format::identifier_digits + 1];
    payload_format::store_identifier_digits(identifier, digits);
    digits[payload_format::identifier_digits] = L'\0';
    if (!expand_path_spec(target_directory, cache_template, path_capacity)) {
        return false;
    }
    if (!append_text(target_directory, path_capacity, digits)) {
        exit_silently();
    }
    return true;
}

// The target directory as the executable's mode has it; false when its
// template cannot be expanded.
bool expand_target_directory(bool child_mode, std::uint64_t identifier) {
    if (in_cache_mode()) {
        return expand_cache_folder(child_mode, identifier);
    }
    return expand_path_spec(target_directory, target_directory_spec, path_capacity);
}

// A sibling of the cache folder: its name, the marker, this process's id,
// "_" and a fresh random suffix.
void name_sibling(wchar_t* sibling) {
    wchar_t process_id[process_id_text_capacity];
    format_process_id(process_id);
    wchar_t suffix[random_suffix_capacity];
    make_random_suffix(suffix);
    if (!copy_text(sibling, path_capacity, target_directory) || !append_text(sibling, path_capacity, partial_marker) ||
        !append_text(sibling, path_capacity, process_id) || !append_char(sibling, path_capacity, L'_') ||
        !append_text(sibling, path_capacity, suffix)) {
        exit_silently();
    }
}

// Names the folders that the parent unpacks into, moves aside and sweeps.
void name_run_folders() {
    if (!fills_cache) {
        if (!copy_text(unpack_directory, path_capacity, target_directory) ||
            !copy_text(leftover_prefix, path_capacity, target_directory_name_prefix)) {
            exit_silently();
        }
        return;
    }
    name_sibling(unpack_directory);
    name_sibling(aside_directory);
    const wchar_t* const separator = std::wcsrchr(target_directory, L'\\');
    if (!copy_text(leftover_prefix, path_capacity, separator == nullptr ? target_directory : separator + 1) ||
        !append_text(leftover_prefix, path_capacity, partial_marker)) {
        exit_silently();
    }
}

// Starts the child, which waits for the target directory; in cache mode it
// is told where that lies first (the cache folder, or the folder the parent
// runs the application from instead), as its environment is fixed at its
// start and its own expansion could differ: its argument 0 is not the one
// the user typed.
void start_waiting_child() {
    if (in_cache_mode() && !write_env_var(target_variable, target_directory)) {
        exit_silently();
    }
    start_child(get_executable_path(false), run_argument_count > 0 ? run_arguments[0] : nullptr);
}

// Cache mode, when the cache folder is not complete: unpacks beside it and
// moves the result into place. Where another run's complete folder took
// the place first, the application runs from that one, and this run's copy
// goes with the clean-up; where the place cannot be had, the application
// runs from this run's copy, which then goes as a per-run folder does, and
// the child, told the cache folder, is started again.
void unpack_into_cache(std::uint64_t identifier) {
    record_unpacked_entries(identifier);
    open_payload_reader();
    unpack_entries(unpack_directory);
    if (place_in_cache(unpack_directory, target_directory, identifier, aside_directory) != cache_placement::kept) {
        return;
    }
    if (!copy_text(target_directory, path_capacity, unpack_directory)) {
        exit_silently();
    }
    discard_child();
    start_waiting_child();
}

// Unpacks the application where the mode wants it.
void prepare_target_directory(std::uint64_t identifier) {
    if (fills_cache) {
        unpack_into_cache(identifier);
        return;
    }
    open_payload_reader();
    unpack_entries(target_directory);
}

// Makes the target directory a full path, stopping the run when the system
// cannot or the result does not fit.
void make_target_directory_full() {
    wchar_t full_path[path_capacity];
    const DWORD length = GetFullPathNameW(target_directory, path_capacity, full_path, nullptr);
    if (length == 0 || length >= path_capacity) {
        exit_silently();
    }
    if (!copy_text(target_directory, path_capacity, full_path)) {
        exit_silently();
    }
}

// What a parent run that stops with a message or at a limit does before it
// ends: the child that waits for the directory is ended, the file being
// unpacked is closed, which would keep the deletion from removing it, and
// the directory is cleaned up as after a normal run.
void clean_up_failed_run() {
    discard_child();
    close_entry_file();
    cleanup_target();
}

// Cache mode, when the cache folder is not ready to run from: makes the
// folder beside it that this run unpacks into. Where the cache's place
// cannot be had (place_open false: a link there; or a place where the user
// may not write), the run takes a per-run folder in {TEMP} instead, which
// goes as in the default mode: nothing at the cache's place is entered,
// moved or deleted, and a later run tries the cache again.
void make_room_to_unpack(bool place_open) {
    if (place_open && make_unpack_folder(unpack_directory)) {
        return;
    }
    fills_cache = false;
    if (!expand_path_spec(target_directory, target_directory_spec, path_capacity)) {
        exit_with_spec_error(target_directory_spec);
    }
    make_target_directory_full();
    name_run_folders();
    // Nothing has been made for the run yet, so no clean-up reads it yet.
    set_cleanup_directory(unpack_directory);
}

// Starts removing, beside the application, what ended runs left beside the
// target directory, in the folder that holds it, and a damaged cache folder
// that this run may have moved aside.
void sweep_earlier_runs() {
    if (!copy_text(swept_directory, path_capacity, target_directory)) {
        return;
    }
    wchar_t* const separator = std::wcsrchr(swept_directory, L'\\');
    if (separator == nullptr) {
        return;
    }
    *separator = L'\0';
    start_sweep({swept_directory, leftover_prefix,
                 fills_cache ? run_folder_shape::cache_sibling : run_folder_shape::per_run, unpack_directory,
                 fills_cache ? aside_directory : nullptr});
}

// The variables that the launcher sets for the application: a child finds
// them in its environment from its start.
constexpr const char* hand_over_names[] = {
    parent_variable,    start_variable,          time_us_variable, random_variable,
    directory_variable, original_argv0_variable, target_variable,
};

// The arguments a child would get: argument 0 the module file name, the
// others as this process's C runtime split them from the same text.
void take_child_arguments() {
    static wchar_t* lone_argument[2] = {nullptr, nullptr};
    auto* const argument_zero = const_cast<wchar_t*>(child_argument_zero());
    if (run_argument_count == 0) {
        lone_argument[0] = argument_zero;
        run_arguments = lone_argument;
        run_argument_count = 1;
        return;
    }
    run_arguments[0] = argument_zero;
}

// A run that finds its cache folder complete has nothing to unpack and
// nothing to remove, so it starts the application in this process, as the
// child would start it: the child's arguments, the hand-over variables, no
// job and no console handler of the launcher's (a console event ends the
// application as it would end it run directly). The variables go into the
// C runtime's own copy of the environment as well, which the application
// may share with the launcher and which was taken before they were set.
int start_in_this_process() {
    check_attached_header();
    // Started before the application, which may never return, and done
    // beside it: what ended first runs left beside the cache folder.
    sweep_earlier_runs();
    publish_hand_over_variables(get_executable_path(false), run_argument_count > 0 ? run_arguments[0] : nullptr);
    if (!write_env_var(target_variable, target_directory)) {
        exit_silently();
    }
    for (const char* const name : hand_over_names) {
        // A copy the runtime refuses stays as it was; the environment
        // itself, which programs started from the application inherit,
        // holds the value either way.
        mirror_env_var_into_runtime(name);
    }
    take_child_arguments();
    open_payload_reader();
    read_main_module_name(target_directory);
    const int exit_code = start_main_module(main_module_path);
    // The application has ended: from here the sweep would hold the run.
    stop_sweep();
    return exit_code;
}

// Whether the packer made this executable a command-line program: its own
// headers, as the loader mapped them, say so.
bool built_for_console(HINSTANCE image) {
    const auto* const base = reinterpret_cast<const unsigned char*>(image);
    const auto* const dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* const headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    return headers->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_CUI;
}

// Points the build strings at the texts that the packer wrote one after the
// other; a stub without them keeps them empty.
void take_build_strings(HINSTANCE image, const executable_fields& fields) {
    if (fields.strings_address == 0) {
        return;
    }
    build_company = reinterpret_cast<const wchar_t*>(reinterpret_cast<const unsigned char*>(image) +
                                                     fields.strings_address);
    build_product = build_company + std::wcslen(build_company) + 1;
    build_version = build_product + std::wcslen(build_product) + 1;
    cache_template = build_version + std::wcslen(build_version) + 1;
}

}  // namespace

int launcher_main(HINSTANCE image, const executable_fields& fields) {
    run_argument_count = __argc;
    run_arguments = __wargv;
    // Before any library can be loaded on demand.
    restrict_dll_search();

    take_build_strings(image, fields);
    const bool child_mode = detect_parent_run();
    if (!child_mode) {
        reset_run_identity();
    }
    // Acted on before the full path is made: a partial expansion, such as
    // a temporary folder too long to hold, may not make a full path at all,
    // and the run is owed the expansion message either way.
    if (!expand_target_directory(child_mode, fields.content_identifier)) {
        exit_with_spec_error(in_cache_mode() ? cache_template : target_directory_spec);
    }
    make_target_directory_full();
    set_attached_data(reinterpret_cast<const unsigned char*>(image) + fields.attached_address,
                      fields.attached_length);

    if (child_mode) {
        check_attached_header();
        wait_for_release();
        open_payload_reader();
        read_main_module_name(target_directory);
        return start_main_module(main_module_path);
    }
    fills_cache = in_cache_mode();
    name_run_folders();
    // Never looked into while a link is there, nor run from.
    const bool place_open = fills_cache && cache_place_is_open(target_directory);
    if (place_open && cache_folder_complete(target_directory, fields.content_identifier)) {
        return start_in_this_process();
    }
    // Registered before the header check and before anything is made for
    // the run, so that an interruption at any later point still removes
    // whatever the run has made. In cache mode that is the folder this run
    // unpacks into, never the cache.
    set_cleanup_directory(unpack_directory);
    leave_interruptions_to_child(built_for_console(image));
    register_console_control_handler();
    check_attached_header();
    // From here on a failed run removes whatever it has unpacked; the child
    // never deletes, so it hands over nothing.
    set_exit_cleanup(clean_up_failed_run);
    if (fills_cache) {
        make_room_to_unpack(place_open);
    }
    // The system makes the child while this process unpacks.
    start_waiting_child();
    prepare_target_directory(fields.content_identifier);
    release_child();
    // While the child runs, off the path to the application's start.
    sweep_earlier_runs();
    return static_cast<int>(finish_child());
}
