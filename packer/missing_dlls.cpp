// The import check: every DLL that a carried module imports is looked for
// where the launcher's loader will look for it once the application is
// unpacked, and then among Windows' own. The launcher loads a DLL as the
// main module with its own folder in the search, adds the main module's
// folder and the unpacked folder's top to every later search, and then
// searches the system folder; a program as the main module runs as a
// process of its own, whose loader searches the program's folder and then
// the system folder. A plug-in loaded by full path usually has its own
// folder searched too. What none of these holds stops the program from starting, or a
// plug-in from loading, on a machine that lacks it.
#include "packer/missing_dlls.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

#include "packer/files.h"
#include "packer/names.h"
#include "packer/pe_image.h"
#include "packer/windows_dlls.h"
#include "format/format.h"

namespace fs = std::filesystem;

namespace {

constexpr char gcc_runtime_hint[] =
    "; it is a runtime of mingw-w64's GCC: link with -static, or put it in the application directory";
constexpr char visual_cpp_runtime_hint[] =
    "; it is a Visual C++ runtime: build with /MT, or put it in the application directory";

// The compilers' runtimes by the start of their names, in lower case. The
// C runtimes that Windows itself provides (msvcrt.dll, msvcp60.dll,
// msvcp_win.dll, ucrtbase.dll) never get this far.
constexpr const char* gcc_runtime_starts[] = {"libstdc++-", "libgcc_s_", "libwinpthread-", "libgomp-",
                                              "libssp-",    "libatomic-", "libquadmath-",  "libgfortran-"};
constexpr const char* visual_cpp_runtime_starts[] = {"vcruntime", "msvcp",    "msvcr",
                                                     "concrt",    "vccorlib", "ucrtbased"};

// The carried files by their folded entry names, and by their folded file
// names alone: each such name's first entry, wherever it lies.
struct carried_files {
    std::unordered_set<std::u16string> names;
    std::unordered_map<std::u16string, std::size_t> by_file_name;
};

// A DLL that no search finds, as its first importer names it.
struct missing_dll {
    std::string name;
    std::size_t first_importer;  // the entry's index
    bool at_load;                // the first importer imports it rather than delay-loading it
    std::size_t importers;
};

struct missing_dlls {
    std::vector<missing_dll> found;
    std::unordered_map<std::string, std::size_t> by_name;  // lower case, extension added
};

std::u16string folder_of(const std::u16string& entry_name) {
    const std::size_t separator = entry_name.rfind(payload_format::name_separator);
    return separator == std::u16string::npos ? std::u16string() : entry_name.substr(0, separator + 1);
}

std::u16string file_name_of(const std::u16string& entry_name) {
    return entry_name.substr(folder_of(entry_name).size());
}

carried_files list_carried(const app_plan& plan) {
    carried_files carried;
    for (std::size_t index = 0; index < plan.entries.size(); ++index) {
        const std::u16string folded = folded_name(plan.entries[index].name);
        carried.names.insert(folded);
        carried.by_file_name.emplace(file_name_of(folded), index);  // the first stays
    }
    return carried;
}

// The name the loader looks for: a name without an extension gets ".dll".
std::string loaded_name(const std::string& imported) {
    return imported.find('.') == std::string::npos ? imported + ".dll" : imported;
}

std::string ascii_lower_case(const std::string& text) {
    std::string lowered = text;
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lowered;
}

template <std::size_t count>
bool starts_with_any(const std::string& text, const char* const (&starts)[count]) {
    return std::any_of(std::begin(starts), std::end(starts),
                       [&](const char* start) { return text.rfind(start, 0) == 0; });
}

// An imported name as a message shows it: bytes outside printable ASCII,
// which no DLL name of a real program holds, as \xNN.
std::string shown_name(const std::string& name) {
    std::string shown;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        char escaped[sizeof "\\xFF"] = {};
        if (byte < ' ' || byte >= 0x7F) {
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(byte));
            shown += escaped;
        } else {
            shown += c;
        }
    }
    return shown;
}

