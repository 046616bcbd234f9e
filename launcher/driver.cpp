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

// A fresh run identity: the expansion that follows makes and stores a new
// time value and random suffix, and takes {PID} from the variable set here,
// so that the child, which inherits the environment, finds the same directory.
void reset_run_identity() {
    // A variable that cannot be removed or set leaves the expansion to make
    // or read its own value; nothing here can be done better about it.
    write_env_var("TIRGOS_ONEFILE_START", nullptr);
    write_env_var("TIRGOS_ONEFILE_TIME_US", nullptr);
    write_env_var("TIRGOS_ONEFILE_RANDOM", nullptr);
    wchar_t process_id[process_id_text_capacity];
    std::swprintf(process_id, process_id_text_capacity, L"%ld", static_cast<long>(GetCurrentProcessId()));
    write_env_var("TIRGOS_ONEFILE_PARENT", process_id);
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
// ends: the file being unpacked is closed, which would keep the deletion
// from removing it, and the directory is cleaned up as after a normal run.
void clean_up_failed_run() {
    close_entry_file();
    cleanup_target();
}

// Removes what ended runs left beside the target directory, in the folder
// that holds it.
void sweep_earlier_runs() {
    wchar_t parent[path_capacity];
    if (!copy_text(parent, path_capacity, target_directory)) {
        return;
    }
    wchar_t* const separator = std::wcsrchr(parent, L'\\');
    if (separator == nullptr) {
        return;
    }
    *separator = L'\0';
    sweep_ended_runs(parent, target_directory_name_prefix, target_directory);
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
}

}  // namespace

int launcher_main(HINSTANCE image, const executable_fields& fields) {
    run_argument_count = __argc;
    run_arguments = __wargv;
    // Takes the current directory out of the DLL search order before any
    // library can be loaded on demand; a failure leaves the default order,
    // which is no reason to refuse the run.
    SetDllDirectoryW(L"");

    take_build_strings(image, fields);
    const bool child_mode = detect_parent_run();
    if (!child_mode) {
        reset_run_identity();
    }
    // The expansion's result is acted on only after the attached data is
    // known, but the full path is needed either way.
    const bool expanded = expand_path_spec(target_directory, target_directory_spec, path_capacity);
    make_target_directory_full();
    set_attached_data(reinterpret_cast<const unsigned char*>(image) + fields.attached_address,
                      fields.attached_length);
    if (!expanded) {
        exit_with_spec_error(target_directory_spec);
    }

    if (!child_mode) {
        // Registered before the header check, so that an interruption at any
        // later point still removes whatever has been unpacked.
        set_cleanup_directory(target_directory);
        leave_interruptions_to_child(built_for_console(image));
        register_console_control_handler();
        // From here on a failed run removes whatever it has unpacked; the
        // child never deletes, so it hands over nothing.
        set_exit_cleanup(clean_up_failed_run);
    }
    check_attached_header();
    open_payload_reader();
    if (child_mode) {
        read_main_module_name(target_directory);
        return start_main_module(main_module_path);
    }
    unpack_entries(target_directory);
    start_child(get_executable_path(false), run_argument_count > 0 ? run_arguments[0] : nullptr);
    // While the child runs, off the path to the application's start.
    sweep_earlier_runs();
    return static_cast<int>(finish_child());
}
