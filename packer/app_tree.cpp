// The walk over the application directory that decides which entry records
// the payload stream holds, in which order and under which names.
#include "packer/app_tree.h"

#include <algorithm>

#include "packer/files.h"
#include "packer/names.h"
#include "packer/pe_image.h"
#include "payload/format.h"

namespace fs = std::filesystem;

namespace {

struct found_item {
    std::u16string name;    // this component only
    fs::path path;          // where to read it, through any link
    fs::path real_path;     // canonical, for the loop check
    bool is_directory;
};

struct walk_state {
    fs::path root;                  // canonical application directory
    std::vector<fs::path> open;     // canonical directories being walked, root first
    app_plan* plan;
};

bool is_inside(const fs::path& root, const fs::path& candidate) {
    return std::mismatch(root.begin(), root.end(), candidate.begin(), candidate.end()).first == root.end();
}

std::string system_reason(const char* what, const std::error_code& failure) {
    return std::string(what) + ": " + failure.message();
}

// Found now rather than halfway through compressing.
bool probe_readable(const fs::path& file, std::string& error) {
    owned_file in;
    return open_for_reading(file, in, error);
}

// Classifies one directory entry, following a symbolic link when it stays
// inside the application directory.
bool inspect_item(const walk_state& state, const fs::directory_entry& entry, found_item& item, std::string& error) {
    const fs::path& path = entry.path();
    std::string reason;
    if (!utf8_to_utf16(path.filename().u8string(), item.name)) {
        error = describe_failure(path, "name is not valid UTF-8");
        return false;
    }
    if (!check_windows_name(item.name, reason)) {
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
    item.real_path = fs::canonical(path, failure);
    if (failure) {
        error = describe_failure(path, system_reason("symbolic link cannot be resolved", failure));
        return false;
    }
    if (fs::is_symlink(own) && !is_inside(state.root, item.real_path)) {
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
    return item.is_directory || probe_readable(path, error);
}

bool by_name(const found_item& a, const found_item& b) {
    return a.name < b.name;
}

std::u16string folded(const std::u16string& name) {
    std::u16string result = name;
    std::transform(result.begin(), result.end(), result.begin(), fold_letter_case);
    return result;
}

// Two names that differ only in letter case would be one file on Windows.
bool check_case_collisions(const fs::path& directory, const std::vector<found_item>& items, std::string& error) {
    // Sorted by folded name, then by name, so that the message is the same on every run.
    std::vector<std::pair<std::u16string, std::u16string>> keys;
    for (const found_item& item : items) {
        keys.emplace_back(folded(item.name), item.name);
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

bool list_directory(const fs::path& directory, const walk_state& state, std::vector<found_item>& files,
                    std::vector<found_item>& directories, std::string& error) {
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
        if (!inspect_item(state, entry, item, error)) {
            return false;
        }
        items.push_back(item);
    }
    if (!check_case_collisions(directory, items, error)) {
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
    std::error_code failure;
    const std::uintmax_t size = fs::file_size(file.path, failure);
    if (failure) {
        error = describe_failure(file.path, system_reason("cannot read", failure));
        return false;
    }
    plan.entries.push_back({file.path, name, size});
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
    if (!list_directory(directory.path, state, files, directories, error)) {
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

std::string list_names(const std::vector<const found_item*>& items) {
    std::string text;
    for (const found_item* item : items) {
        text += (text.empty() ? "" : ", ") + utf16_to_display(item->name);
    }
    return text;
}

bool has_dll_extension(const std::u16string& name) {
    static const std::u16string extension = u".DLL";
    if (name.size() <= extension.size()) {
        return false;
    }
    return std::equal(extension.begin(), extension.end(), name.end() - extension.size(),
                      [](char16_t a, char16_t b) { return a == fold_letter_case(b); });
}

// Picks the main module among the top-level files, by name or as the single
// DLL that passes check_main_module.
bool choose_main_module(const fs::path& app_dir, const std::string& main_name, const std::vector<found_item>& files,
                        std::size_t& chosen, std::string& error) {
    if (!main_name.empty()) {
        std::u16string wanted;
        const fs::path wanted_path = app_dir / fs::u8path(main_name);
        if (!utf8_to_utf16(main_name, wanted) ||
            wanted.find_first_of(u"/\\") != std::u16string::npos) {
            error = describe_failure(wanted_path, "main module must be named by a top-level file name");
            return false;
        }
        for (chosen = 0; chosen < files.size() && files[chosen].name != wanted; ++chosen) {
        }
        if (chosen == files.size()) {
            error = describe_failure(wanted_path, "main module missing");
            return false;
        }
        return check_main_module(files[chosen].path, error);
    }
    std::vector<const found_item*> dlls;
    std::vector<const found_item*> accepted;
    for (std::size_t index = 0; index < files.size(); ++index) {
        std::string ignored;  // a DLL that is no main module is simply not a candidate
        if (has_dll_extension(files[index].name)) {
            dlls.push_back(&files[index]);
            if (check_main_module(files[index].path, ignored)) {
                accepted.push_back(&files[index]);
                chosen = index;
            }
        }
    }
    if (accepted.size() == 1) {
        return true;
    }
    if (accepted.empty()) {
        error = describe_failure(app_dir, dlls.empty() ? "main module missing: no top-level .dll"
                                                       : "main module missing: no top-level .dll exports run_code "
                                                         "as a 64-bit DLL (" + list_names(dlls) + ")");
    } else {
        error = describe_failure(app_dir, "several top-level DLLs export run_code (" + list_names(accepted) +
                                              "); name one with --main");
    }
    return false;
}

}  // namespace

bool plan_app(const fs::path& app_dir, const std::string& main_name, app_plan& plan, std::string& error) {
    plan = app_plan{};
    std::error_code failure;
    walk_state state{fs::canonical(app_dir, failure), {}, &plan};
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
    std::size_t main_index = 0;
    if (!list_directory(app_dir, state, files, directories, error) ||
        !choose_main_module(app_dir, main_name, files, main_index, error) ||
        !add_entry(files[main_index], u"", plan, error)) {
        return false;
    }
    files.erase(files.begin() + static_cast<std::ptrdiff_t>(main_index));
    return add_directory_content(state, files, directories, u"", error);
}
