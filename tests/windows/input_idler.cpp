// A windowed application that becomes ready for input when told: it writes
// "ready" to standard output, then reads its standard input; on a line it
// waits for messages (its first wait for input, which WaitForInputIdle
// waits for) until it is ended, and at the input's end it exits with 3
// without ever having waited for input.
//
// usage: input_idler
#include <windows.h>

namespace {

constexpr int ended_before_input = 3;

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) {
    DWORD count = 0;
    if (!WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "ready\n", 6, &count, nullptr)) {
        return 1;
    }
    char line[16];
    if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), line, sizeof(line), &count, nullptr) || count == 0) {
        return ended_before_input;
    }
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    }
    return 0;
}
