// Whole runs of executables made by the real packer: what the application
// receives (arguments, hand-over variables, standard handles), the exit code
// that comes back, the parent check, the start of the main module and what
// is left on disk afterwards.
//
// The probe application reports on standard output between "begin" and
// "end", one "key=value" line each: argc, argv[i], module (the path it was
// loaded from), cwd, shell32 ("loaded" or "absent"), the TIRGOS_ variables
// that hold a value, and one "file" line per file beside it. It writes
// "probe standard error" to standard error and returns PROBE_EXIT_CODE;
// PROBE_RELAUNCH makes it start the named executable with the argument
// "inner" after deleting data\marker.txt.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "launcher/launcher.h"
#include "run_paths.h"
#include "run_support.h"
#include "support/folder_security.h"
#include "support/links.h"
#include "support/run_program.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;

const char probe_error_line[] = "probe standard error\n";

std::wstring quoted(const std::wstring& path) {
    return L"\"" + path + L"\"";
}

struct probe_report {
    std::map<std::string, std::string> values;
    std::vector<std::string> files;  // sorted

    std::string operator[](const std::string& key) const {
        const auto found = values.find(key);
        return found == values.end() ? std::string("(absent)") : found->second;
    }
    bool has(const std::string& key) const { return values.count(key) > 0; }
    std::string directory() const {
        const std::string module = (*this)["module"];
        return module.substr(0, module.rfind('\\'));
    }
    std::vector<std::string> arguments() const {
        std::vector<std::string> list;
        for (int i = 0; has("argv[" + std::to_string(i) + "]"); ++i) {
            list.push_back((*this)["argv[" + std::to_string(i) + "]"]);
        }
        return list;
    }
};

struct probe_output {
    std::vector<probe_report> reports;
    std::map<std::string, std::string> outside;  // key=value lines between reports
};

probe_output parse(const std::string& out) {
    probe_output parsed;
    probe_report* current = nullptr;
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        if (end == std::string::npos) {
            end = out.size();
        }
        const std::string line = out.substr(start, end - start);
        start = end + 1;
        if (line == "begin") {
            parsed.reports.emplace_back();
            current = &parsed.reports.back();
        } else if (line == "end" && current != nullptr) {
            std::sort(current->files.begin(), current->files.end());
            current = nullptr;
        } else {
            const std::size_t equals = line.find('=');
            const std::string key = line.substr(0, equals);
            const std::string value = equals == std::string::npos ? "" : line.substr(equals + 1);
            if (current == nullptr) {
                parsed.outside[key] = value;
            } else if (key == "file") {
                current->files.push_back(value);
            } else {
                current->values[key] = value;
            }
        }
    }
    return parsed;
}

bool exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool exists(const std::string& path) {
    return exists(from_utf8(path));
}

void remove_tree(const std::wstring& path) {
    std::wstring from = path;
    from.push_back(L'\0');  // the list ends with a second NUL
    SHFILEOPSTRUCTW operation = {};
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.c_str();
    operation.fFlags = FOF_NO_UI;
    SHFileOperationW(&operation);
}

// A fresh, empty folder below the test binaries.
std::wstring fresh_folder(const std::wstring& name) {
    const std::wstring base = std::wstring(test_binary_directory) + L"\\end_to_end";
    CreateDirectoryW(base.c_str(), nullptr);  // may exist from an earlier run
    const std::wstring folder = base + L"\\" + name;
    remove_tree(folder);
    EXPECT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << utf8(folder);
    return folder;
}

std::wstring copy_into(const std::wstring& source, const std::wstring& folder, const std::wstring& name) {
    const std::wstring target = folder + L"\\" + name;
    EXPECT_TRUE(CopyFileW(source.c_str(), target.c_str(), FALSE)) << utf8(target);
    return target;
}

std::wstring fixture(const wchar_t* name) {
    return std::wstring(fixture_directory) + L"\\" + name;
}

const std::wstring probe_exe = fixture(L"probe.exe");

// Everything the packer took from the probe's application directory.
const std::vector<std::string> probe_files = {
    "data\\marker.txt", "data\\readme.txt", "probe.dll", "probe_output.dll",
    "sub dir \xc3\xa9\\file \xc3\xbc \xc3\xb1.txt",  // sub dir é\file ü ñ.txt
};

// What every run of the probe that ends normally shows: one report, the
// probe's line on standard error and nothing else, the requested exit code,
// and the target directory gone.
// The one report of a run that ended normally with exit_code and the
// probe's line alone on standard error; false when there is none.
bool take_only_report(const program_result& result, std::uint32_t exit_code, probe_report& report) {
    EXPECT_EQ(result.exit_code, exit_code);
    EXPECT_EQ(result.err, probe_error_line);
    const probe_output parsed = parse(result.out);
    EXPECT_EQ(parsed.reports.size(), 1u) << result.out;
    if (parsed.reports.empty()) {
        return false;
    }
    report = parsed.reports[0];
    // The child's own hand-over from its parent, gone before the
    // application starts.
    EXPECT_FALSE(report.has("TIRGOS_ONEFILE_RELEASE")) << report["TIRGOS_ONEFILE_RELEASE"];
    // The C runtime's copy of the environment, which an application may
    // share with the launcher, says what the environment says.
    for (const char* name : {"TIRGOS_ONEFILE_PARENT", "TIRGOS_ONEFILE_START", "TIRGOS_ONEFILE_TIME_US",
                             "TIRGOS_ONEFILE_RANDOM", "TIRGOS_ONEFILE_DIRECTORY", "TIRGOS_ORIGINAL_ARGV0",
                             "TIRGOS_ONEFILE_TARGET", "TIRGOS_ONEFILE_RELEASE"}) {
        EXPECT_EQ(report[std::string("runtime ") + name], report[name]) << name;
    }
    return true;
}

probe_report expect_one_clean_run(const program_result& result, std::uint32_t exit_code = 0) {
    probe_report report;
    if (!take_only_report(result, exit_code, report)) {
        return {};
    }
    EXPECT_EQ(report.files, probe_files);
    EXPECT_FALSE(exists(report.directory())) << report.directory();
    return report;
}

TEST(whole_run, the_exit_code_of_the_application_comes_back_unchanged) {
    const wchar_t* const codes[] = {L"0", L"3", L"300", L"0xC0000005"};
    const std::uint32_t expected[] = {0, 3, 300, 0xC0000005u};
    for (std::size_t i = 0; i < std::size(codes); ++i) {
        SCOPED_TRACE(utf8(codes[i]));
        expect_one_clean_run(run_program(quoted(probe_exe), {{L"PROBE_EXIT_CODE", codes[i]}}), expected[i]);
    }
}

// The splash is the parent's alone: a fast run of an executable that
// carries one runs as one without it.
TEST(whole_run, an_executable_with_a_splash_image_runs_as_one_without) {
    const probe_report report =
        expect_one_clean_run(run_program(quoted(fixture(L"probe_splash.exe")) + L" a b"), 0);
    EXPECT_EQ(report.arguments(), (std::vector<std::string>{utf8(fixture(L"probe_splash.exe")), "a", "b"}));
}

TEST(whole_run, an_empty_argument_between_two_others_arrives_kept) {
    const probe_report report = expect_one_clean_run(run_program(quoted(probe_exe) + L" x \"\" y"));
    EXPECT_EQ(report["argc"], "4");
    EXPECT_EQ(report.arguments(), (std::vector<std::string>{utf8(probe_exe), "x", "", "y"}));
}

TEST(whole_run, arguments_that_need_quoting_arrive_as_they_were_given) {
    struct typed_argument {
        const wchar_t* typed;
        const char* arrives;
    };
    const typed_argument arguments[] = {
        {L"\"a b\"", "a b"},
        {L"\"say \\\"hi\\\"\"", "say \"hi\""},
        {L"\"C:\\my dir\\\\\"", "C:\\my dir\\"},
        {L"a\\\\b", "a\\\\b"},
        {L"\"a\\\\\\\"b\"", "a\\\"b"},
        {L"\"\t\"", "\t"},
        {L"\\\"", "\""},
        {L"\"\u00e9t\u00e9 \u00fc\"", "\xc3\xa9t\xc3\xa9 \xc3\xbc"},
    };
    std::wstring command = quoted(probe_exe);
    std::vector<std::string> expected = {utf8(probe_exe)};
    for (const typed_argument& argument : arguments) {
        command += L" " + std::wstring(argument.typed);
        expected.push_back(argument.arrives);
    }
    const probe_report report = expect_one_clean_run(run_program(command));
    EXPECT_EQ(report.arguments(), expected);
}

