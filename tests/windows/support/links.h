// Symbolic links for tests. Windows makes them itself; Wine 8 answers
// CreateSymbolicLinkW with success and makes nothing, so there the system
// below it makes them (ln -s) and removes them (rm), which never follows a
// link.
#pragma once

#include <functional>
#include <string>

// Wine's own view of a path, where the test runs under Wine; empty on Windows.
std::string unix_path(const std::wstring& path);

// Starts a program of the system below Wine, which starts it like any other
// but does not let anyone wait for it: the caller watches for its effect.
void start_unix(const std::string& command_line);

// Whether condition holds within ten seconds.
bool becomes_true(const std::function<bool()>& condition);

// A symbolic link at link to target, a directory or a file; fails the test
// when none can be made.
void make_link(const std::wstring& link, const std::wstring& target, bool directory);

// Removes the link at link itself, never what it points to; fails the test
// when it stays.
void remove_link(const std::wstring& link, bool directory);
