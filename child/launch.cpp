// Starting the launcher's own executable again as the child: the hand-over
// variables, the command line with the module file name as argument 0, the
// inherited standard handles, and the child's exit code as the run's result.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cwchar>

#include "child.h"
#include "child_hooks.h"
#include "diagnostics/diagnostics.h"
#include "pathspec/pathspec.h"

namespace {

// The longest command line CreateProcessW takes, with its terminator: 32,767
// code units. Windows refuses a longer one and Wine cuts it short, which
// would hand the application an argument it was not given.
constexpr std::size_t command_line_capacity = 32767;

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
    write_env_var(directory_variable, directory);
}

// The command line of a process the run starts: argument_zero, quoted,
// then the rest of this process's command line as it came, so that the
// started process's C runtime splits (and expands) the arguments just as
// this process's did. Stops the run when the line would not fit.
void build_child_command_line(const wchar_t* argument_zero) {
    const wchar_t* const arguments = arguments_after_program(GetCommandLineW());
    child_command_line[0] = L'\0';
    if (!append_quoted_path(child_command_line, command_line_capacity, argument_zero) ||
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

// The child starts while the parent still unpacks, so that the system's
// work of making a process overlaps the unpacking, and waits before it
// reads anything of the target directory until the parent writes one byte
// into this pipe. The variable names the child's inherited read end; the
// child removes it from its environment before the application runs.
// A handle's value in decimal: at most twenty digits and the terminator.
constexpr std::size_t handle_text_capacity = 24;

// The started child until it is released; only the main thread touches it.
// Its thread handle is kept only where there is no pipe: such a child stays
// suspended until its release.
struct waiting_child {
    HANDLE process = nullptr;
    HANDLE thread = nullptr;
    HANDLE release_pipe = nullptr;
};
waiting_child waiting;

// Creates the pipe and names its read end, inheritable, in the variable
// that the child inherits. False, with nothing left open and the variable
// removed (a value from elsewhere would name a handle the child does not
// hold), where either cannot be had: the child then waits suspended instead.
bool open_release_pipe(HANDLE& read_end) {
    SECURITY_ATTRIBUTES inherited = {sizeof(inherited), nullptr, TRUE};
    HANDLE write_end = nullptr;
    if (CreatePipe(&read_end, &write_end, &inherited, 0)) {
        wchar_t text[handle_text_capacity];
        text[0] = L'\0';
        // Twenty digits at most, which the capacity holds.
        append_decimal(text, handle_text_capacity, reinterpret_cast<std::uintptr_t>(read_end));
        if (SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0) && write_env_var(release_variable, text)) {
            waiting.release_pipe = write_end;
            return true;
        }
        // Never used; a failed close only leaks a handle.
        CloseHandle(read_end);
        CloseHandle(write_end);
    }
    write_env_var(release_variable, nullptr);
    return false;
}

// After the child's creation: this process keeps only the write end, and
// later children do not inherit the read end or find its name.
void close_child_end(HANDLE read_end) {
    if (waiting.release_pipe == nullptr) {
        return;
    }
    // The child has its own copy; a failed close only leaks a handle.
    CloseHandle(read_end);
    // A variable that stays would name a handle no later child holds; the
    // children that need it are started through here and set it again.
    write_env_var(release_variable, nullptr);
}

// Creates the process of application with child_command_line suspended
// and inside the job, so that it is never outside it, not even when this
// process is killed the moment after: a process created outside and put in
// afterwards would stay suspended for good, holding the standard handles,
// were this process killed in between. False, with nothing created, where
// the system cannot create a process in a job (before Windows 10, or a
// launcher in a job that forbids nesting).
bool create_in_job(const STARTUPINFOW& startup, HANDLE job, const wchar_t* application, PROCESS_INFORMATION& process) {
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
        current_child_hooks.create_process(application, child_command_line, nullptr, nullptr, TRUE,
                       child_creation_flags | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                       &extended.StartupInfo, &process);
    DeleteProcThreadAttributeList(list);
    return created;
}

// Creates the process of application with child_command_line, suspended, in
// a fresh job (create_in_job) or, where that cannot be, outside and then put
// into the job where there is one; created_in_job tells which. No
// environment and no directory of its own: it inherits this process's, with
// the run-identity and hand-over variables. Ends the run with the launch
// message when the process cannot be created.
PROCESS_INFORMATION create_in_fresh_job(STARTUPINFOW& startup, const wchar_t* application) {
    // Made before the process, so that it cannot run a moment outside it.
    const HANDLE job = make_child_job();
    PROCESS_INFORMATION process = {};
    if (create_in_job(startup, job, application, process)) {
        return process;
    }
    if (!current_child_hooks.create_process(application, child_command_line, nullptr, nullptr, TRUE, child_creation_flags, nullptr,
                        nullptr, &startup, &process)) {
        exit_with_start_error(message_launch_failed, GetLastError(), application);
    }
    // A launcher in a job of its own that forbids nesting cannot use one; a
    // refusal leaves the process outside, as without a job.
    if (job != nullptr) {
        AssignProcessToJobObject(job, process.hProcess);
    }
    return process;
}

// The standard handles are passed on as they are, even null or invalid
// ones: a started process writes where the user's launcher was told to
// write.
void pass_standard_handles(STARTUPINFOW& startup) {
    startup.dwFlags |= STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
}

// Lets a suspended child run; a child that cannot run would be waited for
// in vain, so the run ends with the launch message.
void resume_child(HANDLE process, HANDLE thread) {
    if (ResumeThread(thread) == resume_failed) {
        const DWORD error = GetLastError();
        // The result does not matter: the run ends with the launch message
        // either way.
        TerminateProcess(process, 1);
        exit_with_system_error(message_launch_failed, error);
    }
}

// Lets the suspended child, in its job, run as far as its wait for the
// release; without a pipe it stays suspended until then.
void start_in_job(const PROCESS_INFORMATION& process) {
    waiting.process = process.hProcess;
    if (waiting.release_pipe == nullptr) {
        waiting.thread = process.hThread;
        return;
    }
    resume_child(process.hProcess, process.hThread);
    // Nothing waits on the thread; a failed close only leaks one handle.
    CloseHandle(process.hThread);
}

// Forgets the released or ended child's pipe and thread; the pipe's close
// is the child's sign that this process will say nothing more. Failed
// closes only leak handles.
void close_waiting_handles() {
    if (waiting.release_pipe != nullptr) {
        CloseHandle(waiting.release_pipe);
    }
    if (waiting.thread != nullptr) {
        CloseHandle(waiting.thread);
    }
    waiting = waiting_child{};
}

}  // namespace

