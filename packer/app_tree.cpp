// The walk over the application directory that decides which entry records
// the payload stream holds, in which order and under which names.
#include "packer/app_tree.h"

#include <algorithm>

#include "packer/files.h"
#include "packer/names.h"
#include "packer/pe_image.h"
#include "format/format.h"

namespace fs = std::filesystem;

namespace {

struct found_item {
    std::u16string name;    // this component only
    fs::path path;          // where to read it, through any link
    fs::path real_path;     // canonical, for the loop check
    bool is_link = false;
    bool is_directory = false;
    std::uint64_t size = 0;  // of a file
};

struct walk_state {
    fs::path root;                  // canonical application directory
    std::vector<fs::path> open;     // canonical directories being walked, root first
    app_plan* plan;
};

std::string system_reason(const char* what, const std::error_code& failure) {
    return std::string(what) + ": " + failure.message();
}

// Found now rather than halfway through compressing; the size comes from
// the file that was opened, so it is the one that was found readable.
bool probe_readable(found_item& item, std::string& error) {
    owned_file in;
    return open_regular_file(item.path, final_link::follow, in, item.size, error);
}

// Classifies one directory entry of the directory whose final path is
// directory_real, following a symbolic link when it stays inside the
// application directory. An entry whose final path is not its own place in
// that directory is a link, whatever the C++ library makes of it.
bool inspect_item(const walk_state& state, const fs::path& directory_real, const fs::directory_entry& entry,
                  found_item& item, std::string& error) {
    const fs::path& path = entry.path();
    std::string reason;
    if (!file_name_units(path.filename(), item.name, reason) || !check_windows_name(item.name, reason)) {
        error = describe_failure(path, reason);
        return false;
    }
    std::error_code failure;
    const fs::file_status own = entry.symlink_status(failure);
    if (failure) {
        error = describe_failure(path, system_reason("cannot inspect", failure));
        return false;
    }
    item.path = path;
    item.real_path = final_path(path, failure);
    if (failure) {
        error = describe_failure(path, system_reason("symbolic link cannot be resolved", failure));
        return false;
    }
    item.is_link = fs::is_symlink(own) || item.real_path != directory_real / path.filename();
    if (item.is_link && !is_inside(state.root, item.real_path)) {
        error = describe_failure(path, "symbolic link points outside the application directory");
        return false;
    }
    const fs::file_status target = fs::status(path, failure);
    if (failure) {
        error = describe_failure(path, system_reason("cannot inspect", failure));
        return false;
    }
    item.is_directory = fs::is_directory(target);
    if (!item.is_directory && !fs::is_regular_file(target)) {
        error = describe_failure(path, "neither a regular file nor a directory");
        return false;
    }
    return item.is_directory || probe_readable(item, error);
}

bool by_name(const found_item& a, const found_item& b) {
    return a.name < b.name;
}

// Two names that differ only in letter case would be one file on Windows.
bool check_case_collisions(const fs::path& directory, const std::vector<found_item>& items, std::string& error) {
    // Sorted by folded name, then by name, so that the message is the same on every run.
    std::vector<std::pair<std::u16string, std::u16string>> keys;
    for (const found_item& item : items) {
        keys.emplace_back(folded_name(item.name), item.name);
    }
    std::sort(keys.begin(), keys.end());
    for (std::size_t index = 1; index < keys.size(); ++index) {
        if (keys[index - 1].first == keys[index].first) {
            error = describe_failure(directory, "names differ only in letter case: " +
                                                    utf16_to_display(keys[index - 1].second) + " and " +
                                                    utf16_to_display(keys[index].second));
            return false;
        }
    }
    return true;
}

// Windows may give a name that is no valid short name a short alias such as
// "ABCDEF~1.TXT"; a name of that shape beside it could then open the same
// file once unpacked, and which one it opens depends on the order of
// creation. A folder of short names only gets no aliases.
bool check_short_name_shapes(const std::vector<found_item>& items, std::string& error) {
    for (const found_item& shaped : items) {
        if (!has_short_name_shape(shaped.name)) {
            continue;
        }
        const auto long_name = std::find_if(items.begin(), items.end(), [&shaped](const found_item& item) {
            return &item != &shaped && !is_short_name(item.name);
        });
        if (long_name != items.end()) {
            error = describe_failure(shaped.path, "name has the shape of a short (8.3) name, which Windows may give "
                                                  "to " + utf16_to_display(long_name->name) + " beside it");
            return false;
        }
    }
    return true;
}

bool list_directory(const fs::path& directory, const fs::path& directory_real, const walk_state& state,
                    std::vector<found_item>& files, std::vector<found_item>& directories, std::string& error) {
    std::error_code failure;
    fs::directory_iterator entries(directory, failure);
    std::vector<fs::directory_entry> listed;
    for (; !failure && entries != fs::directory_iterator(); entries.increment(failure)) {
        listed.push_back(*entries);
    }
    if (failure) {
        error = describe_failure(directory, system_reason("cannot read directory", failure));
        return false;
    }
    // The file system's order varies; sorting first makes the first bad name
    // the one reported on every run.
    std::sort(listed.begin(), listed.end());
    std::vector<found_item> items;
    for (const fs::directory_entry& entry : listed) {
        found_item item;
        if (!inspect_item(state, directory_real, entry, item, error)) {
            return false;
        }
        items.push_back(item);
    }
    if (!check_case_collisions(directory, items, error) || !check_short_name_shapes(items, error)) {
        return false;
    }
    for (const found_item& item : items) {
        (item.is_directory ? directories : files).push_back(item);
    }
    std::sort(files.begin(), files.end(), by_name);
    std::sort(directories.begin(), directories.end(), by_name);
    return true;
}

bool add_entry(const found_item& file, const std::u16string& prefix, app_plan& plan, std::string& error) {
    const std::u16string name = prefix + file.name;
    if (name.size() > longest_entry_name) {
        error = describe_failure(file.path, "entry name longer than 1023 UTF-16 code units");
        return false;
    }
    plan.entries.push_back({file.is_link ? file.real_path : file.path, name, file.size});
    return true;
}

bool walk_directory(walk_state& state, const found_item& directory, const std::u16string& prefix, std::string& error);

// Adds a directory's files as entries, then walks each subdirectory.
bool add_directory_content(walk_state& state, const std::vector<found_item>& files,
                           const std::vector<found_item>& directories, const std::u16string& prefix,
                           std::string& error) {
    for (const found_item& file : files) {
        if (!add_entry(file, prefix, *state.plan, error)) {
            return false;
        }
    }
    for (const found_item& sub : directories) {
        if (!walk_directory(state, sub, prefix + sub.name + payload_format::name_separator, error)) {
            return false;
        }
    }
    return true;
}

// Walks a directory below the root; the open list keeps a link back to a
// directory being walked from making the walk endless.
bool walk_directory(walk_state& state, const found_item& directory, const std::u16string& prefix, std::string& error) {
    if (std::find(state.open.begin(), state.open.end(), directory.real_path) != state.open.end()) {
        error = describe_failure(directory.path, "symbolic link loop");
        return false;
    }
    std::vector<found_item> files;
    std::vector<found_item> directories;
    if (!list_directory(directory.path, directory.real_path, state, files, directories, error)) {
        return false;
    }
    if (files.empty() && directories.empty()) {
        state.plan->warnings.push_back(describe_failure(directory.path, "empty directory is not carried"));
    }
    state.open.push_back(directory.real_path);
    const bool walked = add_directory_content(state, files, directories, prefix, error);
    state.open.pop_back();
    return walked;
}

std::string list_names(const std::vector<const payload_entry*>& entries) {
    std::string text;
    for (const payload_entry* entry : entries) {
        text += (text.empty() ? "" : ", ") + utf16_to_display(entry->name);
    }
    return text;
}

// Whether name ends in extension (".DLL", ".EXE"), in any letter case.
bool has_extension(const std::u16string& name, const std::u16string& extension) {
    if (name.size() <= extension.size()) {
        return false;
    }
    return std::equal(extension.begin(), extension.end(), name.end() - extension.size(),
                      [](char16_t a, char16_t b) { return a == fold_letter_case(b); });
}

bool is_top_level(const payload_entry& entry) {
    return entry.name.find(payload_format::name_separator) == std::u16string::npos;
}

// The entry name that --main gives: a path relative to the application
// directory, "/" or "\" between components, "." and ".." resolved as far as
// they stay inside. Returns false for one that leaves it or names no file.
bool main_entry_name(const std::string& main_name, std::u16string& name) {
    std::string slashed = main_name;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    const fs::path normal = fs::u8path(slashed).lexically_normal();
    if (normal.empty() || normal.is_absolute() || !normal.has_filename() || normal == "." ||
        *normal.begin() == "..") {
        return false;
    }
    name.clear();
    for (const fs::path& component : normal) {
        std::u16string units;
        if (!utf8_to_utf16(component.u8string(), units)) {
            return false;
        }
        name += (name.empty() ? u"" : std::u16string(1, payload_format::name_separator)) + units;
    }
    return true;
}

// The top-level .dll and .exe files of a plan that could be its main
// module.
struct main_module_candidates {
    std::vector<const payload_entry*> dlls;      // every top-level .dll
    std::vector<const payload_entry*> accepted;  // those that check_main_module accepts as a DLL
    std::vector<const payload_entry*> exes;      // every top-level .exe
    std::vector<const payload_entry*> programs;  // those that check_main_module accepts as a program
    main_module_facts program;                   // what the last program accepted is
    std::string mangled;                         // the first DLL's message that only extern "C" is missing
};

main_module_candidates find_candidates(const app_plan& plan) {
    main_module_candidates found;
    for (const payload_entry& entry : plan.entries) {
        const bool dll = has_extension(entry.name, u".DLL");
        if (!is_top_level(entry) || (!dll && !has_extension(entry.name, u".EXE"))) {
            continue;
        }
        std::string refusal;  // a file that is no main module is simply not a candidate
        module_fault fault = module_fault::other;
        main_module_facts facts;
        (dll ? found.dlls : found.exes).push_back(&entry);
        // The name says which kind is looked for; the headers must agree.
        const module_kind wanted = dll ? module_kind::dll : module_kind::program;
        const bool accepted = check_main_module(entry.source, facts, refusal, fault) && facts.kind == wanted;
        if (accepted && dll) {
            found.accepted.push_back(&entry);
        } else if (accepted) {
            found.programs.push_back(&entry);
            found.program = facts;
        } else if (fault == module_fault::mangled_entry && dll && found.mangled.empty()) {
            found.mangled = refusal;
        }
    }
    return found;
}

std::size_t index_of(const app_plan& plan, const payload_entry* entry) {
    return static_cast<std::size_t>(entry - plan.entries.data());
}

// Finds the entry that --main names, anywhere in the tree. A DLL named
// there that lacks run_code is most likely a library of the application;
// the message then names the top-level DLLs that do export it.
bool find_named_main_module(const fs::path& app_dir, const std::string& main_name, app_plan& plan,
                            std::size_t& chosen, std::string& error) {
    const fs::path wanted_path = app_dir / fs::u8path(main_name);
    std::u16string wanted;
    if (!main_entry_name(main_name, wanted)) {
        error = describe_failure(wanted_path, "main module must be named by its path inside the application directory");
        return false;
    }
    // Matched as Windows opens a file: in any letter case.
    const std::u16string wanted_folded = folded_name(wanted);
    for (chosen = 0; chosen < plan.entries.size() && folded_name(plan.entries[chosen].name) != wanted_folded;
         ++chosen) {
    }
    if (chosen == plan.entries.size()) {
        error = describe_failure(wanted_path, "main module missing");
        return false;
    }
    module_fault fault = module_fault::other;
    if (check_main_module(plan.entries[chosen].source, plan.main, error, fault)) {
        return true;
    }
    const std::vector<const payload_entry*> exporting =
        fault == module_fault::missing_entry ? find_candidates(plan).accepted : std::vector<const payload_entry*>();
    if (!exporting.empty()) {
        error += "; run_code is exported by " + list_names(exporting);
    }
    return false;
}

// Why no main module was found among the top-level files: no DLL exports
// run_code, and no program or several.
std::string missing_main_module(const main_module_candidates& found) {
    if (found.programs.size() > 1) {
        return "no top-level DLL exports run_code, and several top-level .exe files are 64-bit programs (" +
               list_names(found.programs) + "); name the main module with --main";
    }
    const std::string no_dll = found.dlls.empty() ? "main module missing: no top-level .dll"
                                                  : "main module missing: no top-level .dll exports run_code as a "
                                                    "64-bit DLL (" + list_names(found.dlls) + ")";
    return found.exes.empty() ? no_dll
                              : no_dll + ", and no top-level .exe is a 64-bit program (" + list_names(found.exes) +
                                    ")";
}

// Finds the single top-level DLL that passes check_main_module or, when no
// DLL does, the single top-level program.
bool find_only_main_module(const fs::path& app_dir, app_plan& plan, std::size_t& chosen, std::string& error) {
    const main_module_candidates found = find_candidates(plan);
    if (found.accepted.size() == 1) {
        chosen = index_of(plan, found.accepted.front());
        plan.main = {};
        return true;
    }
    if (found.accepted.size() > 1) {
        error = describe_failure(app_dir, "several top-level DLLs export run_code (" + list_names(found.accepted) +
                                              "); name one with --main");
        return false;
    }
    // The DLL meant as the main module, most likely, with what to change in
    // it: it goes before any program, which may be a helper of that DLL.
    if (!found.mangled.empty()) {
        error = found.mangled;
        return false;
    }
    if (found.programs.size() == 1) {
        chosen = index_of(plan, found.programs.front());
        plan.main = found.program;
        return true;
    }
    error = describe_failure(app_dir, missing_main_module(found));
    return false;
}

// Moves the main module, by name or as the single top-level DLL or program
// that passes check_main_module, to the front of the walk order, and notes
// what it is.
bool put_main_module_first(const fs::path& app_dir, const std::string& main_name, app_plan& plan,
                           std::string& error) {
    std::size_t chosen = 0;
    const bool found = main_name.empty() ? find_only_main_module(app_dir, plan, chosen, error)
                                         : find_named_main_module(app_dir, main_name, plan, chosen, error);
    if (!found) {
        return false;
    }
    const auto first = plan.entries.begin();
    std::rotate(first, first + static_cast<std::ptrdiff_t>(chosen), first + static_cast<std::ptrdiff_t>(chosen) + 1);
    return true;
}

}  // namespace

