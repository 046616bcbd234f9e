// The `onefile` packer for Windows: takes the UTF-16 arguments and hands
// them to the command line as the UTF-8 that the shared code reads names in.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "packer/command_line.h"
#include "packer/names.h"

int wmain(int argc, wchar_t** argv) {
    // Binary, so that a listing and every message hold the same bytes as on
    // Linux, "\n" included. A stream that cannot be switched is not open, and
    // its first write reports that.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::vector<std::string> arguments(static_cast<std::size_t>(argc));
    std::vector<char*> pointers;
    for (int index = 0; index < argc; ++index) {
        const std::u16string units(argv[index], argv[index] + std::wcslen(argv[index]));
        std::string& text = arguments[static_cast<std::size_t>(index)];
        // An unpaired surrogate has no UTF-8 form; replacing it would name
        // another file.
        if (!utf16_to_utf8(units, text)) {
            return usage_error("argument " + std::to_string(index) + " is not valid UTF-16");
        }
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return run_onefile(argc, pointers.data());
}
