// The packer's calls into the host system beyond the C++ library: whether
// standard error is a terminal, and private temporary folders. A port to
// another host replaces host.cpp.
#pragma once

#include <filesystem>
#include <string>

// True when standard error is a terminal.
bool standard_error_is_terminal();

// Creates a fresh folder that only this user can enter, named name_start and
// six random characters, in TMPDIR or, when that is not set, in /tmp.
// Returns false otherwise with one line in error: the folder it was to be
// made in, a colon and the reason ("/nonexistent: cannot create a temporary
// folder: No such file or directory").
bool make_private_directory(const char* name_start, std::filesystem::path& directory, std::string& error);
