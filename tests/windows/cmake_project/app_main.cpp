// The main module: prints its data file, a word of the DLL it imports, one of
// the plug-in beside it and its first page, and returns 7.
#include <windows.h>

#include <cstdio>
#include <string>

#include "wording.h"

namespace {

void print_file(const std::wstring& path) {
    FILE* file = _wfopen(path.c_str(), L"rb");
    if (file == nullptr) {
        std::printf("cannot open %ls\n", path.c_str());
        return;
    }
    char buffer[256];
    size_t length;
    while ((length = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        std::fwrite(buffer, 1, length, stdout);
    }
    std::fclose(file);
}

}  // namespace

extern "C" __declspec(dllexport) int run_code(int, wchar_t**, const wchar_t* module_path) {
    const std::wstring module = module_path;
    const std::wstring folder = module.substr(0, module.rfind(L'\\'));
    print_file(folder + L"\\greeting.txt");
    std::printf("%s\n", wording());
    using word_function = const char* (*)();
    const HMODULE plugin = LoadLibraryW((folder + L"\\plugin.dll").c_str());
    const FARPROC plugin_word = plugin == nullptr ? nullptr : GetProcAddress(plugin, "plugin_word");
    std::printf("%s\n", plugin_word == nullptr ? "no plug-in" : reinterpret_cast<word_function>(plugin_word)());
    print_file(folder + L"\\pages\\first.txt");
    return 7;
}
