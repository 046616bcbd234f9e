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

// Whether the PE image at file imports, at load time and on demand, only
// known DLLs. False with one line in error otherwise: the file, the first
// DLL that is not known, and why that matters; or why the image's import
// tables cannot be read.
bool imports_only_known_dlls(const std::filesystem::path& file, std::string& error);
