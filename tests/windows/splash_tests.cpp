// The splash in process, with its window replaced: shown once a slow
// unpacking has outlasted the delay and never for a fast one, closed when
// the application waits for input, when it ends first, or at the limit;
// and the image found where the packer puts it in an executable.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "format/format.h"
#include "payload/payload.h"
#include "payload/payload_hooks.h"
#include "splash/splash.h"
#include "splash/splash_hooks.h"
#include "support/run_program.h"
#include "target_directory_support.h"
#include "test_paths.h"

namespace {

// What the replaced window saw; shown_event is set by each show.
std::atomic<int> shows{0};
std::atomic<int> closes{0};
std::atomic<LONG> shown_width{0};
std::atomic<LONG> shown_height{0};
HANDLE shown_event = nullptr;

bool recorded_show(const BITMAPINFO* image) {
    shown_width = image->bmiHeader.biWidth;
    shown_height = image->bmiHeader.biHeight;
    ++shows;
    SetEvent(shown_event);
    return true;
}

void recorded_close() {
    ++closes;
}

// The unpacking slowed down: no file is written before the splash shows,
// so the unpacking cannot end before the delay has passed.
BOOL write_once_shown(HANDLE file, const void* data, DWORD count, DWORD* written) {
    EXPECT_EQ(WaitForSingleObject(shown_event, 30000), WAIT_OBJECT_0) << "the splash did not show";
    return system_unpack_hooks.write_file(file, data, count, written);
}

// Starts input_idler and waits until it has written "ready", so that it is
// under way before anyone waits for its input idle.
piped_program start_idler() {
    const piped_program started =
        start_piped(L"\"" + std::wstring(test_binary_directory) + L"\\input_idler.exe\"");
    EXPECT_EQ(started.first_line, "ready\n");
    return started;
}

void end_idler(piped_program& application) {
    // Ended already by the test, or ended here.
    TerminateProcess(application.process, 0);
    WaitForSingleObject(application.process, INFINITE);
    CloseHandle(application.input);
    CloseHandle(application.process);
}

class splash_test : public testing::Test {
protected:
    void SetUp() override {
        root = fresh_test_directory();
        ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
        shown_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        shows = 0;
        closes = 0;
        current_splash_hooks.show = recorded_show;
        current_splash_hooks.close = recorded_close;
        payload_format::append_splash_header(image, 3, 2);
        image.resize(image.size() + 3 * 2 * payload_format::splash_pixel_size, 0x80);
    }

    void TearDown() override {
        current_splash_hooks = system_splash_hooks;
        current_unpack_hooks = system_unpack_hooks;
        close_payload_reader();
        CloseHandle(shown_event);
        remove_tree(root);
    }

    const BITMAPINFO* splash_image() const { return reinterpret_cast<const BITMAPINFO*>(image.data()); }

    // A run's unpacking, with the splash begun first, as a parent begins it;
    // into a folder of its own name, as the created-directory list
    // remembers every folder of the process.
    void unpack_with_splash(const std::wstring& name) {
        attached = attached_data_of({{u"m.dll", byte_string(100, 'm')}, {u"data\\d.txt", byte_string(10, 'd')}});
        set_attached_data(attached.data(), attached.size());
        begin_splash(splash_image());
        open_payload_reader();
        unpack_entries((root + L"\\" + name).c_str(), nullptr);
        end_splash_delay();
    }

    std::wstring root;
    std::vector<unsigned char> image;
    byte_string attached;
};

TEST_F(splash_test, a_fast_unpacking_shows_nothing) {
    unpack_with_splash(L"fast");
    // Once this returns the splash's thread has ended: nothing shows later.
    close_splash_when_ready(nullptr);
    EXPECT_EQ(shows, 0);
    EXPECT_EQ(closes, 0);
}

// What the application does once it has started.
enum class application_step { waits_for_input, ends, neither };

TEST_F(splash_test, a_slow_unpacking_shows_the_image_until_the_application_waits_for_input_ends_or_the_limit) {
    const struct {
        const char* what;
        application_step step;
        DWORD limit;
        bool running_at_close;  // the application still runs once the splash has closed
    } cases[] = {
        {"waits for input", application_step::waits_for_input, INFINITE, true},
        {"ends first", application_step::ends, INFINITE, false},
        {"at the limit", application_step::neither, 200, true},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ResetEvent(shown_event);
        shows = 0;
        closes = 0;
        current_splash_hooks.limit = c.limit;
        current_unpack_hooks.write_file = write_once_shown;
        unpack_with_splash(L"slow" + std::to_wstring(index++));
        EXPECT_EQ(shows, 1);
        EXPECT_EQ(shown_width, 3);
        EXPECT_EQ(shown_height, 2);

        piped_program application = start_idler();
        std::future<void> closing = std::async(std::launch::async, [&application] {
            close_splash_when_ready(application.process);
        });
        if (c.step != application_step::neither) {
            // Still showing while the application does neither.
            EXPECT_EQ(closing.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
            EXPECT_EQ(closes, 0);
        }
        if (c.step == application_step::waits_for_input) {
            DWORD written = 0;
            EXPECT_TRUE(WriteFile(application.input, "go\n", 3, &written, nullptr));
        } else if (c.step == application_step::ends) {
            CloseHandle(application.input);
            application.input = nullptr;
        }
        closing.wait();
        EXPECT_EQ(closes, 1);
        EXPECT_EQ(WaitForSingleObject(application.process, 0) == WAIT_TIMEOUT, c.running_at_close);
        end_idler(application);
    }
}

// The image goes in as the packer writes it, and is found there whole; an
// executable packed without one has none.
TEST(splash_image, is_found_among_the_resources_of_an_executable_packed_with_one) {
    const struct {
        const wchar_t* executable;
        LONG width, height;  // 0: no image
    } cases[] = {
        {L"probe_splash.exe", 120, 80},
        {L"probe.exe", 0, 0},
    };
    for (const auto& c : cases) {
        const std::wstring path = std::wstring(fixture_directory) + L"\\" + c.executable;
        SCOPED_TRACE(narrow(path));
        const HMODULE module =
            LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module, nullptr) << GetLastError();
        const BITMAPINFO* const found = find_splash_image(module);
        EXPECT_EQ(found != nullptr, c.width != 0);
        if (found != nullptr) {
            EXPECT_EQ(found->bmiHeader.biWidth, c.width);
            EXPECT_EQ(found->bmiHeader.biHeight, c.height);
        }
        FreeLibrary(module);
    }
}

}  // namespace
