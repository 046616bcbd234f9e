// What the identity tests and the whole-run tests share: UTF-8 text of wide
// strings, the system's own short and long forms of a path, and the id of a
// process that has ended.
#pragma once

#include <windows.h>

#include <string>

std::string utf8(const std::wstring& text);
std::wstring from_utf8(const std::string& text);

// The path as GetShortPathNameW and GetLongPathNameW give it; fail the test
// when the system cannot.
std::wstring system_short_form(const std::wstring& path);
std::wstring system_long_form(const std::wstring& path);

// The id of a process of another program that has ended and whose handles
// are all closed.
DWORD ended_process_id();

// The command interpreter of the system directory.
std::wstring command_interpreter();
