// A plug-in that the main module loads by full path.
extern "C" __declspec(dllexport) const char* plugin_word() {
    return "a word of plugin.dll";
}
