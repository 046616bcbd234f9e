// The process entry: nothing but the hand-over to the driver.
#include "launcher.h"

// Lets the C runtime expand unquoted wildcard arguments, which mingw-w64
// leaves off by default.
extern "C" {
int _dowildcard = -1;
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, wchar_t* command_line, int show) {
    return launcher_main(instance, previous, command_line, show);
}