bool plan_app(const fs::path& app_dir, const std::string& main_name, app_plan& plan, std::string& error) {
    plan = app_plan{};
    std::error_code failure;
    walk_state state{final_path(app_dir, failure), {}, &plan};
    if (failure) {
        error = describe_failure(app_dir, system_reason("application directory missing", failure));
        return false;
    }
    if (!fs::is_directory(state.root, failure)) {
        error = describe_failure(app_dir, "application directory is not a directory");
        return false;
    }
    state.open.push_back(state.root);
    std::vector<found_item> files;
    std::vector<found_item> directories;
    return list_directory(app_dir, state.root, state, files, directories, error) &&
           add_directory_content(state, files, directories, u"", error) &&
           put_main_module_first(app_dir, main_name, plan, error);
}

fs::path entry_path(const fs::path& app_dir, const std::u16string& name) {
    fs::path path = app_dir;
    for (std::size_t start = 0; start <= name.size();) {
        const std::size_t end = std::min(name.find(payload_format::name_separator, start), name.size());
        path /= fs::u8path(utf16_to_display(name.substr(start, end - start)));
        start = end + 1;
    }
    return path;
}

bool check_cache_record_name(const fs::path& app_dir, const app_plan& plan, std::string& error) {
    const std::u16string record = folded_name(payload_format::cache_record_name);
    for (const payload_entry& entry : plan.entries) {
        const std::u16string top = entry.name.substr(0, entry.name.find(payload_format::name_separator));
        if (folded_name(top) == record) {
            error = describe_failure(app_dir / fs::u8path(utf16_to_display(top)),
                                     "this name is kept for the cache record of --cache");
            return false;
        }
    }
    return true;
}
