// Windows' own DLLs, in two lists kept apart because they answer two
// questions: the known DLLs, which the system always maps from its own
// folder (what the launcher stub may import), and every DLL that Windows
// provides itself (what an application may import without carrying it).
#include "packer/windows_dlls.h"

#include <algorithm>
#include <cctype>
#include <iterator>

#include "packer/files.h"
#include "packer/pe_image.h"

namespace {

// The known DLLs: the names below the registry key
// HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs of 64-bit
// Windows 10 and 11 (Microsoft documents the key in "Dynamic-link library
// search order"), less the WOW64 and emulation layers, which no 64-bit
// image imports. Older systems have fewer names: a DLL that entered the
// list later (shcore, for one) is not known there.
constexpr const char* known_dlls[] = {
    "advapi32.dll", "clbcatq.dll",  "combase.dll", "comdlg32.dll", "coml2.dll",    "difxapi.dll",
    "gdi32.dll",    "gdiplus.dll",  "imagehlp.dll", "imm32.dll",   "kernel32.dll", "msctf.dll",
    "msvcrt.dll",   "normaliz.dll", "nsi.dll",     "ntdll.dll",    "ole32.dll",    "oleaut32.dll",
    "psapi.dll",    "rpcrt4.dll",   "sechost.dll", "setupapi.dll", "shcore.dll",   "shell32.dll",
    "shlwapi.dll",  "user32.dll",   "wldap32.dll", "ws2_32.dll",
};

// Windows' other DLLs, in lower case: written once by windows_dlls.py from
// Wine's 64-bit PE modules, less the redistributable runtimes, other
// vendors' libraries and Wine's own modules that Wine also implements. What
// this leaves out: DLLs of Windows that this Wine does not implement and
// the script does not add (a program importing one is warned about
// needlessly), and the difference between Windows versions and editions
// (a DLL of Windows 11 counts on Windows 10, an optional feature's DLL,
// such as DirectPlay's, counts on a machine without the feature).
constexpr const char* system_dlls[] = {
#include "packer/windows_dlls.inc"
};

// Families of DLLs named by their start: the API sets, which the loader
// resolves to Windows' own DLLs by the schema of the running system.
constexpr const char* api_set_starts[] = {"api-ms-win-", "ext-ms-"};

std::string lower_case(const std::string& text) {
    std::string lowered = text;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered;
}

template <std::size_t count>
bool is_listed(const std::string& lowered, const char* const (&list)[count]) {
    return std::any_of(std::begin(list), std::end(list), [&](const char* listed) { return lowered == listed; });
}

}  // namespace

bool is_known_dll(const std::string& name) {
    return is_listed(lower_case(name), known_dlls);
}

bool is_windows_dll(const std::string& name) {
    const std::string lowered = lower_case(name);
    const bool api_set = std::any_of(std::begin(api_set_starts), std::end(api_set_starts),
                                     [&](const char* start) { return lowered.rfind(start, 0) == 0; });
    return api_set || is_listed(lowered, known_dlls) || is_listed(lowered, system_dlls);
}

bool imports_only_known_dlls(const std::filesystem::path& file, std::string& error) {
    imported_dlls imports;
    if (!read_imported_dlls(file, imports, error)) {
        return false;
    }
    for (const auto* table : {&imports.at_load, &imports.on_demand}) {
        for (const std::string& name : *table) {
            if (!is_known_dll(name)) {
                error = describe_failure(file, "imports " + name +
                                                   ", which is not one of Windows' known DLLs: a copy beside the "
                                                   "executable could be loaded instead");
                return false;
            }
        }
    }
    return true;
}
