// A DLL that the main module imports and the application carries, which
// imports gone.dll, which it does not carry.
extern "C" __declspec(dllimport) int gone_value();

extern "C" __declspec(dllexport) int middle_value() {
    return gone_value() + 1;
}