TEST(whole_run, an_unquoted_wildcard_arrives_expanded) {
    const std::wstring folder = fresh_folder(L"wildcard");
    for (const wchar_t* name : {L"one.txt", L"two.txt", L"other.dat"}) {
        HANDLE file = CreateFileW((folder + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        CloseHandle(file);
    }
    const probe_report report = expect_one_clean_run(run_program(quoted(probe_exe) + L" *.txt", {}, folder.c_str()));
    std::vector<std::string> arguments = report.arguments();
    ASSERT_FALSE(arguments.empty());
    arguments.erase(arguments.begin());
    std::sort(arguments.begin(), arguments.end());
    EXPECT_EQ(arguments, (std::vector<std::string>{"one.txt", "two.txt"}));
    EXPECT_EQ(report["cwd"], utf8(folder));
    remove_tree(folder);
}

TEST(whole_run, argument_0_is_the_module_file_name_and_the_typed_name_is_handed_over) {
    // Started by its bare name, which CreateProcessW finds in this program's
    // current directory.
    wchar_t previous[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, previous), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(fixture_directory));
    const program_result result = run_program(L"probe x");
    SetCurrentDirectoryW(previous);
    const probe_report report = expect_one_clean_run(result);
    EXPECT_EQ(report.arguments(), (std::vector<std::string>{utf8(probe_exe), "x"}));
    EXPECT_EQ(report["TIRGOS_ORIGINAL_ARGV0"], "probe");
}

// The program named apart, argument 0 as another program might type it:
// the C runtime reads "pro\"be x\"" as one argument 0, and the application
// gets the two after it, not a part of argument 0.
TEST(whole_run, an_argument_0_with_a_quoted_blank_inside_leaves_the_arguments_after_it) {
    const probe_report report = expect_one_clean_run(run_program(L"pro\"be x\" y z", {}, nullptr, probe_exe.c_str()));
    EXPECT_EQ(report.arguments(), (std::vector<std::string>{utf8(probe_exe), "y", "z"}));
    EXPECT_EQ(report["TIRGOS_ORIGINAL_ARGV0"], "probe x");
}

TEST(whole_run, the_directory_variable_names_the_executables_directory_in_short_form) {
    const probe_report report = expect_one_clean_run(run_program(quoted(probe_exe)));
    EXPECT_EQ(report["TIRGOS_ONEFILE_DIRECTORY"], utf8(system_short_form(fixture_directory)));
}

TEST(whole_run, blanks_and_non_ascii_letters_in_the_executables_path_and_in_entry_names) {
    const std::wstring folder = fresh_folder(L"dir with blanks \u00fc");
    const std::wstring executable = copy_into(probe_exe, folder, L"probe \u00f1.exe");
    const probe_report report = expect_one_clean_run(run_program(quoted(executable) + L" \"\u00e9 \u00e9\""));
    EXPECT_EQ(report.arguments(), (std::vector<std::string>{utf8(executable), "\xc3\xa9 \xc3\xa9"}));
    EXPECT_EQ(report["TIRGOS_ORIGINAL_ARGV0"], utf8(executable));
    const std::wstring directory = from_utf8(report["TIRGOS_ONEFILE_DIRECTORY"]);
    EXPECT_EQ(directory.find(L' '), std::wstring::npos) << utf8(directory);
    EXPECT_EQ(_wcsicmp(system_long_form(directory).c_str(), folder.c_str()), 0) << utf8(directory);
    remove_tree(folder);
}

// Paths past MAX_PATH, unpacked or made by the application, are all removed,
// and the run leaves the user's current directory and everything in it as
// it was.
TEST(whole_run, folders_past_max_path_go_and_the_current_directory_stays) {
    const std::wstring current = fresh_folder(L"current");
    ASSERT_TRUE(CreateDirectoryW((current + L"\\kept folder").c_str(), nullptr));
    const std::vector<std::wstring> kept = {current + L"\\keep.txt", current + L"\\kept folder\\keep.txt"};
    for (const std::wstring& file : kept) {
        const HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE) << utf8(file);
        CloseHandle(handle);
    }
    const std::wstring temp = temporary_directory();
    const std::vector<std::wstring> before = directory_names(temp);

    const program_result result =
        run_program(quoted(fixture(L"probe_long.exe")), {{L"PROBE_DEEP_FOLDER", L"1"}}, current.c_str());

    EXPECT_EQ(result.exit_code, 0u);
    EXPECT_EQ(result.err, probe_error_line);
    const probe_output parsed = parse(result.out);
    ASSERT_EQ(parsed.reports.size(), 1u) << result.out;
    const std::vector<std::string>& files = parsed.reports[0].files;
    EXPECT_NE(std::find(files.begin(), files.end(), std::string(215, 'd') + "\\long.txt"), files.end());
    EXPECT_EQ(parsed.outside.at("deep_folder"), "made");
    EXPECT_FALSE(exists(parsed.reports[0].directory()));
    EXPECT_EQ(directory_names(temp), before);
    EXPECT_EQ(directory_names(current), (std::vector<std::wstring>{L"keep.txt", L"kept folder"}));
    for (const std::wstring& file : kept) {
        EXPECT_TRUE(exists(file)) << utf8(file);
    }
}

TEST(whole_run, the_directory_variable_of_an_executable_in_a_drive_root_is_the_drive_alone) {
    const std::wstring root = std::wstring(mapped_drive) + L"\\";
    if (!exists(root)) {
        GTEST_SKIP() << "drive " << utf8(mapped_drive) << " is not mapped in this Wine prefix";
    }
    copy_into(probe_exe, drive_root_folder, L"probe.exe");
    const probe_report report = expect_one_clean_run(run_program(quoted(root + L"probe.exe")));
    EXPECT_EQ(report["TIRGOS_ONEFILE_DIRECTORY"], utf8(mapped_drive));
    DeleteFileW((std::wstring(drive_root_folder) + L"\\probe.exe").c_str());
}

bool all_digits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The target directory's name: onefile_<parent id>_<microseconds>_<suffix>.
std::string expected_directory_name(const probe_report& report) {
    return "onefile_" + report["TIRGOS_ONEFILE_PARENT"] + "_" + report["TIRGOS_ONEFILE_TIME_US"] + "_" +
           report["TIRGOS_ONEFILE_RANDOM"];
}

std::string last_component(const std::string& path) {
    return path.substr(path.rfind('\\') + 1);
}

TEST(parent_check, every_variable_that_names_no_live_run_of_this_executable_means_parent_mode) {
    struct parent_case {
        const char* what;
        std::wstring value;
        bool absent;  // the variable is removed instead
    };
    const parent_case cases[] = {
        {"absent", L"", true},
        {"empty", L"", false},
        {"letters", L"abc", false},
        {"digits then letters", L"123abc", false},
        {"beyond a 32-bit long", L"2147483648", false},
        {"far beyond a 32-bit long", L"99999999999999999999", false},
        {"a process that has ended", std::to_wstring(ended_process_id()), false},
        {"a live process of another program", std::to_wstring(GetCurrentProcessId()), false},
    };
    for (const parent_case& c : cases) {
        SCOPED_TRACE(c.what);
        const program_result result =
            run_program(quoted(probe_exe), {{L"TIRGOS_ONEFILE_PARENT", c.absent ? nullptr : c.value.c_str()}});
        const probe_report report = expect_one_clean_run(result);
        // A parent run names itself, and its directory after itself.
        EXPECT_TRUE(all_digits(report["TIRGOS_ONEFILE_PARENT"])) << report["TIRGOS_ONEFILE_PARENT"];
        EXPECT_NE(report["TIRGOS_ONEFILE_PARENT"], utf8(c.value));
        EXPECT_EQ(last_component(report.directory()), expected_directory_name(report));
    }
}

TEST(parent_check, a_run_with_stale_identity_values_makes_fresh_ones_and_a_directory_of_its_own) {
    const std::wstring dead = std::to_wstring(ended_process_id());
    const std::wstring stale_directory = temporary_directory() + L"\\onefile_" + dead + L"_000042_staleSuffiw";
    ASSERT_TRUE(CreateDirectoryW(stale_directory.c_str(), nullptr));
    const program_result result = run_program(quoted(probe_exe), {
                                                                     {L"TIRGOS_ONEFILE_PARENT", dead.c_str()},
                                                                     {L"TIRGOS_ONEFILE_START", L"1234"},
                                                                     {L"TIRGOS_ONEFILE_TIME_US", L"000042"},
                                                                     {L"TIRGOS_ONEFILE_RANDOM", L"staleSuffiw"},
                                                                     // A handle of no process here.
                                                                     {L"TIRGOS_ONEFILE_RELEASE", L"12"},
                                                                 });
    const probe_report report = expect_one_clean_run(result);
    EXPECT_NE(report["TIRGOS_ONEFILE_PARENT"], utf8(dead));
    EXPECT_FALSE(report.has("TIRGOS_ONEFILE_START"));
    EXPECT_NE(report["TIRGOS_ONEFILE_TIME_US"], "000042");
    EXPECT_NE(report["TIRGOS_ONEFILE_RANDOM"], "staleSuffiw");
    EXPECT_EQ(last_component(report.directory()), expected_directory_name(report));
    EXPECT_NE(report.directory(), utf8(stale_directory)) << "the run took the directory of another run";
    // The other run has ended, so this run removes what it left.
    EXPECT_FALSE(exists(stale_directory));
    remove_tree(stale_directory);
}

// Runs the probe, which starts executable again from inside the
// application; the two reports come back in the order outer, inner, both
// runs having succeeded. Empty when the run did not give two reports.
probe_output relaunched(const std::wstring& executable) {
    const program_result result = run_program(quoted(probe_exe), {{L"PROBE_RELAUNCH", executable.c_str()}});
    EXPECT_EQ(result.exit_code, 0u);
    EXPECT_EQ(result.err, std::string(probe_error_line) + probe_error_line);
    probe_output parsed = parse(result.out);
    EXPECT_EQ(parsed.reports.size(), 2u) << result.out;
    if (parsed.reports.size() != 2) {
        return {};
    }
    EXPECT_EQ(parsed.outside["relaunch_exit"], "0");
    return parsed;
}

