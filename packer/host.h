// The packer's calls into the host system beyond the C++ library: its
// support folder, whether standard error is a terminal, temporary files
// beside an output, and their removal when SIGINT or SIGTERM ends a pack. A
// port to another host replaces host_posix.cpp, as host_windows.cpp does for
// Windows, where a console event (Ctrl+C, Ctrl+Break, closing the console,
// log-off, shut-down) stands for the two signals.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

// The folder that holds what the packer writes into every executable, found
// from the running packer's own file: ../lib/onefile beside its bin/; on
// Windows the folder of onefile.exe itself, which holds them beside it.
std::filesystem::path support_directory();

// True when standard error is a terminal.
bool standard_error_is_terminal();

// Creates a new empty file in directory, named name_start and six random
// characters, with the permissions that a new executable gets there (0777
// less the umask; on Windows the security a new file there inherits), as a
// linker would leave them.
// Returns false otherwise with one line in error: the directory, a colon and
// the reason ("/nonexistent: cannot create a temporary file: No such file or
// directory"). Until it is removed or renamed, the file is removed when
// SIGINT or SIGTERM ends the pack.
bool make_temporary_file(const std::filesystem::path& directory, const char* name_start, std::filesystem::path& file,
                         std::string& error);

// Removes a file made by make_temporary_file; what cannot be removed is
// left, as a leftover temporary file spoils nothing.
void remove_temporary(const std::filesystem::path& path);

// Renames a file made by make_temporary_file to target, after which an
// interruption leaves it. Returns false with the reason in failure; the file
// is then still removed on interruption.
bool rename_temporary(const std::filesystem::path& file, const std::filesystem::path& target,
                      std::error_code& failure);

// From now on SIGINT and SIGTERM end the process only after every temporary
// file that is neither removed nor renamed is removed; the process then ends by the same
// signal with its default action, as if nothing had caught it (on Windows,
// the console event is handed on to the system's default action). Called
// once, before the process starts any other thread. Returns false otherwise, with
// reason completing a sentence that names the output ("cannot watch for
// interruption: ...").
bool watch_for_interruption(std::string& reason);