// Whether the loader finds name (UTF-16, folded) for a module in
// module_folder. The top of the unpacked folder is searched for a DLL as
// the main module, whose searches the launcher extends, but not for a
// program, which Windows' loader starts with its own folder searched.
bool is_carried(const carried_files& carried, const std::u16string& name, const std::u16string& module_folder,
                const std::u16string& main_folder, module_kind main_kind) {
    for (const std::u16string* folder : {&module_folder, &main_folder}) {
        if (carried.names.count(*folder + name) != 0) {
            return true;
        }
    }
    return main_kind == module_kind::dll && carried.names.count(name) != 0;
}

// Notes the DLLs of one table of the module at index that no search finds;
// noted_here keeps a DLL that both tables name to one note.
void note_missing(const app_plan& plan, std::size_t index, const std::vector<std::string>& imported, bool at_load,
                  const carried_files& carried, std::unordered_set<std::string>& noted_here,
                  missing_dlls& missing) {
    const std::u16string module_folder = folded_name(folder_of(plan.entries[index].name));
    const std::u16string main_folder = folded_name(folder_of(plan.entries.front().name));
    for (const std::string& name : imported) {
        const std::string loaded = loaded_name(name);
        std::u16string units;
        if (is_windows_dll(loaded) ||
            (utf8_to_utf16(loaded, units) &&
             is_carried(carried, folded_name(units), module_folder, main_folder, plan.main.kind))) {
            continue;
        }
        const std::string key = ascii_lower_case(loaded);
        if (!noted_here.insert(key).second) {
            continue;
        }
        const auto known = missing.by_name.find(key);
        if (known != missing.by_name.end()) {
            ++missing.found[known->second].importers;
        } else {
            missing.by_name.emplace(key, missing.found.size());
            missing.found.push_back({loaded, index, at_load, 1});
        }
    }
}

// What the line says after the DLL: where it is carried instead, or that it
// is not carried, with what to do about a compiler's runtime.
std::string where_it_is(const fs::path& app_dir, const app_plan& plan, const carried_files& carried,
                        const std::string& loaded) {
    std::u16string units;
    const auto elsewhere =
        utf8_to_utf16(loaded, units) ? carried.by_file_name.find(folded_name(units)) : carried.by_file_name.end();
    if (elsewhere != carried.by_file_name.end()) {
        return ", which is carried only as " + path_text(entry_path(app_dir, plan.entries[elsewhere->second].name)) +
               ", where the loader does not look for it: move it beside the main module";
    }
    const std::string text = ", which is neither carried nor one of Windows' own DLLs";
    const std::string lowered = ascii_lower_case(loaded);
    return starts_with_any(lowered, gcc_runtime_starts)          ? text + gcc_runtime_hint
           : starts_with_any(lowered, visual_cpp_runtime_starts) ? text + visual_cpp_runtime_hint
                                                                  : text;
}

std::string warning_line(const fs::path& app_dir, const app_plan& plan, const carried_files& carried,
                         const missing_dll& dll) {
    const std::size_t others = dll.importers - 1;
    const std::string also = others == 0 ? ""
                                         : " (as do " + std::to_string(others) + " other file" +
                                               (others == 1 ? "" : "s") + ")";
    return describe_failure(entry_path(app_dir, plan.entries[dll.first_importer].name),
                            (dll.at_load ? "imports " : "delay-loads ") + shown_name(dll.name) + also +
                                where_it_is(app_dir, plan, carried, dll.name));
}

}  // namespace

std::vector<std::string> find_missing_dlls(const fs::path& app_dir, const app_plan& plan) {
    const carried_files carried = list_carried(plan);
    missing_dlls missing;
    for (std::size_t index = 0; index < plan.entries.size(); ++index) {
        imported_dlls imports;
        std::string ignored;  // a file that is no 64-bit image, or a damaged one, is not a module to check
        if (!read_imported_dlls(plan.entries[index].source, imports, ignored)) {
            continue;
        }
        std::unordered_set<std::string> noted_here;
        note_missing(plan, index, imports.at_load, true, carried, noted_here, missing);
        note_missing(plan, index, imports.on_demand, false, carried, noted_here, missing);
    }
    std::vector<std::string> lines;
    for (const missing_dll& dll : missing.found) {
        lines.push_back(warning_line(app_dir, plan, carried, dll));
    }
    return lines;
}
