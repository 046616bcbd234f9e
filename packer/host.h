// The packer's calls into the host system beyond the C++ library: whether
// standard error is a terminal, private temporary folders and temporary
// files beside an output, the tools it runs, and their removal when SIGINT
// or SIGTERM ends a pack. A port to another host replaces host.cpp.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// The folder that holds what the packer writes into every executable, found
// from the running packer's own file: ../lib/onefile beside its bin/.
std::filesystem::path support_directory();

// True when standard error is a terminal.
bool standard_error_is_terminal();

// Creates a fresh folder that only this user can enter, named name_start and
// six random characters, in TMPDIR or, when that is not set, in /tmp.
// Returns false otherwise with one line in error: the folder it was to be
// made in, a colon and the reason ("/nonexistent: cannot create a temporary
// folder: No such file or directory").
// Until remove_temporary removes it, the folder is removed with everything in
// it when SIGINT or SIGTERM ends the pack (see watch_for_interruption).
bool make_private_directory(const char* name_start, std::filesystem::path& directory, std::string& error);

// Creates a new empty file in directory, named name_start and six random
// characters, with the permissions that a file created there afresh would
// get (0666 less the umask), so that a tool that writes into it and then
// adds the execute bits leaves the modes it would leave on a new file.
// Returns false otherwise with one line in error: the directory, a colon and
// the reason ("/nonexistent: cannot create a temporary file: No such file or
// directory"). Until it is removed or renamed, the file is removed when
// SIGINT or SIGTERM ends the pack, as the private folder is.
bool make_temporary_file(const std::filesystem::path& directory, const char* name_start, std::filesystem::path& file,
                         std::string& error);

// Removes a folder made by make_private_directory with everything in it, or
// a file made by make_temporary_file; what cannot be removed is left, as a
// leftover temporary file spoils nothing.
void remove_temporary(const std::filesystem::path& path);

// Renames a file made by make_temporary_file to target, after which an
// interruption leaves it. Returns false with the reason in failure; the file
// is then still removed on interruption.
bool rename_temporary(const std::filesystem::path& file, const std::filesystem::path& target,
                      std::error_code& failure);

// From now on SIGINT and SIGTERM end the process only after every temporary
// folder and file that is neither removed nor renamed is removed, and a
// running tool (see start_tool) has ended; the process then ends by the same
// signal with its default action, as if nothing had caught it. Called once,
// before the process starts any other thread. Returns false otherwise, with
// reason completing a sentence that names the output ("cannot watch for
// interruption: ...").
bool watch_for_interruption(std::string& reason);

// Starts arguments[0], found on the PATH, with the other arguments, its
// standard output and error written to log, in a process group of its own
// so that an interruption ends the tool and every process it started. A
// tool that cannot be executed ends with status 127. Returns the process id,
// or -1 with errno set when no process could be made.
pid_t start_tool(const std::vector<std::string>& arguments, const std::filesystem::path& log);

// Waits for a tool that start_tool started and gives its wait status.
// Returns false with errno set when the system cannot wait for it.
bool wait_for_tool(pid_t tool, int& status);
