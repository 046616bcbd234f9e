// What the packer built into the executable: the build strings and the
// cache template it wrote, the content identifier, and the subsystem.
#include <cwchar>

#include "diagnostics/diagnostics.h"
#include "run_modes.h"

namespace {

// Whether the packer made this executable a command-line program: its own
// headers, as the loader mapped them, say so.
bool built_for_console(HINSTANCE image) {
    const auto* const base = reinterpret_cast<const unsigned char*>(image);
    const auto* const dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* const headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    return headers->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_CUI;
}

// The per-run folder's template in the folder that place names: place, "\"
// and per_run_folder_name. The packer keeps place far below the capacity.
const wchar_t* place_per_run_folders(const wchar_t* place) {
    static wchar_t placed[path_capacity];
    if (!copy_text(placed, path_capacity, place) || !append_char(placed, path_capacity, L'\\') ||
        !append_text(placed, path_capacity, per_run_folder_name)) {
        exit_silently();
    }
    return placed;
}

}  // namespace

launcher_build read_launcher_build(HINSTANCE image, const executable_fields& fields) {
    launcher_build build = {L"", per_run_folder_template, fields.content_identifier, built_for_console(image),
                            (fields.flags & payload_format::fields_program_flag) != 0, image};
    if (fields.strings_address == 0) {
        return build;
    }
    // The texts lie one after the other, each with its terminator.
    build_company = reinterpret_cast<const wchar_t*>(reinterpret_cast<const unsigned char*>(image) +
                                                     fields.strings_address);
    build_product = build_company + std::wcslen(build_company) + 1;
    build_version = build_product + std::wcslen(build_product) + 1;
    build.cache_template = build_version + std::wcslen(build_version) + 1;
    set_message_caption(build_product);
    if ((fields.flags & payload_format::fields_run_folders_place_flag) != 0) {
        build.per_run_template = place_per_run_folders(build.cache_template);
        build.cache_template = L"";
    }
    return build;
}