void publish_hand_over_variables(const wchar_t* executable_path, const wchar_t* original_argv0) {
    publish_launcher_directory(executable_path);
    // The name as the user typed it; the child's own argument 0 will be the
    // module file name instead. Not needed for the child to run; without an
    // argument 0 the variable is removed rather than left from another run.
    write_env_var(original_argv0_variable, original_argv0);
}

const wchar_t* child_argument_zero() {
    const wchar_t* const name = executable_module_name();
    // Without the name, or with a name cut short, the child cannot be named.
    if (name == nullptr) {
        exit_silently();
    }
    return name;
}

void start_child(const wchar_t* executable_path, const wchar_t* original_argv0) {
    publish_hand_over_variables(executable_path, original_argv0);

    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    pass_standard_handles(startup);
    build_child_command_line(child_argument_zero());
    HANDLE read_end = nullptr;
    open_release_pipe(read_end);
    // The child inherits the run-identity variables and finds the same
    // target directory.
    const PROCESS_INFORMATION process = create_in_fresh_job(startup, child_argument_zero());
    close_child_end(read_end);
    start_in_job(process);
}

void start_program(const wchar_t* program_path, const wchar_t* executable_path, const wchar_t* original_argv0) {
    publish_hand_over_variables(executable_path, original_argv0);
    // What this process was started with (the show state a shortcut asks
    // for, the console title, the shortcut it came from) is the program's,
    // as if the user had started it; the C runtime's handle table, which
    // describes this process, is not.
    STARTUPINFOW startup = {};
    GetStartupInfoW(&startup);
    startup.cb = sizeof(startup);
    startup.lpReserved = nullptr;
    startup.cbReserved2 = 0;
    startup.lpReserved2 = nullptr;
    // The hot key would travel in the standard input's place.
    startup.dwFlags &= ~static_cast<DWORD>(STARTF_USEHOTKEY);
    pass_standard_handles(startup);
    build_child_command_line(program_path);
    const PROCESS_INFORMATION process = create_in_fresh_job(startup, program_path);
    resume_child(process.hProcess, process.hThread);
    // Nothing waits on the thread; a failed close only leaks one handle.
    CloseHandle(process.hThread);
    publish_child_process(process.hProcess);
}

void release_child() {
    if (waiting.process == nullptr) {
        return;
    }
    if (waiting.release_pipe != nullptr) {
        const unsigned char go = 1;
        DWORD written = 0;
        // A child that cannot take the byte has ended already; the wait
        // that follows reads how.
        WriteFile(waiting.release_pipe, &go, 1, &written, nullptr);
    } else {
        resume_child(waiting.process, waiting.thread);
    }
    const HANDLE process = waiting.process;
    close_waiting_handles();
    publish_child_process(process);
}

void discard_child() {
    if (waiting.process == nullptr) {
        return;
    }
    // It has loaded nothing of the application; whether the termination
    // and the close succeed, the pipe's close below ends its wait as well.
    TerminateProcess(waiting.process, 1);
    CloseHandle(waiting.process);
    close_waiting_handles();
}

void wait_for_release() {
    wchar_t* const text = read_env_var(release_variable);
    if (text == nullptr) {
        return;
    }
    // Gone before the application starts, from the C runtime's copy as well:
    // a program it starts never finds a handle of this process named. The
    // removal cannot fail for a name that was just read.
    write_env_var(release_variable, nullptr);
    mirror_env_var_into_runtime(release_variable);
    wchar_t* end = nullptr;
    const unsigned long long value = std::wcstoull(text, &end, 10);
    const bool parsed = end != text && *end == L'\0';
    std::free(text);
    const auto pipe = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
    unsigned char go = 0;
    DWORD read = 0;
    // No byte: the parent ended without releasing this process, which has
    // nothing to run then.
    if (!parsed || !ReadFile(pipe, &go, 1, &read, nullptr) || read != 1) {
        exit_silently();
    }
    // Read from only; a failed close leaks one handle.
    CloseHandle(pipe);
}
