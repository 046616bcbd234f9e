// The known DLLs: the names below the registry key
// HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs of 64-bit
// Windows 10 and 11 (Microsoft documents the key in "Dynamic-link library
// search order"), less the WOW64 and emulation layers, which no 64-bit
// image imports. Older systems have fewer names: a DLL that entered the
// list later (shcore, for one) is not known there.
#include "packer/windows_dlls.h"

#include <algorithm>
#include <cctype>
#include <iterator>

#include "packer/files.h"
#include "packer/pe_image.h"

namespace {

constexpr const char* known_dlls[] = {
    "advapi32.dll", "clbcatq.dll",  "combase.dll", "comdlg32.dll", "coml2.dll",    "difxapi.dll",
    "gdi32.dll",    "gdiplus.dll",  "imagehlp.dll", "imm32.dll",   "kernel32.dll", "msctf.dll",
    "msvcrt.dll",   "normaliz.dll", "nsi.dll",     "ntdll.dll",    "ole32.dll",    "oleaut32.dll",
    "psapi.dll",    "rpcrt4.dll",   "sechost.dll", "setupapi.dll", "shcore.dll",   "shell32.dll",
    "shlwapi.dll",  "user32.dll",   "wldap32.dll", "ws2_32.dll",
};

std::string lower_case(const std::string& text) {
    std::string lowered = text;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered;
}

}  // namespace

bool is_known_dll(const std::string& name) {
    const std::string lowered = lower_case(name);
    return std::any_of(std::begin(known_dlls), std::end(known_dlls),
                       [&](const char* known) { return lowered == known; });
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
