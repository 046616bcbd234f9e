// Starting the launcher's own executable again as the child: the hand-over
// variables, the command line with the module file name as argument 0, the
// inherited standard handles, and the child's exit code as the run's result.
#include <windows.h>

#include <cwchar>

#include "child.h"
#include "diagnostics/diagnostics.h"
#include "pathspec/pathspec.h"

namespace {

// The longest command line CreateProcessW takes, with its terminator: 32,767
// code units. Windows refuses a longer one and Wine cuts it short, which
// would hand the application an argument it was not given.
constexpr std::size_t command_line_capacity = 32767;

// The module file name of the running executable: the child's image and its
// argument 0. Fetched once; empty until then.
wchar_t module_file_name[path_capacity];

wchar_t child_command_line[command_line_capacity];

// TIRGOS_ONEFILE_DIRECTORY: the plain executable path up to its last
// backslash, so that an executable in a drive's root gives "D:".
void publish_launcher_directory(const wchar_t* executable_path) {
    wchar_t directory[executable_path_capacity];
    if (!copy_text(directory, executable_path_capacity, executable_path)) {
        exit_silently();
    }
    wchar_t* const separator = std::wcsrchr(directory, L'\\');
    if (separator != nullptr) {
        *separator = L'\0';
    }
    // The child can run without it; the application merely learns less.
    write_env_var("TIRGOS_ONEFILE_DIRECTORY", directory);
}

bool is_blank(wchar_t c) {
    return c == L' ' || c == L'\t';
}

// The command line after argument 0 and the blanks that follow it, split as
// the C runtime splits argument 0: up to the closing quote when it begins
// with one, else up to the first blank.
const wchar_t* arguments_after_program(const wchar_t* line) {
    if (*line == L'"') {
        ++line;
        while (*line != L'\0' && *line != L'"') {
            ++line;
        }
        if (*line == L'"') {
            ++line;
        }
    } else {
        while (*line != L'\0' && !is_blank(*line)) {
            ++line;
        }
    }
    while (is_blank(*line)) {
        ++line;
    }
    return line;
}

// The child's command line: the module file name, quoted, then the rest of
// this process's command line as it came, so that the child's C runtime
// splits (and expands) the arguments just as this process's did. Stops the
// run when the line would not fit.
void build_child_command_line() {
    const wchar_t* const arguments = arguments_after_program(GetCommandLineW());
    child_command_line[0] = L'\0';
    if (!append_quoted_argument(child_command_line, command_line_capacity, module_file_name) ||
        (*arguments != L'\0' && (!append_char(child_command_line, command_line_capacity, L' ') ||
                                  !append_text(child_command_line, command_line_capacity, arguments)))) {
        exit_silently();
    }
}

// A job that ends whatever is in it once its last handle closes, and lets
// every process started from inside it leave silently. The parent keeps the
// only handle for its whole life (not inheritable, never closed), so the
// child dies with the parent however the parent ends, while the processes
// that the application starts on purpose live on. Null when the system
// refuses one; the run then goes on without it.
HANDLE make_child_job() {
    const HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) {
        return nullptr;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
        // A job without the limit would only hold the child; nothing else
        // is lost by closing it.
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

constexpr DWORD resume_failed = static_cast<DWORD>(-1);
// Room for an attribute list of one attribute; the system asks for 48 bytes
// on x64.
constexpr SIZE_T attribute_list_capacity = 128;
constexpr DWORD child_creation_flags = NORMAL_PRIORITY_CLASS | CREATE_SUSPENDED;

// Creates the child suspended and inside the job, so that it is never
// outside it, not even when this process is killed the moment after: a
// child created outside and put in afterwards would stay suspended for
// good, holding the standard handles, were this process killed in between.
// False, with nothing created, where the system cannot create a process in
// a job (before Windows 10, or a launcher in a job that forbids nesting).
bool create_child_in_job(const STARTUPINFOW& startup, HANDLE job, PROCESS_INFORMATION& process) {
    alignas(8) unsigned char list_bytes[attribute_list_capacity];
    auto* const list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_bytes);
    SIZE_T size = 0;
    // The size query fails by design and only reports the size.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    if (job == nullptr || size == 0 || size > attribute_list_capacity ||
        !InitializeProcThreadAttributeList(list, 1, 0, &size)) {
        return false;
    }
    HANDLE jobs[1] = {job};
    STARTUPINFOEXW extended = {};
    extended.StartupInfo = startup;
    extended.StartupInfo.cb = sizeof(extended);
    extended.lpAttributeList = list;
    const bool created =
        UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, jobs, sizeof(jobs), nullptr, nullptr) &&
        CreateProcessW(module_file_name, child_command_line, nullptr, nullptr, TRUE,
                       child_creation_flags | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                       &extended.StartupInfo, &process);
    DeleteProcThreadAttributeList(list);
    return created;
}

// Puts the suspended child into the job, unless it was created there, and
// lets it run. A launcher that runs in a job of its own that forbids
// nesting cannot do that; the child then runs as it would without a job.
void start_in_job(const PROCESS_INFORMATION& process, HANDLE job, bool created_in_job) {
    if (job != nullptr && !created_in_job) {
        // A refusal leaves the child outside, as without a job.
        AssignProcessToJobObject(job, process.hProcess);
    }
    if (ResumeThread(process.hThread) == resume_failed) {
        const DWORD error = GetLastError();
        // A child that cannot run would be waited for in vain. The result
        // does not matter: the run ends with the launch message either way.
        TerminateProcess(process.hProcess, 1);
        exit_with_system_error(message_launch_failed, error);
    }
}

}  // namespace

void start_child(const wchar_t* executable_path, const wchar_t* original_argv0) {
    publish_launcher_directory(executable_path);
    // The name as the user typed it; the child's own argument 0 will be the
    // module file name instead. Not needed for the child to run; without an
    // argument 0 the variable is removed rather than left from another run.
    write_env_var("TIRGOS_ORIGINAL_ARGV0", original_argv0);

    if (module_file_name[0] == L'\0') {
        const DWORD length = GetModuleFileNameW(nullptr, module_file_name, path_capacity);
        // Without the name, or with a name cut short, the child cannot be
        // named.
        if (length == 0 || length >= path_capacity) {
            exit_silently();
        }
    }

    // The standard handles are passed on as they are, even null or invalid
    // ones: the child writes where the user's launcher was told to write.
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);

    build_child_command_line();

    // No environment and no directory of its own: the child inherits the
    // run-identity variables and finds the same target directory.
    // Made before the child, so that the child cannot run a moment outside it.
    const HANDLE job = make_child_job();
    PROCESS_INFORMATION process = {};
    const bool created_in_job = create_child_in_job(startup, job, process);
    if (!created_in_job && !CreateProcessW(module_file_name, child_command_line, nullptr, nullptr, TRUE,
                                           child_creation_flags, nullptr, nullptr, &startup, &process)) {
        exit_with_system_error(message_launch_failed, GetLastError());
    }
    start_in_job(process, job, created_in_job);
    // Nothing waits on the thread; a failed close only leaks one handle.
    CloseHandle(process.hThread);
    publish_child_process(process.hProcess);
}

std::uint32_t finish_child() {
    const std::uint32_t exit_code = wait_for_child_process();
    cleanup_target();
    return exit_code;
}
