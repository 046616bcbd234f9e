// A DLL that a carried DLL imports, left out of the application on purpose.
extern "C" __declspec(dllexport) int gone_value() {
    return 3;
}
