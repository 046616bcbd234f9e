// Windows' own DLLs, as the packer and its build checks need to know them.
#pragma once

#include <filesystem>
#include <string>

// Whether name (any letter case, ".dll" included) is one of the DLLs that
// Windows maps from its system folder whatever folder a program names or
// searches: the "known DLLs" that the session manager maps at start-up,
// and ntdll, which every process has before its first instruction. A
// program that imports only these cannot be made to load a DLL of that
// name planted beside it.
bool is_known_dll(const std::string& name);

// Whether name (any letter case, ".dll" included) is one of the DLLs that
// every 64-bit Windows 10 or 11 provides itself, so that an application may
// import it without carrying it: an API set ("api-ms-win-*", "ext-ms-*"),
// a known DLL, or one of the system's other DLLs (windows_dlls.inc, see
// windows_dlls.py for where the list comes from and what it leaves out).
// The runtimes that an application must carry or have installed for it
// (vcruntime140.dll, msvcp140.dll, the mingw-w64 runtimes, d3dx9_43.dll,
// xinput1_3.dll and the like) are not among them.
bool is_windows_dll(const std::string& name);

// Whether the PE image at file imports, at load time and on demand, only
// known DLLs. False with one line in error otherwise: the file, the first
// DLL that is not known, and why that matters; or why the image's import
// tables cannot be read.
bool imports_only_known_dlls(const std::filesystem::path& file, std::string& error);
