// The probe's second DLL: the probe imports it, so a run that finds the probe
// found its dependency in the application's own directory.
#include <windows.h>

#include <string>

extern "C" __declspec(dllexport) void probe_write(DWORD which_handle, const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) {
        return;
    }
    std::string converted(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, converted.data(), size, nullptr, nullptr);
    DWORD written = 0;
    // A probe has no one to tell about a failed write; the test sees the gap.
    WriteFile(GetStdHandle(which_handle), converted.data(), static_cast<DWORD>(size - 1), &written, nullptr);
}
