// The import check: which imported DLLs a pack warns about, and what the
// line says.
#include <gtest/gtest.h>

#include "packer/app_tree.h"
#include "packer/missing_dlls.h"
#include "packer/names.h"
#include "packer/pe_image.h"
#include "packer/windows_dlls.h"
#include "packer_test_support.h"

namespace {

// A 64-bit DLL that imports the given DLLs and exports run_code when it is
// to be the main module.
std::string importing_image(const std::vector<std::string>& imports, bool main_module = false,
                            const std::vector<std::string>& delay_imports = {}) {
    pe_shape shape;
    shape.exports = main_module ? std::vector<std::string>{"run_code"} : std::vector<std::string>{"other"};
    shape.imports = imports;
    shape.delay_imports = delay_imports;
    return make_pe_image(shape);
}

// The warnings for app as it stands, with m.dll or the named module as the
// main module.
std::vector<std::string> warnings_for(const fs::path& app, const std::string& main_name = "") {
    app_plan plan;
    std::string error;
    EXPECT_TRUE(plan_app(app, main_name, plan, error)) << error;
    return find_missing_dlls(app, plan);
}

const std::string not_carried = ", which is neither carried nor one of Windows' own DLLs";
const std::string gcc_hint = "; it is a runtime of mingw-w64's GCC: link with -static, or put it in the "
                             "application directory";
const std::string visual_cpp_hint = "; it is a Visual C++ runtime: build with /MT, or put it in the application "
                                    "directory";

// What a plain program imports from Windows passes; a runtime that a
// compiler's default flags or an SDK leave to be carried does not, and says
// what to do about it where there is a known remedy.
TEST(missing_dlls, warns_about_what_windows_does_not_provide) {
    const struct {
        const char* name;
        std::string after;  // what the line says after the name; empty: no line
    } cases[] = {
        // A mingw-w64 or Visual C++ program's own imports from Windows.
        {"KERNEL32.dll", ""},
        {"kernel32.dll", ""},
        {"USER32.dll", ""},
        {"GDI32.dll", ""},
        {"ADVAPI32.dll", ""},
        {"WS2_32.dll", ""},
        {"msvcrt.dll", ""},
        {"ucrtbase.dll", ""},
        {"api-ms-win-crt-runtime-l1-1-0.dll", ""},
        {"api-ms-win-crt-stdio-l1-1-0.dll", ""},
        {"API-MS-WIN-CORE-SYNCH-L1-2-0.DLL", ""},
        {"ext-ms-win-ntuser-window-l1-1-0.dll", ""},
        {"SHELL32.dll", ""},
        {"ole32.dll", ""},
        {"COMCTL32.dll", ""},
        {"WINSPOOL.DRV", ""},
        {"d3d11.dll", ""},
        {"dxgi.dll", ""},
        {"d3dcompiler_47.dll", ""},
        {"XINPUT1_4.dll", ""},
        {"xaudio2_9.dll", ""},
        {"bcryptprimitives.dll", ""},
        {"msvcp_win.dll", ""},
        {"ntdll.dll", ""},
        // Runtimes a compiler leaves to the application.
        {"libstdc++-6.dll", not_carried + gcc_hint},
        {"libgcc_s_seh-1.dll", not_carried + gcc_hint},
        {"libwinpthread-1.dll", not_carried + gcc_hint},
        {"VCRUNTIME140.dll", not_carried + visual_cpp_hint},
        {"VCRUNTIME140_1.dll", not_carried + visual_cpp_hint},
        {"MSVCP140.dll", not_carried + visual_cpp_hint},
        {"msvcp140_atomic_wait.dll", not_carried + visual_cpp_hint},
        {"MSVCR100.dll", not_carried + visual_cpp_hint},
        {"msvcr120_app.dll", not_carried + visual_cpp_hint},
        {"ucrtbased.dll", not_carried + visual_cpp_hint},
        // Redistributables without a compiler's remedy, and other vendors'.
        {"d3dx9_43.dll", not_carried},
        {"D3DCOMPILER_43.dll", not_carried},
        {"XINPUT1_3.dll", not_carried},
        {"xaudio2_7.dll", not_carried},
        {"vcomp140.dll", not_carried},
        {"lua54.dll", not_carried},
        {"zlib1.dll", not_carried},
        {"vulkan-1.dll", not_carried},
        {"wined3d.dll", not_carried},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_directory scratch;
        const fs::path app = scratch.path() / "app";
        write_file(app / "m.dll", importing_image({c.name}, true));
        const std::vector<std::string> expected =
            c.after.empty() ? std::vector<std::string>{}
                            : std::vector<std::string>{(app / "m.dll").string() + ": imports " + c.name + c.after};
        EXPECT_EQ(warnings_for(app), expected);
        EXPECT_EQ(is_windows_dll(c.name), c.after.empty());
    }
}

// The loader looks beside the importing module, beside the main module and,
// for a DLL as the main module, at the top of the unpacked folder, in any
// letter case; a DLL carried anywhere else is named where it lies.
TEST(missing_dlls, counts_a_dll_carried_where_the_loader_looks) {
    const std::string elsewhere = ", which is carried only as {scratch}/app/other/dep.dll, where the loader does "
                                  "not look for it: move it beside the main module";
    const std::string at_the_top = ", which is carried only as {scratch}/app/dep.dll, where the loader does not "
                                   "look for it: move it beside the main module";
    const struct {
        const char* what;
        const char* main;      // the main module's path in the application
        const char* importer;  // the module that imports dep.dll
        const char* dep;       // where dep.dll lies; empty for nowhere
        std::string after;     // empty: no line
        bool program = false;  // the main module is a program rather than a DLL
    } cases[] = {
        {"the main module's import at the top", "m.dll", "m.dll", "dep.dll", ""},
        {"in another letter case", "m.dll", "m.dll", "DEP.DLL", ""},
        {"a plug-in's import beside it", "m.dll", "plugins/p.dll", "plugins/dep.dll", ""},
        {"a plug-in's import at the top", "m.dll", "plugins/p.dll", "dep.dll", ""},
        {"a plug-in's import beside a main module in a folder", "bin/m.dll", "plugins/p.dll", "bin/dep.dll", ""},
        {"at the top for a main module in a folder", "bin/m.dll", "bin/m.dll", "dep.dll", ""},
        {"the main module's import in another folder", "m.dll", "m.dll", "other/dep.dll", elsewhere},
        {"a plug-in's import in a folder beside it", "m.dll", "plugins/p.dll", "other/dep.dll", elsewhere},
        {"nowhere", "m.dll", "plugins/p.dll", "", not_carried},
        {"a program's import beside it at the top", "tool.exe", "tool.exe", "dep.dll", "", true},
        {"a program's import beside it in a folder", "bin/tool.exe", "bin/tool.exe", "bin/dep.dll", "", true},
        {"a plug-in's import beside a program in a folder", "bin/tool.exe", "plugins/p.dll", "bin/dep.dll", "", true},
        {"a plug-in's import beside it for a program", "bin/tool.exe", "plugins/p.dll", "plugins/dep.dll", "", true},
        {"at the top for a program in a folder", "bin/tool.exe", "bin/tool.exe", "dep.dll", at_the_top, true},
        {"a plug-in's import at the top for a program in a folder", "bin/tool.exe", "plugins/p.dll", "dep.dll",
         at_the_top, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_directory scratch;
        const fs::path app = scratch.path() / "app";
        const std::string main = c.main;
        pe_shape shape;
        shape.dll = !c.program;
        shape.exports = {"run_code"};
        shape.imports = c.importer == main ? std::vector<std::string>{"dep.dll"} : std::vector<std::string>{};
        write_file(app / c.main, make_pe_image(shape));
        if (c.importer != main) {
            write_file(app / c.importer, importing_image({"dep.dll"}));
        }
        if (*c.dep != '\0') {
            write_file(app / c.dep, "not read");
        }
        const std::vector<std::string> expected =
            c.after.empty() ? std::vector<std::string>{}
                            : std::vector<std::string>{(app / c.importer).string() + ": imports dep.dll" +
                                                       in_scratch(c.after, scratch.path())};
        EXPECT_EQ(warnings_for(app, main), expected);
    }
}

// One line for each DLL, naming the first module that imports it (in the
// order of the payload, the main module first) and how many others do; a
// DLL loaded only on first use is named so. What is no 64-bit image is not
// read for imports, whatever its name.
TEST(missing_dlls, gives_one_line_per_dll_in_the_order_of_its_first_importer) {
    scratch_directory scratch;
    const fs::path app = scratch.path() / "app";
    write_file(app / "m.dll", importing_image({"lua54.dll", "KERNEL32.dll"}, true, {"lua54.dll", "late.dll"}));
    write_file(app / "a.dll", importing_image({"LUA54.DLL", "b.dll"}));
    write_file(app / "b.dll", importing_image({"lua54.dll", "zip"}));
    write_file(app / "zip.dll", "carried, so that the name without an extension is found");
    write_file(app / "tool.bin", importing_image({"helper.dll"}));
    write_file(app / "x86.dll", make_pe_image({0x14C, false, true, {}, 1, false, {"old.dll"}}));
    write_file(app / "notes.txt", "MZ but nothing more");
    const std::string m = (app / "m.dll").string();
    EXPECT_EQ(warnings_for(app, "m.dll"),
              (std::vector<std::string>{m + ": imports lua54.dll (as do 2 other files)" + not_carried,
                                        m + ": delay-loads late.dll" + not_carried,
                                        (app / "tool.bin").string() + ": imports helper.dll" + not_carried}));
}

// The bench's real tree is Wine's own modules, every one carried beside the
// others: none of them imports what the tree lacks.
TEST(missing_dlls, passes_wines_own_modules_carried_together) {
    const fs::path wine = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows";
    if (!fs::is_directory(wine)) {
        GTEST_SKIP() << wine << " is missing";
    }
    scratch_directory scratch;
    app_plan plan;
    write_file(scratch.path() / "m.dll", importing_image({"ucrtbase.dll"}, true));
    plan.entries.push_back({scratch.path() / "m.dll", u"m.dll", 0});
    std::size_t modules = 0;
    for (const auto& entry : fs::directory_iterator(wine)) {
        std::u16string name;
        ASSERT_TRUE(utf8_to_utf16(entry.path().filename().string(), name));
        plan.entries.push_back({entry.path(), name, 0});
        imported_dlls imports;
        std::string error;
        modules += read_imported_dlls(entry.path(), imports, error) && !imports.at_load.empty() ? 1 : 0;
    }
    ASSERT_GT(modules, 500u);  // the folder's modules were read, not passed over
    EXPECT_EQ(find_missing_dlls(wine, plan), std::vector<std::string>{});
}

}  // namespace
