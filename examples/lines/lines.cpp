// A command-line example, packed with --console: counts the lines of the
// files named on its command line (the C runtime has expanded wildcards in
// them), or of its standard input when none is named. With --help it
// prints its usage, read from a data file packed beside the main module.
// Returns 0, or 1 when a file cannot be read.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// Text for the console or a pipe: UTF-8, whatever the console's code page.
void print(const std::wstring& text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

long count_lines(std::FILE* file) {
    long lines = 0;
    for (int c = 0; (c = std::fgetc(file)) != EOF;) {
        lines += c == '\n' ? 1 : 0;
    }
    return lines;
}

// The data files lie beside the main module, wherever the launcher unpacked
// it: its own path comes as run_code's third argument.
std::wstring beside_module(const wchar_t* module_path, const wchar_t* name) {
    std::wstring path = module_path;
    return path.substr(0, path.rfind(L'\\') + 1) + name;
}

}  // namespace

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t** argv, const wchar_t* module_path) {
    if (argc > 1 && std::wcscmp(argv[1], L"--help") == 0) {
        std::FILE* usage = _wfopen(beside_module(module_path, L"data\\usage.txt").c_str(), L"rb");
        if (usage == nullptr) {
            return 1;
        }
        for (int c = 0; (c = std::fgetc(usage)) != EOF;) {
            std::fputc(c, stdout);
        }
        std::fclose(usage);
        return 0;
    }
    if (argc == 1) {
        print(std::to_wstring(count_lines(stdin)) + L"\n");
        return 0;
    }
    int status = 0;
    for (int index = 1; index < argc; ++index) {
        std::FILE* file = _wfopen(argv[index], L"rb");
        if (file == nullptr) {
            print(std::wstring(L"lines: cannot read ") + argv[index] + L"\n");
            status = 1;
            continue;
        }
        print(std::to_wstring(count_lines(file)) + L"\t" + argv[index] + L"\n");
        std::fclose(file);
    }
    return status;
}
