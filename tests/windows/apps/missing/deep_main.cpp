// A main module whose own import is carried, but not that import's.
extern "C" __declspec(dllimport) int middle_value();

extern "C" __declspec(dllexport) int run_code(int, wchar_t**, const wchar_t*) {
    return middle_value();
}
