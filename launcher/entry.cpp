// The process entry: the executable's fields and the hand-over to the
// driver.
#include "launcher.h"

// Lets the C runtime expand unquoted wildcard arguments, which mingw-w64
// leaves off by default.
extern "C" {
int _dowildcard = -1;
}

namespace {

// Zeros in the stub, which therefore stops as having no attached data; the
// packer finds the section by its name and writes the fields of each
// executable into it, after the compiler and the linker. Each is read as
// volatile, so that no optimisation across the whole program folds the
// zeros into the code.
__attribute__((section(".onefile"), used)) const volatile executable_fields fields = {};

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, wchar_t*, int) {
    const executable_fields written = {fields.attached_address, fields.attached_length, fields.strings_address,
                                       fields.content_identifier, fields.flags};
    return launcher_main(instance, written);
}
