// The start of the packaged application: its main module is loaded from the
// folder it was unpacked into and called through run_code; and the DLL search that
// every run of the launcher keeps to, set first thing.
#include <windows.h>

#include <cwchar>

#include "diagnostics/diagnostics.h"
#include "launcher.h"
#include "launcher_hooks.h"

const launcher_hooks system_launcher_hooks = {LoadLibraryExW};
launcher_hooks current_launcher_hooks = system_launcher_hooks;

namespace {

// The main module's entry, as every packaged application exports it.
using run_code_function = int (*)(int argc, wchar_t** argv, const wchar_t* module_path);

// The module's own directory, the directories added with AddDllDirectory
// (the folder the application runs from) and the system directory; never the launcher's
// directory, the current directory or PATH, where a stray copy of a
// dependency could be picked up instead of the packaged one.
constexpr DWORD main_module_search =
    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS | LOAD_LIBRARY_SEARCH_SYSTEM32;

// Makes the main module's folder part of the search of every later load
// that names no search of its own, ahead of the system folder: a DLL that
// the application loads by its plain name, or that a plug-in imports, is
// the application's own copy where it carries one. A folder that cannot be
// added leaves that search as it was, and the run goes on.
void search_main_module_folder(const wchar_t* main_module_path) {
    wchar_t folder[path_capacity];
    if (!copy_text(folder, path_capacity, main_module_path)) {
        return;
    }
    wchar_t* const separator = std::wcsrchr(folder, L'\\');
    if (separator != nullptr) {
        *separator = L'\0';
        // The cookie is not kept: the folder stays in the search until the
        // process ends.
        AddDllDirectory(folder);
    }
}

// Ends the run with the load message for error, and for a DLL or a function
// that the system could not find, a line that names it and who imports it;
// for a policy's refusal, a line that says so (exit_with_start_error).
[[noreturn]] void fail_to_load(const wchar_t* main_module_path, const wchar_t* folder, DWORD error) {
    // A line of two names, each a path at most.
    char detail[6 * path_capacity] = "";
    if (error == ERROR_MOD_NOT_FOUND || error == ERROR_PROC_NOT_FOUND) {
        describe_missing_import(main_module_path, folder, error == ERROR_PROC_NOT_FOUND, detail, sizeof(detail));
    }
    exit_with_start_error(message_load_failed, error, main_module_path, detail);
}

}  // namespace

void restrict_dll_search() {
    if (!SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS)) {
        // The older order, less the current directory; a failure here too
        // leaves the system's default, which is no reason to refuse the run.
        SetDllDirectoryW(L"");
    }
}

int start_main_module(const wchar_t* main_module_path, const wchar_t* folder, int argument_count,
                      wchar_t** arguments) {
    search_main_module_folder(main_module_path);
    // As above. A failure leaves the module's own directory (folder, or a
    // folder of it for a main module packed from a subfolder), so the load
    // is still attempted.
    AddDllDirectory(folder);
    HMODULE module = current_launcher_hooks.load_main_module(main_module_path, nullptr, main_module_search);
    if (module == nullptr) {
        fail_to_load(main_module_path, folder, GetLastError());
    }
    FARPROC entry = GetProcAddress(module, "run_code");
    if (entry == nullptr) {
        exit_with_message(message_entry_missing);
    }
    // Through the generic function pointer type, which converts to any other
    // without a cast-function-type warning.
    const auto run_code = reinterpret_cast<run_code_function>(reinterpret_cast<void (*)()>(entry));
    return run_code(argument_count, arguments, main_module_path);
}