TEST(parent_check, the_application_starting_its_executable_again_gets_child_mode_in_the_same_directory) {
    const probe_output parsed = relaunched(probe_exe);
    ASSERT_EQ(parsed.reports.size(), 2u);
    const probe_report& outer = parsed.reports[0];
    const probe_report& inner = parsed.reports[1];
    // Child mode: the arguments as the application gave them, the same
    // parent, the same module, and no unpacking: the file the application
    // deleted is still missing.
    EXPECT_EQ(inner.arguments(), (std::vector<std::string>{utf8(probe_exe), "inner"}));
    EXPECT_EQ(inner["TIRGOS_ONEFILE_PARENT"], outer["TIRGOS_ONEFILE_PARENT"]);
    EXPECT_EQ(inner["module"], outer["module"]);
    std::vector<std::string> without_marker = probe_files;
    without_marker.erase(std::find(without_marker.begin(), without_marker.end(), "data\\marker.txt"));
    EXPECT_EQ(inner.files, without_marker);
    EXPECT_FALSE(exists(outer.directory()));
}

TEST(parent_check, a_copy_of_the_executable_in_another_directory_runs_as_a_parent_of_its_own) {
    const std::wstring copy = copy_into(probe_exe, fresh_folder(L"copy"), L"probe.exe");
    const probe_output parsed = relaunched(copy);
    ASSERT_EQ(parsed.reports.size(), 2u);
    const probe_report& outer = parsed.reports[0];
    const probe_report& inner = parsed.reports[1];
    EXPECT_EQ(inner.arguments(), (std::vector<std::string>{utf8(copy), "inner"}));
    EXPECT_NE(inner["TIRGOS_ONEFILE_PARENT"], outer["TIRGOS_ONEFILE_PARENT"]);
    EXPECT_NE(inner.directory(), outer.directory());
    EXPECT_EQ(inner.files, probe_files);
    EXPECT_FALSE(exists(inner.directory()));
    EXPECT_FALSE(exists(outer.directory()));
    remove_tree(copy.substr(0, copy.rfind(L'\\')));
}

// The parent ended from outside, as taskkill /F or a closed terminal end it:
// the child, which runs the application, ends with it.
// The same for a program packed as the application, which runs in the
// parent's job as the child does.
TEST(lifecycle, the_child_ends_within_a_second_when_the_parent_is_killed) {
    for (const std::wstring& executable : {probe_exe, fixture(L"probe_program.exe")}) {
        SCOPED_TRACE(utf8(executable));
        SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
        HANDLE output_read = nullptr;
        HANDLE output_write = nullptr;
        ASSERT_TRUE(CreatePipe(&output_read, &output_write, &inheritable, 0));
        SetHandleInformation(output_read, HANDLE_FLAG_INHERIT, 0);
        // The probe reports, then sleeps far longer than the test waits.
        SetEnvironmentVariableW(L"PROBE_SLEEP_MS", L"60000");
        const PROCESS_INFORMATION parent = start_with_handles(quoted(executable), nullptr, output_write, output_write);
        SetEnvironmentVariableW(L"PROBE_SLEEP_MS", nullptr);
        CloseHandle(output_write);
        ASSERT_NE(parent.hProcess, nullptr);
        CloseHandle(parent.hThread);
        const std::string said = read_until(output_read, "end\n");
        const probe_output parsed = parse(said);
        ASSERT_EQ(parsed.reports.size(), 1u) << said;
        const probe_report& report = parsed.reports[0];
        const HANDLE child = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, std::stoul(report["pid"]));
        ASSERT_NE(child, nullptr) << "the child's process cannot be opened";

        EXPECT_TRUE(TerminateProcess(parent.hProcess, 1));
        EXPECT_EQ(WaitForSingleObject(child, 1000), static_cast<DWORD>(WAIT_OBJECT_0)) << "the child outlived its parent";

        TerminateProcess(child, 1);  // whatever the outcome, no process outlives the test
        WaitForSingleObject(child, INFINITE);
        CloseHandle(child);
        WaitForSingleObject(parent.hProcess, INFINITE);
        CloseHandle(parent.hProcess);
        CloseHandle(output_read);
        // Nobody cleaned up after a parent killed this way.
        remove_tree(from_utf8(report.directory()));
    }
}

// A parent killed at once, while it unpacks or just after: whatever it left
// goes with the next run in the same temporary folder.
TEST(lifecycle, what_a_parent_killed_while_unpacking_left_goes_with_the_next_run) {
    const std::wstring temporary = fresh_folder(L"killed while unpacking");
    const std::vector<environment_change> temporary_is_there = {{L"TMP", temporary.c_str()},
                                                                {L"TEMP", temporary.c_str()}};
    std::wstring environment = environment_block(temporary_is_there);
    const PROCESS_INFORMATION parent =
        start_with_handles(quoted(fixture(L"probe_long.exe")), nullptr, nullptr, nullptr,
                           CREATE_UNICODE_ENVIRONMENT, environment.data());
    ASSERT_NE(parent.hProcess, nullptr);
    EXPECT_TRUE(TerminateProcess(parent.hProcess, 1));
    WaitForSingleObject(parent.hProcess, INFINITE);
    CloseHandle(parent.hThread);
    CloseHandle(parent.hProcess);

    expect_one_clean_run(run_program(quoted(probe_exe), temporary_is_there));
    EXPECT_EQ(directory_names(temporary), std::vector<std::wstring>{});
    remove_tree(temporary);
}

// A temporary folder too long to make a target directory of is reported as
// the expansion that could not be made, before anything else is tried.
TEST(lifecycle, a_temporary_folder_too_long_to_use_gets_the_expansion_message) {
    const std::wstring too_long = L"C:\\" + std::wstring(2615, L't');
    const program_result result =
        run_program(quoted(probe_exe), {{L"TMP", too_long.c_str()}, {L"TEMP", too_long.c_str()}});
    EXPECT_EQ(result.exit_code, 3u);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error, couldn't runtime expand spec '{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}'.\r\n");
}

// A temporary folder that does not exist is made for the run and removed
// with it; a part of the chain that existed before stays.
TEST(lifecycle, the_folders_made_for_a_missing_temporary_folder_go_with_the_run) {
    const std::wstring base = fresh_folder(L"temporary chain");
    ASSERT_TRUE(CreateDirectoryW((base + L"\\existing").c_str(), nullptr));
    const std::wstring temporary = base + L"\\existing\\missing\\deeper";
    const probe_report report = expect_one_clean_run(
        run_program(quoted(probe_exe), {{L"TMP", temporary.c_str()}, {L"TEMP", temporary.c_str()}}));
    EXPECT_EQ(report.directory().rfind(utf8(temporary) + "\\onefile_", 0), 0u) << report.directory();
    EXPECT_EQ(directory_names(base), std::vector<std::wstring>{L"existing"});
    EXPECT_EQ(directory_names(base + L"\\existing"), std::vector<std::wstring>{});
    remove_tree(base);
}

