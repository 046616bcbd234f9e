// Hands out a string literal, which callers must not free.
extern "C" __declspec(dllexport) const wchar_t* greeting() {
    return L"Hello from a packed application.";
}
