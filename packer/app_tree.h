// The application tree: which files of an application directory become entry
// records, in which order and under which names.
//
// plan_app returns false on failure and leaves one line in error: the file
// concerned, a colon and the reason ("app/CON.txt: reserved device name").
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "packer/pe_image.h"

struct payload_entry {
    // The file to read the content from: for a symbolic link, the file it
    // resolved to when the tree was walked, so that the link is not followed
    // again when it might lead elsewhere.
    std::filesystem::path source;
    std::u16string name;           // entry name, "\" between components
    std::uint64_t size;
};

struct app_plan {
    std::vector<payload_entry> entries;  // main module first, then the walk order
    main_module_facts main;              // what the main module is
    std::vector<std::string> warnings;   // one line each, in the same form as errors
};

// Walks app_dir and lists its files as entry records: the main module first,
// then a pre-order walk in which each directory's files come before its
// subdirectories, both in ascending order of their UTF-16 names. main_name
// names the main module by its path relative to app_dir ("app.dll",
// "bin/app.dll"; "/" or "\" between components; letter case as Windows
// matches it, see fold_letter_case), a DLL or a program as its headers say;
// empty means the single top-level .dll that check_main_module accepts as a
// DLL or, when there is none, the single top-level .exe that it accepts as a
// program. Symbolic links that resolve
// inside app_dir are followed; any other link, a link loop, a name Windows
// cannot hold, two names in one directory that differ only in letter case, an
// entry name longer than 1023 code units and an unreadable file or directory
// are refused. Empty directories cannot be carried and become warnings.
bool plan_app(const std::filesystem::path& app_dir, const std::string& main_name, app_plan& plan,
              std::string& error);

// The file of the application directory that an entry name stands for, as
// messages name it: app_dir and the name's components joined by the host's
// separator; with an empty app_dir, the name as a relative path.
std::filesystem::path entry_path(const std::filesystem::path& app_dir, const std::u16string& name);

// Refuses, for an executable in cache mode, a file or folder at the top of
// the plan whose name is that of the cache record
// (payload_format::cache_record_name) in any letter case, since the
// launcher writes the record there. Returns false with one line in error,
// "app/.onefile-complete: this name is kept for the cache record of --cache".
bool check_cache_record_name(const std::filesystem::path& app_dir, const app_plan& plan, std::string& error);
