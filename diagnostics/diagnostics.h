// Diagnostics: the only code that ends the launcher process.
//
// Every reported failure is one line of English text beginning "Error, "
// (a failed load of the main module may add a second line that names what
// it lacks). Plain messages go to standard output; messages that carry a
// path, a path specification or a Windows error code go to standard error.
// Each of these exits first writes its message, then runs the clean-up that
// the run has handed over (see set_exit_cleanup), then ends the process.
//
// A message whose stream has no handle (a windowed program started without
// a console and without redirection, as Explorer starts it) is shown in a
// message box instead: the same text, the caption set_message_caption set,
// and the same exit afterwards. user32 is loaded only then.
#pragma once

#include <cstddef>
#include <cstdint>

// The launcher's messages, defined once and used exactly as they stand.
inline constexpr const char message_header_missing[] = "Error, couldn't find attached data header.";
inline constexpr const char message_no_memory[] = "Error, couldn't allocate memory.";
inline constexpr const char message_decode_failed[] = "Error, couldn't decode attached data.";
inline constexpr const char message_handler_failed[] = "Error, failed to register signal handler.";
inline constexpr const char message_write_failed[] = "Error, couldn't unpack file to target path.";
inline constexpr const char message_launch_failed[] = "Error, couldn't launch child";
inline constexpr const char message_load_failed[] = "Error, load DLL.";
inline constexpr const char message_entry_missing[] = "Error, DLL entry point not found.";

// Exit statuses of the launcher's own stops. A run that reaches the
// application ends with the application's exit code instead.
inline constexpr int exit_status_failure = 2;     // every message exit but a failed path expansion
inline constexpr int exit_status_spec_error = 3;  // a path specification could not be expanded
inline constexpr int exit_status_limit = 4;       // a fixed capacity was exceeded, or a silent failure

// The line that follows message_load_failed when the main module or a DLL it
// needs imports a DLL that is nowhere the loader looks: the DLL's name as
// imported, then the importing module's path below the application's folder
// (or its name, for a module of the system's). Each %s is UTF-8.
inline constexpr const char message_dll_missing[] = "Error, couldn't find '%s', which '%s' imports.";
// The same, for a function by name that the DLL found does not export: the
// DLL, the function, the importing module.
inline constexpr const char message_function_missing[] = "Error, '%s' has no '%s', which '%s' imports.";

// The line that follows message_launch_failed or message_load_failed when
// Windows refused to run code from a folder because a system policy forbids
// it there (blocked_by_policy): the folder, in UTF-8.
inline constexpr const char message_policy_blocked[] =
    "Error, a system policy blocked running code from '%s'; the program's vendor can build it with "
    "--target-dir or --cache for a folder the policy allows.";

// Text written in place of the system's text when it has none for a code.
inline constexpr const char unknown_system_text[] = "no text for this code";

// The caption of a message shown in a box: the application's product name,
// set by the driver once it has read it; empty before. The text must stay
// as it is while the process runs.
void set_message_caption(const wchar_t* caption);

// Hands over what every exit below runs before the process ends: a parent
// run's clean-up, so that a failed run leaves nothing in the target
// directory. It runs at most once, even when it ends in an exit itself; null
// runs nothing.
void set_exit_cleanup(void (*cleanup)());

// Writes message and a newline to standard output, then exits with status 2.
[[noreturn]] void exit_with_message(const char* message);

// Writes "<message> ([Error <code>] <system text>)" to standard error, the code
// as a signed 32-bit number and the system's English text for it with its line
// ends removed, then exits with status 2.
[[noreturn]] void exit_with_system_error(const char* message, std::uint32_t code);

// The same, with detail written as one more line after it, unless detail is
// empty; detail is UTF-8.
[[noreturn]] void exit_with_system_error(const char* message, std::uint32_t code, const char* detail);

// Whether code is one that Windows gives when a policy forbids running code
// from where it lies: ERROR_ACCESS_DISABLED_BY_POLICY (application control
// by path, software restriction policies), its sibling
// ERROR_ACCESS_DISABLED_NO_SAFER_UI_BY_POLICY, and
// ERROR_SYSTEM_INTEGRITY_POLICY_VIOLATION (code integrity policies).
// Reputation refusals are not among them: no other folder helps there.
bool blocked_by_policy(std::uint32_t code);

// exit_with_system_error for a program or module at path that could not be
// started or loaded, with message_policy_blocked naming path's folder as the
// second line where blocked_by_policy(code), or else detail.
[[noreturn]] void exit_with_start_error(const char* message, std::uint32_t code, const wchar_t* path,
                                        const char* detail = "");

// Writes "Error, couldn't runtime expand spec '<spec>'." to standard error,
// quoting the path template as it was given, then exits with
// exit_status_spec_error.
[[noreturn]] void exit_with_spec_error(const wchar_t* spec);

// Writes "Error, failed to open '<path>' for writing." to standard error, the
// path in UTF-8 so that every character of it shows, then exits with status 2.
[[noreturn]] void exit_with_open_error(const wchar_t* path);

// Ends the run silently with exit_status_limit: a buffer would have overflowed
// or a failure the launcher does not report has happened.
[[noreturn]] void exit_silently();

// Writes format into line, a buffer of capacity bytes, with each "%s" in it
// replaced by the next of values, in turn (count of them; a "%s" past them
// stays as it is); text that does not fit is cut, and the line is always
// terminated. The values are copied as they are, "%s" in them included.
void fill_message_line(char* line, std::size_t capacity, const char* format, const char* const* values,
                       std::size_t count);

// Removes carriage returns and line feeds from the end of text (length
// characters long) by overwriting them with NUL; other trailing characters stay.
void strip_line_ends(char* text, std::uint32_t length);
