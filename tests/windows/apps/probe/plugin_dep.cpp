// A DLL that only a plugin imports, packed beside the main module: nothing
// has loaded it when the application loads the plugin.
extern "C" __declspec(dllexport) int plugin_dep_value() {
    return 7;
}