// A folder holding two small files.
void make_folder_with_files(const std::wstring& folder) {
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << utf8(folder);
    for (const wchar_t* name : {L"\\a.txt", L"\\b.txt"}) {
        const HANDLE file = CreateFileW((folder + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        CloseHandle(file);
    }
}

// What ended runs left (a parent killed, a folder given up while a helper
// used it) goes with a later run; a folder still in use stays whole until it
// is free, and a live run's folder and anything not named exactly like a
// run's folder stay, whatever its prefix.
// The probe packed with --target-dir {PROGRAM_DIR}\runs and no --cache: each
// run's folder lies in that folder, which a run that made it removes again,
// and what an ended run left there goes with the next run.
TEST(lifecycle, a_folder_for_the_runs_beside_the_executable_holds_each_run_and_is_swept_there) {
    const std::wstring folder = fresh_folder(L"runs beside");
    const std::wstring exe = copy_into(fixture(L"probe_runs.exe"), folder, L"probe_runs.exe");
    const std::string runs = utf8(folder) + "\\runs\\onefile_";
    const probe_report first = expect_one_clean_run(run_program(quoted(exe)));
    EXPECT_EQ(first.directory().rfind(runs, 0), 0u) << first.directory();
    EXPECT_FALSE(exists(folder + L"\\runs")) << "the folder this run made for its own is left";

    ASSERT_TRUE(CreateDirectoryW((folder + L"\\runs").c_str(), nullptr));
    const std::wstring stale =
        folder + L"\\runs\\onefile_" + std::to_wstring(ended_process_id()) + L"_000042_staleSuffiw";
    ASSERT_TRUE(CreateDirectoryW(stale.c_str(), nullptr));
    const probe_report second = expect_one_clean_run(run_program(quoted(exe)));
    EXPECT_EQ(second.directory().rfind(runs, 0), 0u) << second.directory();
    EXPECT_FALSE(exists(stale)) << "what an ended run left is still there";
    EXPECT_TRUE(exists(folder + L"\\runs")) << "the folder the user made went";
    remove_tree(folder);
}

TEST(lifecycle, a_later_run_removes_what_ended_runs_left_and_nothing_in_use) {
    const std::wstring temporary = fresh_folder(L"earlier runs");
    const std::wstring ended = std::to_wstring(ended_process_id());
    const std::wstring left_behind = temporary + L"\\onefile_" + ended + L"_000001_IQHFT9HQGrI";
    const std::wstring in_use = temporary + L"\\onefile_" + ended + L"_000002_QgKCBhojWbY";
    const std::vector<std::wstring> kept = {
        temporary + L"\\onefile_" + std::to_wstring(GetCurrentProcessId()) + L"_000003_IQHFT9HQGrI",
        temporary + L"\\onefile_notarun",
        temporary + L"\\other_" + ended + L"_000004_IQHFT9HQGrI",
        temporary + L"\\onefile_" + ended + L"_mybackup",
        temporary + L"\\onefile_" + ended + L"_000005_IQHFT9HQGrI.old",
        temporary + L"\\onefile_" + ended + L"_00006_IQHFT9HQGrI",
        temporary + L"\\onefile_0" + ended + L"_000007_IQHFT9HQGrI",
    };
    for (const std::wstring& folder : {left_behind, in_use}) {
        make_folder_with_files(folder);
    }
    for (const std::wstring& folder : kept) {
        make_folder_with_files(folder);
    }
    const HANDLE held = CreateFileW((in_use + L"\\a.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const std::vector<environment_change> temporary_is_there = {{L"TMP", temporary.c_str()},
                                                                {L"TEMP", temporary.c_str()}};

    expect_one_clean_run(run_program(quoted(probe_exe), temporary_is_there));
    EXPECT_FALSE(exists(left_behind));
    EXPECT_TRUE(exists(in_use + L"\\a.txt") && exists(in_use + L"\\b.txt")) << "a folder in use lost files";
    for (const std::wstring& folder : kept) {
        EXPECT_TRUE(exists(folder + L"\\a.txt") && exists(folder + L"\\b.txt")) << utf8(folder);
    }

    CloseHandle(held);
    expect_one_clean_run(run_program(quoted(probe_exe), temporary_is_there));
    EXPECT_FALSE(exists(in_use)) << "a folder no longer in use stays";
    remove_tree(temporary);
}

// The application starts its own executable again and returns, as one that
// restarts itself does: the new instance takes child mode in the same
// directory, and the first run's clean-up deletes nothing of it while it
// runs. The directory goes once the new instance has ended.
TEST(lifecycle, a_restart_by_the_application_keeps_every_file_of_the_new_instance) {
    const program_result result = run_program(quoted(probe_exe), {{L"PROBE_START", probe_exe.c_str()}});
    EXPECT_EQ(result.exit_code, 0u);
    const probe_output parsed = parse(result.out);
    ASSERT_EQ(parsed.reports.size(), 2u) << result.out;
    EXPECT_EQ(parsed.outside.at("started"), "yes");
    const probe_report& late = parsed.reports[1];
    EXPECT_EQ(late.arguments(), (std::vector<std::string>{utf8(probe_exe), "late"}));
    EXPECT_EQ(late.directory(), parsed.reports[0].directory());
    EXPECT_EQ(late.files, probe_files) << "the new instance lost files to the first run's clean-up";
    EXPECT_FALSE(exists(late.directory()));
}

// Runs started together sweep while the others unpack and run: none loses a
// file of its own or its exit code, and nothing is left at the end.
TEST(lifecycle, twenty_concurrent_runs_keep_their_files_and_exit_codes_and_leave_nothing) {
    constexpr int runs = 20;
    const std::wstring temporary = fresh_folder(L"concurrent runs");
    std::vector<program_result> results(runs);
    std::vector<std::thread> threads;
    for (int run = 0; run < runs; ++run) {
        threads.emplace_back([&results, &temporary, run] {
            const std::wstring exit_code = std::to_wstring(run + 1);
            const std::wstring sleep = std::to_wstring(run % 5 * 50);
            results[run] = run_program(quoted(probe_exe), {{L"TMP", temporary.c_str()},
                                                           {L"TEMP", temporary.c_str()},
                                                           {L"PROBE_EXIT_CODE", exit_code.c_str()},
                                                           {L"PROBE_SLEEP_MS", sleep.c_str()}});
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE(testing::Message() << "run " << run);
        expect_one_clean_run(results[run], static_cast<std::uint32_t>(run + 1));
    }
    EXPECT_EQ(directory_names(temporary), std::vector<std::wstring>{});
    remove_tree(temporary);
}

// ---------------------------------------------------------------------------
// Program mode: the probe built as an ordinary program (probe_program.exe,
// which reports its command line first, outside its report) and packed as
// the application, which the launcher starts from the unpacked folder as a
// process of its own.

const std::wstring probe_program_exe = fixture(L"probe_program.exe");

const std::vector<std::string> probe_program_files = {
    "data\\marker.txt", "data\\readme.txt", "probe_output.dll", "probe_program.exe",
    "sub dir \xc3\xa9\\file \xc3\xbc \xc3\xb1.txt",
};

// The run of a program that ended normally: one report, the program's own
// path in a fresh folder below %TEMP% with its files beside it, the
// folder gone, and the command line and argument 0 naming that path.
probe_output expect_one_program_run(const program_result& result, std::uint32_t exit_code = 0) {
    probe_report report;
    if (!take_only_report(result, exit_code, report)) {
        return {};
    }
    EXPECT_EQ(report.files, probe_program_files);
    const std::string module = report["module"];
    const std::string folder = report.directory();
    EXPECT_EQ(folder.rfind(utf8(temporary_directory()) + "\\onefile_", 0), 0u) << folder;
    EXPECT_EQ(module, folder + "\\probe_program.exe");
    EXPECT_EQ(report.arguments().at(0), module);
    EXPECT_FALSE(exists(folder)) << folder;
    probe_output parsed = parse(result.out);
    EXPECT_EQ(parsed.outside["command_line"].rfind(module, 0), 0u) << parsed.outside["command_line"];
    return parsed;
}

TEST(program_mode, the_programs_command_line_is_its_path_and_the_rest_as_typed) {
    struct typed_line {
        const wchar_t* typed;
        std::vector<std::string> arrives;
    };
    const typed_line lines[] = {
        {L"", {}},
        {L"x \"\" y", {"x", "", "y"}},
        {L"\"a b\"  \"say \\\"hi\\\"\"", {"a b", "say \"hi\""}},
        {L"\"C:\\my dir\\\\\" a\\\\b \"a\\\\\\\"b\"", {"C:\\my dir\\", "a\\\\b", "a\\\"b"}},
        {L"\\\" \"\t\"", {"\"", "\t"}},
        {L"\"\u00e9t\u00e9 \u00fc\" \u540d\U0001F600", {"\xc3\xa9t\xc3\xa9 \xc3\xbc", "\xe5\x90\x8d\xf0\x9f\x98\x80"}},
    };
    for (const typed_line& line : lines) {
        SCOPED_TRACE(utf8(line.typed));
        const std::wstring tail = line.typed;
        probe_output parsed =
            expect_one_program_run(run_program(quoted(probe_program_exe) + (tail.empty() ? L"" : L" " + tail)));
        if (parsed.reports.empty()) {
            continue;
        }
        const probe_report& report = parsed.reports[0];
        // The path needs no quotes; the rest is the typed text, unchanged.
        EXPECT_EQ(parsed.outside["command_line"], report["module"] + (tail.empty() ? "" : " " + utf8(tail)));
        std::vector<std::string> expected = {report["module"]};
        expected.insert(expected.end(), line.arrives.begin(), line.arrives.end());
        EXPECT_EQ(report.arguments(), expected);
        EXPECT_EQ(report["TIRGOS_ORIGINAL_ARGV0"], utf8(probe_program_exe));
    }
}

TEST(program_mode, the_programs_exit_code_comes_back_whole) {
    const wchar_t* const codes[] = {L"0", L"5", L"0xC0000005", L"0xFFFFFFFF"};
    const std::uint32_t expected[] = {0, 5, 0xC0000005u, 0xFFFFFFFFu};
    for (std::size_t i = 0; i < std::size(codes); ++i) {
        SCOPED_TRACE(utf8(codes[i]));
        expect_one_program_run(run_program(quoted(probe_program_exe), {{L"PROBE_EXIT_CODE", codes[i]}}),
                               expected[i]);
    }
}

TEST(program_mode, standard_input_reaches_the_program) {
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    HANDLE input_read = nullptr;
    HANDLE input_write = nullptr;
    HANDLE output_read = nullptr;
    HANDLE output_write = nullptr;
    ASSERT_TRUE(CreatePipe(&input_read, &input_write, &inheritable, 0));
    ASSERT_TRUE(CreatePipe(&output_read, &output_write, &inheritable, 0));
    SetHandleInformation(input_write, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(output_read, HANDLE_FLAG_INHERIT, 0);
    const std::string input = "piped through \xc3\xbc";
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(input_write, input.data(), static_cast<DWORD>(input.size()), &written, nullptr));
    CloseHandle(input_write);
    SetEnvironmentVariableW(L"PROBE_STDIN", L"1");
    const PROCESS_INFORMATION run =
        start_with_handles(quoted(probe_program_exe), input_read, output_write, output_write);
    SetEnvironmentVariableW(L"PROBE_STDIN", nullptr);
    CloseHandle(input_read);
    CloseHandle(output_write);
    ASSERT_NE(run.hProcess, nullptr);
    const std::string said = read_until(output_read, "no such marker");
    WaitForSingleObject(run.hProcess, INFINITE);
    DWORD exit_code = 1;
    GetExitCodeProcess(run.hProcess, &exit_code);
    EXPECT_EQ(exit_code, 0u);
    EXPECT_EQ(parse(said).outside["stdin"], input) << said;
    CloseHandle(run.hThread);
    CloseHandle(run.hProcess);
    CloseHandle(output_read);
}

TEST(program_mode, the_program_starting_its_executable_again_runs_from_the_same_folder) {
    const program_result result = run_program(quoted(probe_program_exe), {{L"PROBE_RELAUNCH", probe_program_exe.c_str()}});
    EXPECT_EQ(result.exit_code, 0u);
    EXPECT_EQ(result.err, std::string(probe_error_line) + probe_error_line);
    const probe_output parsed = parse(result.out);
    ASSERT_EQ(parsed.reports.size(), 2u) << result.out;
    EXPECT_EQ(parsed.outside.at("relaunch_exit"), "0");
    const probe_report& outer = parsed.reports[0];
    const probe_report& inner = parsed.reports[1];
    EXPECT_EQ(inner["module"], outer["module"]);
    EXPECT_EQ(inner.arguments(), (std::vector<std::string>{inner["module"], "inner"}));
    // Not unpacked again: the file the program deleted is still missing.
    std::vector<std::string> without_marker = probe_program_files;
    without_marker.erase(std::find(without_marker.begin(), without_marker.end(), "data\\marker.txt"));
    EXPECT_EQ(inner.files, without_marker);
    EXPECT_FALSE(exists(outer.directory()));
}

// ---------------------------------------------------------------------------
// Cache mode: the probe packed with --cache into "{TEMP}\cache\{PRODUCT}-",
// with %TEMP% a folder of the test's own.

const std::string cache_record = ".onefile-complete";

std::vector<environment_change> temporary_at(const std::wstring& temporary) {
    return {{L"TMP", temporary.c_str()}, {L"TEMP", temporary.c_str()}};
}

// What a run from the cache shows: one report, the probe's line on standard
// error, its exit code, and the application's files (and the record) in a
// folder named after the product and a 16-digit identifier below
// %TEMP%\cache, which stays.
probe_report expect_cached_run(const program_result& result, const std::wstring& temporary,
                               const std::vector<std::string>& files = probe_files, std::uint32_t exit_code = 0,
                               const std::string& product = "probe") {
    probe_report report;
    if (!take_only_report(result, exit_code, report)) {
        return {};
    }
    std::vector<std::string> expected = files;
    expected.push_back(cache_record);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(report.files, expected);
    const std::string folder = report.directory();
    const std::string prefix = utf8(temporary) + "\\cache\\" + product + "-";
    EXPECT_EQ(folder.rfind(prefix, 0), 0u) << folder;
    EXPECT_EQ(folder.size(), prefix.size() + 16) << folder;
    EXPECT_EQ(report["TIRGOS_ONEFILE_TARGET"], folder);
    EXPECT_TRUE(exists(folder)) << "the cache folder went with the run";
    return report;
}

// Every file below folder with its size and the time it was last written,
// as the system keeps it (to 100 ns on NTFS, where the C runtime's stat
// gives whole seconds).
using file_times = std::map<std::wstring, std::pair<std::uintmax_t, std::uint64_t>>;

file_times files_with_times(const std::wstring& folder) {
    file_times files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(fs::path(folder))) {
        WIN32_FILE_ATTRIBUTE_DATA found;
        if (entry.is_regular_file() &&
            GetFileAttributesExW(entry.path().wstring().c_str(), GetFileExInfoStandard, &found)) {
            files[entry.path().wstring()] = {
                entry.file_size(),
                static_cast<std::uint64_t>(found.ftLastWriteTime.dwHighDateTime) << 32 |
                    found.ftLastWriteTime.dwLowDateTime};
        }
    }
    return files;
}

// What a later run changes in the cache folder: the record's time, which
// tells when the folder was last used, moved on; every other file as it was.
void expect_only_the_record_marked(const file_times& before, const std::string& folder) {
    file_times after = files_with_times(from_utf8(folder));
    file_times unchanged = before;
    const std::wstring record = from_utf8(folder + "\\" + cache_record);
    ASSERT_EQ(after.count(record), 1u);
    EXPECT_EQ(after[record].first, unchanged[record].first);
    EXPECT_GT(after[record].second, unchanged[record].second) << "a later run did not mark the folder as used";
    after.erase(record);
    unchanged.erase(record);
    EXPECT_EQ(after, unchanged) << "a later run wrote into the cache";
}

TEST(cache_mode, the_first_run_fills_the_cache_and_a_later_run_starts_from_it_marking_it_used) {
    const std::wstring temporary = fresh_folder(L"cache first and later");
    const probe_report first = expect_cached_run(
        run_program(quoted(fixture(L"probe_cache.exe")), {{L"TMP", temporary.c_str()},
                                                          {L"TEMP", temporary.c_str()},
                                                          {L"PROBE_EXIT_CODE", L"7"}}),
        temporary, probe_files, 7);
    EXPECT_EQ(directory_names(temporary), std::vector<std::wstring>{L"cache"}) << "a per-run folder was made";
    const std::wstring cache = temporary + L"\\cache";
    ASSERT_EQ(directory_names(cache).size(), 1u) << "a partial folder is left";
    const auto before = files_with_times(from_utf8(first.directory()));
    // The file times' resolution must not hide a rewrite.
    Sleep(50);

    // Started by another spelling of its path, so that argument 0 and
    // TIRGOS_ORIGINAL_ARGV0 tell the module file name from what was typed.
    const std::wstring typed = std::wstring(fixture_directory) + L"\\.\\probe_cache";
    const probe_report later = expect_cached_run(run_program(quoted(typed) + L" a \"b c\"", temporary_at(temporary)),
                                                 temporary);
    EXPECT_EQ(later.directory(), first.directory());
    // The application's view is a child's, though no child runs: the first
    // run's parent started a child, the later run starts it in its own
    // process.
    EXPECT_EQ(later.arguments(), (std::vector<std::string>{utf8(fixture(L"probe_cache.exe")), "a", "b c"}));
    EXPECT_EQ(later["TIRGOS_ORIGINAL_ARGV0"], utf8(typed));
    for (const char* same : {"module", "cwd", "TIRGOS_ONEFILE_DIRECTORY", "TIRGOS_ONEFILE_TARGET", "shell32"}) {
        EXPECT_EQ(later[same], first[same]) << same;
    }
    EXPECT_NE(first["pid"], first["TIRGOS_ONEFILE_PARENT"]);
    EXPECT_EQ(later["pid"], later["TIRGOS_ONEFILE_PARENT"]);
    expect_only_the_record_marked(before, first.directory());
    EXPECT_EQ(directory_names(cache).size(), 1u);
    remove_tree(temporary);
}

TEST(program_mode, a_cache_run_starts_the_program_from_the_cache_folder_first_and_later) {
    const std::wstring temporary = fresh_folder(L"program cache");
    const std::wstring executable = fixture(L"probe_program_cache.exe");
    std::vector<environment_change> environment = temporary_at(temporary);
    environment.push_back({L"PROBE_EXIT_CODE", L"7"});
    const probe_report first = expect_cached_run(run_program(quoted(executable) + L" a", environment), temporary,
                                                 probe_program_files, 7, "probe_program");
    EXPECT_EQ(directory_names(temporary), std::vector<std::wstring>{L"cache"}) << "a per-run folder was made";
    const auto before = files_with_times(from_utf8(first.directory()));
    Sleep(50);
    const probe_report later = expect_cached_run(run_program(quoted(executable) + L" \"b c\"", environment),
                                                 temporary, probe_program_files, 7, "probe_program");
    EXPECT_EQ(later["module"], first["module"]);
    EXPECT_EQ(later.arguments(), (std::vector<std::string>{later["module"], "b c"}));
    expect_only_the_record_marked(before, first.directory());
    remove_tree(temporary);
}

// What a user or a cleaner may do to the cache: each makes the next run
// unpack again, and the folder is whole afterwards.
TEST(cache_mode, a_file_deleted_or_cut_short_or_a_lost_record_is_repaired_by_the_next_run) {
    const std::wstring temporary = fresh_folder(L"cache repair");
    const std::wstring program = quoted(fixture(L"probe_cache.exe"));
    const std::string folder = expect_cached_run(run_program(program, temporary_at(temporary)), temporary).directory();
    const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> damages = {
        {"a data file deleted", [](const fs::path& f) { fs::remove(f / "data" / "readme.txt"); }},
        {"the main module cut short",
         [](const fs::path& f) { fs::resize_file(f / "probe.dll", fs::file_size(f / "probe.dll") / 2); }},
        {"a folder deleted", [](const fs::path& f) { fs::remove_all(f / L"sub dir \u00e9"); }},
        {"the record deleted", [](const fs::path& f) { fs::remove(f / cache_record); }},
    };
    for (const auto& [what, damage] : damages) {
        SCOPED_TRACE(what);
        damage(fs::path(from_utf8(folder)));
        const probe_report repaired = expect_cached_run(run_program(program, temporary_at(temporary)), temporary);
        EXPECT_EQ(repaired.directory(), folder);
        for (const char* name : {"probe.dll", "data\\readme.txt"}) {
            EXPECT_EQ(fs::file_size(fs::path(from_utf8(folder + "\\" + name))),
                      fs::file_size(fs::path(probe_app_directory) / name));
        }
        EXPECT_EQ(directory_names(temporary + L"\\cache").size(), 1u) << "the damaged folder or a copy is left";
    }
    remove_tree(temporary);
}

// The application of a run from the complete cache, which runs in the
// process the user started, starts its executable again: that one runs the
// application from the same folder as a child would.
TEST(cache_mode, the_application_of_a_later_run_starting_its_executable_again_runs_from_the_same_folder) {
    const std::wstring temporary = fresh_folder(L"cache relaunch");
    const std::wstring program = fixture(L"probe_cache.exe");
    const std::string folder =
        expect_cached_run(run_program(quoted(program), temporary_at(temporary)), temporary).directory();
    std::vector<environment_change> environment = temporary_at(temporary);
    environment.push_back({L"PROBE_RELAUNCH", program.c_str()});
    const program_result result = run_program(quoted(program), environment);
    EXPECT_EQ(result.exit_code, 0u);
    probe_output parsed = parse(result.out);
    ASSERT_EQ(parsed.reports.size(), 2u) << result.out;
    EXPECT_EQ(parsed.outside["relaunch_exit"], "0");
    const probe_report& outer = parsed.reports[0];
    const probe_report& inner = parsed.reports[1];
    EXPECT_EQ(outer.directory(), folder);
    EXPECT_EQ(inner.directory(), folder);
    EXPECT_EQ(inner.arguments(), (std::vector<std::string>{utf8(program), "inner"}));
    EXPECT_EQ(inner["TIRGOS_ONEFILE_PARENT"], outer["pid"]);
    EXPECT_NE(inner["pid"], outer["pid"]);
    remove_tree(temporary);
}

// The executable's own folder, however the user named it: typed by its bare
// name in its folder, argument 0 names no folder at all.
TEST(cache_mode, a_template_in_the_programs_folder_follows_the_executable_not_what_was_typed) {
    const std::wstring folder = fresh_folder(L"cache beside");
    const std::wstring program = copy_into(fixture(L"probe_cache_beside.exe"), folder, L"beside.exe");
    for (const wchar_t* typed : {L"beside", L"beside.exe", L"beside x"}) {
        SCOPED_TRACE(utf8(typed));
        expect_cached_run(run_program(typed, {}, folder.c_str(), program.c_str()), folder);
    }
    remove_tree(folder);
}

// A damaged cache folder that cannot be moved aside, here because this
// process holds it open without sharing its deletion: the run unpacks into
// a folder of its own, runs the application from there and removes it at
// the end; once the folder is free again, the next run repairs the cache.
TEST(cache_mode, a_place_that_cannot_be_had_leaves_the_run_its_own_copy) {
    const std::wstring temporary = fresh_folder(L"cache place held");
    const std::wstring program = quoted(fixture(L"probe_cache.exe"));
    const std::string folder = expect_cached_run(run_program(program, temporary_at(temporary)), temporary).directory();
    fs::remove(fs::path(from_utf8(folder)) / "data" / "readme.txt");
    const HANDLE held = CreateFileW(from_utf8(folder).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    probe_report own;
    const bool reported = take_only_report(run_program(program, temporary_at(temporary)), 0, own);
    CloseHandle(held);
    ASSERT_TRUE(reported);
    EXPECT_EQ(own.directory().rfind(folder + ".partial-", 0), 0u) << own.directory();
    EXPECT_EQ(own["TIRGOS_ONEFILE_TARGET"], own.directory());
    std::vector<std::string> expected = probe_files;
    expected.push_back(cache_record);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(own.files, expected);
    EXPECT_FALSE(exists(own.directory())) << "the run's own copy stayed";
    EXPECT_FALSE(exists(folder + "\\data\\readme.txt")) << "the held folder was written to";
    EXPECT_EQ(expect_cached_run(run_program(program, temporary_at(temporary)), temporary).directory(), folder);
    EXPECT_EQ(directory_names(temporary + L"\\cache").size(), 1u);
    remove_tree(temporary);
}

// A file of the user's, written whole.
void write_users_file(const std::wstring& path, const std::string& text) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << utf8(path);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
    CloseHandle(file);
}

std::string read_users_file(const std::wstring& path) {
    std::ifstream file(fs::path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A run that could not have the cache's place: the application ran from a
// per-run folder of its own in %TEMP%, which is gone, and was told so.
void expect_run_from_a_folder_of_its_own(const program_result& result, const std::wstring& temporary) {
    const probe_report own = expect_one_clean_run(result);
    EXPECT_EQ(own.directory().rfind(utf8(temporary) + "\\onefile_", 0), 0u) << own.directory();
    EXPECT_EQ(own["TIRGOS_ONEFILE_TARGET"], own.directory());
}

// A cache folder replaced by a link to a folder of the user's: no run
// enters, moves or deletes anything through it. Each unpacks into a
// per-run folder of its own, runs from there and removes it; the link and
// the user's folder stay as they were.
TEST(cache_mode, a_cache_folder_that_is_a_link_is_never_entered_and_each_run_takes_a_folder_of_its_own) {
    const std::wstring temporary = fresh_folder(L"cache link");
    const std::wstring program = quoted(fixture(L"probe_cache.exe"));
    const std::wstring folder =
        from_utf8(expect_cached_run(run_program(program, temporary_at(temporary)), temporary).directory());
    const std::wstring users = temporary + L"\\mine";
    ASSERT_TRUE(CreateDirectoryW(users.c_str(), nullptr));
    write_users_file(users + L"\\doc.txt", "the user's");
    remove_tree(folder);
    make_link(folder, users, true);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(testing::Message() << "run " << run);
        expect_run_from_a_folder_of_its_own(run_program(program, temporary_at(temporary)), temporary);
        EXPECT_EQ(directory_names(users), std::vector<std::wstring>{L"doc.txt"});
        EXPECT_EQ(read_users_file(users + L"\\doc.txt"), "the user's");
        EXPECT_EQ(directory_names(temporary), (std::vector<std::wstring>{L"cache", L"mine"}));
        EXPECT_EQ(directory_names(temporary + L"\\cache"),
                  std::vector<std::wstring>{folder.substr(folder.rfind(L'\\') + 1)});
        EXPECT_NE(GetFileAttributesW(folder.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u) << "the link is gone";
    }
    remove_link(folder, true);
    remove_tree(temporary);
}

// A cache folder that others may only read is used. One that another
// account may write into is neither used nor deleted: the run unpacks into
// a per-run folder of its own, and the cache folder stays as it was.
TEST(cache_mode, a_cache_folder_that_others_may_change_is_left_alone_and_one_they_may_only_read_is_used) {
    const std::wstring temporary = fresh_folder(L"cache opened");
    const std::wstring program = quoted(fixture(L"probe_cache.exe"));
    const std::string folder = expect_cached_run(run_program(program, temporary_at(temporary)), temporary).directory();
    const std::wstring cache = from_utf8(folder);
    allow_everyone(cache, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE);
    EXPECT_EQ(expect_cached_run(run_program(program, temporary_at(temporary)), temporary).directory(), folder);

    allow_everyone(cache, FILE_GENERIC_WRITE);
    const auto before = files_with_times(cache);
    expect_run_from_a_folder_of_its_own(run_program(program, temporary_at(temporary)), temporary);
    EXPECT_EQ(files_with_times(cache), before) << "the cache folder was changed";
    const access_entry opened = read_security(cache).entries.back();
    EXPECT_EQ(opened.sid, "S-1-1-0") << "the folder's permissions were changed";
    EXPECT_NE(opened.mask & FILE_WRITE_DATA, 0u) << opened;
    EXPECT_EQ(directory_names(temporary), std::vector<std::wstring>{L"cache"});
    EXPECT_EQ(directory_names(temporary + L"\\cache"), std::vector<std::wstring>{cache.substr(cache.rfind(L'\\') + 1)});
    remove_tree(temporary);
}

// A cache place where nothing can be made (here its folder's place is taken
// by a file): every run unpacks into a per-run folder of its own, runs from
// there and removes it. Once the place can be had, the next run fills the
// cache.
TEST(cache_mode, a_place_where_nothing_can_be_made_leaves_each_run_a_folder_of_its_own) {
    const std::wstring temporary = fresh_folder(L"cache place blocked");
    const std::wstring program = quoted(fixture(L"probe_cache.exe"));
    const std::wstring blocker = temporary + L"\\cache";
    write_users_file(blocker, "not a folder");
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(testing::Message() << "run " << run);
        expect_run_from_a_folder_of_its_own(run_program(program, temporary_at(temporary)), temporary);
        EXPECT_EQ(directory_names(temporary), std::vector<std::wstring>{L"cache"});
        EXPECT_EQ(read_users_file(blocker), "not a folder");
    }
    ASSERT_TRUE(DeleteFileW(blocker.c_str()));
    expect_cached_run(run_program(program, temporary_at(temporary)), temporary);
    remove_tree(temporary);
}

TEST(cache_mode, a_rebuilt_executable_with_a_changed_file_gets_a_folder_of_its_own) {
    const std::wstring temporary = fresh_folder(L"cache rebuilt");
    const probe_report old_build =
        expect_cached_run(run_program(quoted(fixture(L"probe_cache.exe")), temporary_at(temporary)), temporary);
    std::vector<std::string> changed_files = probe_files;
    changed_files.push_back("added.txt");
    const probe_report new_build = expect_cached_run(
        run_program(quoted(fixture(L"probe_cache_changed.exe")), temporary_at(temporary)), temporary, changed_files);
    EXPECT_NE(new_build.directory(), old_build.directory());
    EXPECT_EQ(directory_names(temporary + L"\\cache").size(), 2u);
    const probe_report old_again =
        expect_cached_run(run_program(quoted(fixture(L"probe_cache.exe")), temporary_at(temporary)), temporary);
    EXPECT_EQ(old_again.directory(), old_build.directory());
    remove_tree(temporary);
}

// Three versions of the application, each with the version in its cache
// folder's name, run in turn: each cache run removes the complete folders
// of other versions but the most recently used one, a later run marks its
// folder as used, and a folder in use stays. The probe ends at once: the
// launcher ends only once the removal has.
TEST(cache_mode, of_three_versions_run_in_turn_the_least_recently_used_goes_unless_in_use) {
    const std::wstring temporary = fresh_folder(L"cache versions");
    const std::wstring versions = temporary + L"\\versions";
    const auto run_version = [&temporary, &versions](int number) {
        const std::vector<environment_change> environment = temporary_at(temporary);
        const std::wstring executable = fixture((L"probe_version_" + std::to_wstring(number) + L".exe").c_str());
        probe_report report;
        if (!take_only_report(run_program(quoted(executable), environment), 0, report)) {
            return std::wstring();
        }
        const std::wstring folder = from_utf8(report.directory());
        EXPECT_EQ(folder.rfind(versions + L"\\probe-", 0), 0u) << report.directory();
        return folder.substr(folder.rfind(L'\\') + 1);
    };
    const auto sorted = [](std::vector<std::wstring> names) {
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::wstring first = run_version(1);
    EXPECT_EQ(first.rfind(L"probe-1.0-", 0), 0u) << utf8(first);
    const std::wstring second = run_version(2);
    EXPECT_EQ(directory_names(versions), sorted({first, second})) << "two versions used side by side both stay";
    // The file times' resolution must not hide the mark.
    Sleep(50);
    EXPECT_EQ(run_version(1), first);
    const std::wstring third = run_version(3);
    EXPECT_EQ(directory_names(versions), sorted({first, third})) << "the least recently used is not the one that went";

    // The first version's folder, now the least recently used, in use.
    const HANDLE held = CreateFileW((versions + L"\\" + first + L"\\data\\readme.txt").c_str(), GENERIC_READ,
                                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(run_version(2), second);
    EXPECT_EQ(directory_names(versions), sorted({first, second, third})) << "a folder in use went";
    CloseHandle(held);
    Sleep(50);
    EXPECT_EQ(run_version(2), second);
    EXPECT_EQ(directory_names(versions), sorted({second, third}));
    remove_tree(temporary);
}

// First runs started together: each runs with its own exit code from the
// one folder that ends up in the cache, and no run's copy is left.
TEST(cache_mode, concurrent_first_runs_all_run_from_one_folder_and_leave_no_copy) {
    for (const int runs : {2, 20}) {
        SCOPED_TRACE(testing::Message() << runs << " runs");
        const std::wstring temporary = fresh_folder(L"cache concurrent " + std::to_wstring(runs));
        std::vector<program_result> results(runs);
        std::vector<std::thread> threads;
        for (int run = 0; run < runs; ++run) {
            threads.emplace_back([&results, &temporary, run] {
                const std::wstring exit_code = std::to_wstring(run + 1);
                results[run] = run_program(quoted(fixture(L"probe_cache.exe")),
                                           {{L"TMP", temporary.c_str()},
                                            {L"TEMP", temporary.c_str()},
                                            {L"PROBE_EXIT_CODE", exit_code.c_str()}});
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        std::vector<std::string> folders;
        for (int run = 0; run < runs; ++run) {
            SCOPED_TRACE(testing::Message() << "run " << run);
            folders.push_back(
                expect_cached_run(results[run], temporary, probe_files, static_cast<std::uint32_t>(run + 1))
                    .directory());
        }
        EXPECT_EQ(std::count(folders.begin(), folders.end(), folders[0]), runs) << "runs used different folders";
        EXPECT_EQ(directory_names(temporary + L"\\cache").size(), 1u) << "a copy is left";
        EXPECT_EQ(directory_names(temporary), std::vector<std::wstring>{L"cache"});
        remove_tree(temporary);
    }
}

// How many processes of that executable file name run.
int processes_named(const std::wstring& name) {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    EXPECT_NE(snapshot, INVALID_HANDLE_VALUE);
    int count = 0;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL found = Process32FirstW(snapshot, &entry); found; found = Process32NextW(snapshot, &entry)) {
        count += _wcsicmp(entry.szExeFile, name.c_str()) == 0 ? 1 : 0;
    }
    CloseHandle(snapshot);
    return count;
}

// Starts the program with the environment block and kills it after delay
// milliseconds, as a user or a crash may.
void start_and_kill(const std::wstring& program, std::wstring& environment, DWORD delay) {
    const PROCESS_INFORMATION parent = start_with_handles(quoted(program), nullptr, nullptr, nullptr,
                                                          CREATE_UNICODE_ENVIRONMENT, environment.data());
    ASSERT_NE(parent.hProcess, nullptr);
    Sleep(delay);
    TerminateProcess(parent.hProcess, 1);  // fails when the run has ended: then there is nothing to kill
    WaitForSingleObject(parent.hProcess, INFINITE);
    CloseHandle(parent.hThread);
    CloseHandle(parent.hProcess);
}

// A first run killed at any moment leaves nothing that passes for a
// complete cache: whatever holds the cache folder's name is whole. The next
// run starts, and removes what the killed runs left.
TEST(cache_mode, first_runs_killed_while_unpacking_leave_nothing_taken_for_complete) {
    const std::wstring temporary = fresh_folder(L"cache killed");
    std::wstring environment = environment_block(temporary_at(temporary));
    for (const DWORD delay : {0, 5, 10, 20, 40, 80}) {
        SCOPED_TRACE(testing::Message() << "killed after " << delay << " ms");
        start_and_kill(fixture(L"probe_cache.exe"), environment, delay);
        const std::wstring cache = temporary + L"\\cache";
        for (const std::wstring& name : directory_names(cache)) {
            if (name.find(L".partial-") != std::wstring::npos) {
                continue;
            }
            for (const std::string& file : probe_files) {
                EXPECT_TRUE(exists(cache + L"\\" + name + L"\\" + from_utf8(file))) << file;
            }
            EXPECT_TRUE(exists(cache + L"\\" + name + L"\\" + from_utf8(cache_record)));
        }
        remove_tree(cache);
    }
    for (const DWORD delay : {0, 10, 40}) {
        start_and_kill(fixture(L"probe_cache.exe"), environment, delay);
    }
    // A child is never left behind suspended: it is made inside the job
    // that ends it with its parent.
    for (int tries = 0; tries < 50 && processes_named(L"probe_cache.exe") > 0; ++tries) {
        Sleep(100);
    }
    EXPECT_EQ(processes_named(L"probe_cache.exe"), 0) << "a killed run left its child";
    expect_cached_run(run_program(quoted(fixture(L"probe_cache.exe")), temporary_at(temporary)), temporary);
    EXPECT_EQ(directory_names(temporary + L"\\cache").size(), 1u) << "what killed runs left is still there";
    remove_tree(temporary);
}

// Without --target-dir the cache lies in the user's local application
// data: onefile\PRODUCT\VERSION-IDENTIFIER.
TEST(cache_mode, the_default_folder_lies_in_the_local_application_data) {
    wchar_t* local = nullptr;
    ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local), S_OK);
    const std::wstring product_folder = std::wstring(local) + L"\\onefile\\probe";
    CoTaskMemFree(local);
    remove_tree(product_folder);
    const program_result result = run_program(quoted(fixture(L"probe_cache_default.exe")));
    EXPECT_EQ(result.exit_code, 0u);
    const probe_output parsed = parse(result.out);
    ASSERT_EQ(parsed.reports.size(), 1u) << result.out;
    const std::string folder = parsed.reports[0].directory();
    const std::string prefix = utf8(product_folder) + "\\1.0.0.0-";
    EXPECT_EQ(folder.rfind(prefix, 0), 0u) << folder;
    EXPECT_EQ(folder.size(), prefix.size() + 16) << folder;
    EXPECT_TRUE(exists(folder + "\\" + cache_record));
    remove_tree(product_folder);
}

// The launcher's own failures in child mode, relayed by the parent: the
// first line of standard error begins with err_prefix and ends with the
// system's text, and second_line, when given, follows it.
void expect_failure(const program_result& result, const std::string& out, const std::string& err_prefix,
                    const std::string& second_line = "") {
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.out, out);
    ASSERT_EQ(result.err.rfind(err_prefix, 0), 0u) << result.err;
    if (!err_prefix.empty()) {
        const std::size_t first_end = result.err.find('\n');
        ASSERT_NE(first_end, std::string::npos) << result.err;
        const std::string first_line = result.err.substr(0, first_end + 1);
        const std::string ending = ")\r\n";
        ASSERT_GT(first_line.size(), err_prefix.size() + ending.size()) << result.err;
        EXPECT_EQ(first_line.substr(first_line.size() - ending.size()), ending) << result.err;
        EXPECT_EQ(result.err.substr(first_end + 1), second_line.empty() ? "" : second_line + "\r\n") << result.err;
    }
}

const char missing_module_prefix[] = "Error, load DLL. ([Error 126] ";
// What the probe lacks when its own DLL is not carried.
const char missing_dependency_line[] = "Error, couldn't find 'probe_output.dll', which 'probe.dll' imports.";

TEST(main_module, a_dependency_beside_the_executable_is_not_found) {
    const std::wstring folder = fresh_folder(L"dependency beside");
    const std::wstring executable = copy_into(fixture(L"probe_alone.exe"), folder, L"probe_alone.exe");
    copy_into(std::wstring(probe_app_directory) + L"\\probe_output.dll", folder, L"probe_output.dll");
    expect_failure(run_program(quoted(executable)), "", missing_module_prefix, missing_dependency_line);
    remove_tree(folder);
}

TEST(main_module, a_dependency_in_the_current_directory_is_not_found) {
    const std::wstring folder = fresh_folder(L"dependency current");
    copy_into(std::wstring(probe_app_directory) + L"\\probe_output.dll", folder, L"probe_output.dll");
    expect_failure(run_program(quoted(fixture(L"probe_alone.exe")), {}, folder.c_str()), "", missing_module_prefix,
                   missing_dependency_line);
    remove_tree(folder);
}

TEST(main_module, a_dll_that_a_carried_dll_imports_is_named_when_it_is_not_carried) {
    expect_failure(run_program(quoted(fixture(L"missing_deep.exe"))), "", missing_module_prefix,
                   "Error, couldn't find 'gone.dll', which 'middle.dll' imports.");
}

// The walk behind that line, on the application folders as the packer
// takes them: what each lacks, found without loading anything.
TEST(main_module, the_walk_of_imports_names_the_first_dll_or_function_the_application_lacks) {
    const struct {
        const wchar_t* folder;
        const wchar_t* main_module;
        bool functions;
        const char* line;  // null: nothing found
    } cases[] = {
        {L"probe_alone", L"probe.dll", false, missing_dependency_line},
        {L"missing_deep", L"deep_main.dll", false, "Error, couldn't find 'gone.dll', which 'middle.dll' imports."},
        {L"missing_function", L"lacking_main.dll", true,
         "Error, 'probe_output.dll' has no 'absent_function', which 'lacking_main.dll' imports."},
        // A missing function is looked for only after the system's 127.
        {L"missing_function", L"lacking_main.dll", false, nullptr},
        {L"probe", L"probe.dll", true, nullptr},
        {L"probe_plugin", L"probe.dll", true, nullptr},
    };
    for (const auto& c : cases) {
        const std::wstring folder = std::wstring(apps_directory) + L"\\" + c.folder;
        SCOPED_TRACE(utf8(folder));
        char line[256] = "as it was";
        const bool found =
            describe_missing_import((folder + L"\\" + c.main_module).c_str(), folder.c_str(), c.functions, line,
                                    sizeof(line));
        EXPECT_EQ(found, c.line != nullptr);
        EXPECT_STREQ(line, c.line != nullptr ? c.line : "as it was");
    }
}

std::string later_load(const program_result& result) {
    EXPECT_EQ(result.exit_code, 0u) << result.err;
    const probe_output parsed = parse(result.out);
    const auto found = parsed.outside.find("load");
    return found == parsed.outside.end() ? "(absent)" : found->second;
}

// A DLL that the application loads later without search flags of its own
// finds its dependencies beside the main module, as with the application
// run unpacked; a DLL that lies only in the current directory is not loaded
// from there.
TEST(main_module, a_plugin_loaded_later_finds_its_dependency_beside_the_main_module) {
    EXPECT_EQ(later_load(run_program(quoted(fixture(L"probe_plugin.exe")), {{L"PROBE_LOAD", L"plugins\\plugin.dll"}})),
              "ok");
}

TEST(main_module, a_dll_only_in_the_current_directory_is_not_loaded_later) {
    const std::wstring folder = fresh_folder(L"later load current");
    copy_into(std::wstring(probe_plugin_app_directory) + L"\\plugin_dep.dll", folder, L"cwd_only.dll");
    EXPECT_EQ(later_load(run_program(quoted(fixture(L"probe_plugin.exe")), {{L"PROBE_LOAD", L"cwd_only.dll"}},
                                     folder.c_str())),
              "error 126");
    remove_tree(folder);
}

// DLLs put beside the executable the user started (a Downloads folder, say)
// are never what the application's plain-name loads find: under a name it
// carries it gets its own copy, under a name it does not carry nothing. In
// the default mode and in the cache mode, whose first run starts the
// application in a child and whose later runs in their own process.
TEST(main_module, a_dll_beside_the_executable_is_never_loaded_by_a_plain_name) {
    const std::wstring temporary = fresh_folder(L"planted temporary");
    for (const wchar_t* name : {L"probe_plugin.exe", L"probe_plugin_cache.exe"}) {
        SCOPED_TRACE(utf8(name));
        const std::wstring folder = fresh_folder(L"planted beside");
        const std::wstring program = copy_into(fixture(name), folder, name);
        const std::wstring stranger = std::wstring(probe_app_directory) + L"\\probe_output.dll";
        copy_into(stranger, folder, L"plugin_dep.dll");
        copy_into(stranger, folder, L"stranger.dll");
        const struct {
            const wchar_t* load;
            bool found;
        } loads[] = {{L"plugin_dep.dll", true}, {L"stranger.dll", false}, {L"plugin_dep.dll", true}};
        for (const auto& load : loads) {
            SCOPED_TRACE(utf8(load.load));
            const program_result result = run_program(
                quoted(program), {{L"TMP", temporary.c_str()}, {L"TEMP", temporary.c_str()}, {L"PROBE_LOAD", load.load}});
            EXPECT_EQ(result.exit_code, 0u) << result.err;
            probe_output parsed = parse(result.out);
            ASSERT_EQ(parsed.reports.size(), 1u) << result.out;
            if (load.found) {
                EXPECT_EQ(parsed.outside["load"], "ok");
                EXPECT_EQ(parsed.outside["loaded_from"], parsed.reports[0].directory() + "\\" + utf8(load.load));
            } else {
                EXPECT_EQ(parsed.outside["load"], "error 126");
            }
        }
        remove_tree(folder);
    }
    remove_tree(temporary);
}

// The child calls nothing in shell32; loading it, and the user-interface
// DLLs it brings, would only delay the application's start.
TEST(main_module, the_application_starts_in_a_process_without_shell32) {
    const probe_report report = expect_one_clean_run(run_program(quoted(probe_exe)));
    EXPECT_EQ(report["shell32"], "absent");
}

TEST(main_module, a_main_module_without_run_code_stops_with_the_entry_point_message) {
    expect_failure(run_program(quoted(fixture(L"no_run_code.exe"))), "Error, DLL entry point not found.\r\n", "");
}

TEST(main_module, a_payload_without_any_entry_stops_the_child_with_the_decode_message) {
    expect_failure(run_program(quoted(fixture(L"no_entry.exe"))), "Error, couldn't decode attached data.\r\n", "");
}

// The child's command line is the module file name, then the rest of the
// parent's own line as it came: lone quotes typed as \" (3 units with their
// blank) reach the application as quotes, and the line is as long as the
// parent's when argument 0 was typed as the full path.
// CreateProcessW takes 32,767 code units with the terminator.
constexpr std::size_t longest_child_command_line = 32766;
constexpr std::size_t lone_quote_count = 5000;
constexpr std::size_t typed_lone_quote = 3;  // blank, backslash, quote

// Runs the probe, typed as program, with the lone quotes and one plain
// argument sized so that the child's command line, which begins with the
// full path, has child_length units of text.
program_result run_with_child_line_of(std::size_t child_length, const std::wstring& program = probe_exe) {
    const std::size_t fixed = probe_exe.size() + lone_quote_count * typed_lone_quote + 1;
    std::wstring command = program;
    for (std::size_t i = 0; i < lone_quote_count; ++i) {
        command += L" \\\"";
    }
    command += L" " + std::wstring(child_length - fixed, L'p');
    return run_program(command);
}

std::vector<std::wstring> probe_directories() {
    std::vector<std::wstring> found;
    for (const std::wstring& name : directory_names(temporary_directory())) {
        const std::wstring directory = temporary_directory() + L"\\" + name;
        if (name.rfind(L"onefile_", 0) == 0 && exists(directory + L"\\probe.dll")) {
            found.push_back(directory);
        }
    }
    return found;
}

TEST(child_command_line, the_longest_line_reaches_the_application_whole) {
    ASSERT_EQ(probe_exe.find(L' '), std::wstring::npos) << "the length below assumes an unquoted argument 0";
    const probe_report report = expect_one_clean_run(run_with_child_line_of(longest_child_command_line));
    EXPECT_EQ(report["argc"], std::to_string(lone_quote_count + 2));
    EXPECT_EQ(report["argv[1]"], "\"");
    EXPECT_EQ(report["argv[" + std::to_string(lone_quote_count) + "]"], "\"");
}

// Typed relative to the test's folder, argument 0 grows into the full path
// in the child's line, which then no longer fits although the parent's own
// did.
TEST(child_command_line, a_line_beyond_its_capacity_stops_the_run_silently_and_removes_the_directory) {
    ASSERT_EQ(probe_exe.find(L' '), std::wstring::npos) << "the length below assumes an unquoted argument 0";
    // One unit more would fill CreateProcessW's own limit exactly, which it
    // refuses (and Wine cuts short); two more would not fit the buffer.
    for (const std::size_t length : {longest_child_command_line + 1, longest_child_command_line + 2}) {
        SCOPED_TRACE(testing::Message() << "child command line of " << length << " units");
        const std::vector<std::wstring> before = probe_directories();
        const program_result result = run_with_child_line_of(length, L"fixtures\\probe.exe");
        EXPECT_EQ(result.exit_code, 4u);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        // The stop comes after the whole application was unpacked; a failed
        // run leaves nothing of it behind.
        EXPECT_EQ(probe_directories(), before);
    }
}

}  // namespace
