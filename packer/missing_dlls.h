// The DLLs an application imports but does not carry where the loader will
// look for them, and that Windows does not provide either: the most common
// reason a packed program does not start, found at pack time.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "packer/app_tree.h"

// Reads the import and delay-load tables of every file of the plan that is
// a 64-bit PE image, whatever its name (other files, and images whose tables
// cannot be read, are passed over), and returns one warning line for each
// imported DLL that is neither carried nor one of Windows' own
// (is_windows_dll), in the order of the first module that imports it:
// "APP/m.dll: imports lua54.dll, which is neither carried nor one of
// Windows' own DLLs", with " (as do N other files)" after the DLL when more
// modules import it, "delay-loads" for a DLL loaded only on first use, and
// a hint where one applies (a compiler's runtime: link it statically or
// carry it). A DLL counts as carried when the plan holds a file of its name
// (with ".dll" added to a name without an extension, as the loader adds it),
// compared in any letter case, where the loader looks: in the importing
// module's folder, in the main module's folder or, for a DLL as the main
// module, at the top of the application directory. One carried only
// elsewhere gets a line that names where it is instead. app_dir names the files in the lines.
std::vector<std::string> find_missing_dlls(const std::filesystem::path& app_dir, const app_plan& plan);
