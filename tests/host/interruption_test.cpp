// A pack ended by SIGINT or SIGTERM while it compresses: it removes the
// partial output, writes no output and nothing in the temporary folder, and
// ends by the signal it got.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "packer_test_support.h"

namespace {

// Enough incompressible data that compressing it takes long enough to be
// interrupted.
constexpr std::size_t application_size = 64u << 20;
constexpr std::size_t piece_size = 8u << 20;
// How often and how long to look for the moment to send the signal; the
// bound only keeps a broken packer from hanging the tests.
constexpr auto poll_interval = std::chrono::milliseconds(2);
constexpr auto poll_bound = std::chrono::minutes(3);

bool has_entry_starting(const fs::path& folder, const std::string& start,
                        const std::function<bool(const fs::path&)>& also = [](const fs::path&) { return true; }) {
    std::error_code ignored;  // a folder that is not there yet holds nothing
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        if (entry.path().filename().string().rfind(start, 0) == 0 && also(entry.path())) {
            return true;
        }
    }
    return false;
}

// The partial output beside the output, with attached data in it:
// compression is under way.
bool compressing(const fs::path& output_folder) {
    return has_entry_starting(output_folder, ".onefile-", [](const fs::path& partial) {
        std::error_code ignored;  // not written yet
        return fs::file_size(partial, ignored) > (1u << 20) && !ignored;
    });
}

// Without reaping it, so that the test can still signal and wait for it.
bool still_running(pid_t program) {
    siginfo_t ended = {};
    return waitid(P_PID, static_cast<id_t>(program), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == 0;
}

struct interruption_case {
    const char* what;
    int signal_number;
    std::function<bool(const fs::path& output_folder)> moment;
};

TEST(onefile_pack, removes_what_it_wrote_when_interrupted) {
    const interruption_case cases[] = {
        {"SIGINT while compressing", SIGINT, compressing},
        {"SIGTERM while compressing", SIGTERM, compressing},
    };
    scratch_directory scratch;
    const fs::path app = scratch.path() / "app";
    write_file(app / "hello.dll", main_module_image());
    for (std::size_t piece = 0; piece < application_size / piece_size; ++piece) {
        write_file(app / "data" / ("piece" + std::to_string(piece) + ".bin"), random_bytes(piece_size, piece));
    }
    for (const interruption_case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path temporary = scratch.path() / "tmp";
        const fs::path output_folder = scratch.path() / "out";
        fs::create_directory(temporary);
        fs::create_directory(output_folder);
        const scoped_environment temporary_setting("TMPDIR", temporary.string());
        const pid_t packer = start_packer({"pack", app.string(), "-o", (output_folder / "hello.exe").string()});
        ASSERT_GT(packer, 0);
        const auto give_up = std::chrono::steady_clock::now() + poll_bound;
        bool reached = false;
        while (!(reached = c.moment(output_folder)) && std::chrono::steady_clock::now() < give_up &&
               still_running(packer)) {
            std::this_thread::sleep_for(poll_interval);
        }
        EXPECT_TRUE(reached);
        kill(packer, c.signal_number);
        const int status = wait_for_program(packer);
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
        EXPECT_EQ(WTERMSIG(status), c.signal_number);
        EXPECT_TRUE(fs::is_empty(temporary));
        EXPECT_TRUE(fs::is_empty(output_folder));
        fs::remove_all(temporary);
        fs::remove_all(output_folder);
    }
}

}  // namespace
