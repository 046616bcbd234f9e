// A plugin in a folder of its own that imports a DLL lying beside the main
// module, as an interpreter's C module imports the runtime beside it.
extern "C" __declspec(dllimport) int plugin_dep_value();

extern "C" __declspec(dllexport) int plugin_value() {
    return plugin_dep_value() + 1;
}
