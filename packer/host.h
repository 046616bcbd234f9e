// The packer's calls into the host system beyond the C++ library: whether
// standard error is a terminal, private temporary folders and temporary
// files beside an output. A port to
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

// Creates a new empty file in directory, named name_start and six random
// characters, with the permissions that a file created there afresh would
// get (0666 less the umask), so that a tool that writes into it and then
// adds the execute bits leaves the modes it would leave on a new file.
// Returns false otherwise with one line in error: the directory, a colon and
// the reason ("/nonexistent: cannot create a temporary file: No such file or
// directory").
bool make_temporary_file(const std::filesystem::path& directory, const char* name_start, std::filesystem::path& file,
                         std::string& error);
