// A main module that imports from the probe's own DLL a function that the
// DLL does not export: linked against an import library that names it.
extern "C" __declspec(dllimport) int absent_function();

extern "C" __declspec(dllexport) int run_code(int, wchar_t**, const wchar_t*) {
    return absent_function();
}
