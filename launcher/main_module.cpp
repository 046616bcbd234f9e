// The start of the packaged application in child mode: its main module is
// loaded from the target directory and called through run_code.
#include <windows.h>

#include <cwchar>

#include "diagnostics/diagnostics.h"
#include "launcher.h"

namespace {

// The main module's entry, as every packaged application exports it.
using run_code_function = int (*)(int argc, wchar_t** argv, const wchar_t* module_path);

// The module's own directory, the directories added with AddDllDirectory
// (the target directory) and the system directory; never the launcher's
// directory, the current directory or PATH, where a stray copy of a
// dependency could be picked up instead of the packaged one.
constexpr DWORD main_module_search =
    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS | LOAD_LIBRARY_SEARCH_SYSTEM32;

// Makes the main module's folder part of the search of every later load
// that names no search of its own, as the folder of an application run
// unpacked would be: a DLL that the application loads later finds its
// dependencies beside the main module. The current directory, already
// taken out at the start, stays out; the folder of the executable that the
// user started stays first, as it does for every program. A folder that
// cannot be set leaves that search as it was, and the run goes on.
void search_main_module_folder(const wchar_t* main_module_path) {
    wchar_t folder[path_capacity];
    if (!copy_text(folder, path_capacity, main_module_path)) {
        return;
    }
    wchar_t* const separator = std::wcsrchr(folder, L'\\');
    if (separator != nullptr) {
        *separator = L'\0';
        SetDllDirectoryW(folder);
    }
}

}  // namespace

int start_main_module(const wchar_t* main_module_path) {
    search_main_module_folder(main_module_path);
    // The cookie is not kept: the directory stays in the search path until
    // the process ends. A failure leaves the module's own directory (the
    // target directory, or a folder of it for a main module packed from a
    // subfolder), so the load is still attempted.
    AddDllDirectory(target_directory);
    HMODULE module = LoadLibraryExW(main_module_path, nullptr, main_module_search);
    if (module == nullptr) {
        exit_with_system_error(message_load_failed, GetLastError());
    }
    FARPROC entry = GetProcAddress(module, "run_code");
    if (entry == nullptr) {
        exit_with_message(message_entry_missing);
    }
    // Through the generic function pointer type, which converts to any other
    // without a cast-function-type warning.
    const auto run_code = reinterpret_cast<run_code_function>(reinterpret_cast<void (*)()>(entry));
    // The runtime's own vector, not a copy: the application sees exactly the
    // arguments, wildcards expanded, that this process was given.
    return run_code(run_argument_count, run_arguments, main_module_path);
}
