// What a main module that failed to load lacks: the imports of the main
// module and of the application's DLLs it needs, followed depth first, each
// DLL looked for where the loader looks (the main module's folder, the
// application's folder, the system folder), until one is nowhere or lacks a
// function that is imported from it by name.
//
// Only a failed load comes here, so the cost does not matter. The images
// are mapped as resources, which runs none of their code and loads none of
// their imports, and every address read from them is checked against the
// image's size: a damaged DLL yields no answer rather than a wrong read.
#include <windows.h>

#include <cstring>
#include <cwchar>

#include "diagnostics/diagnostics.h"
#include "launcher.h"

namespace {

// The application's DLLs followed at most: more than any application has
// in one chain of imports, and the walk's depth.
constexpr std::size_t followed_capacity = 64;
// A DLL name as an import table holds it, and a function's.
constexpr std::size_t import_name_capacity = 256;
// The headers of a mapped image lie in its first page.
constexpr std::size_t header_page = 4096;
// The folders the loader looks in: the main module's, the application's,
// the system's; the first two are the application's.
constexpr std::size_t searched_folders = 3;
constexpr std::size_t application_folders = 2;

struct image_view {
    HMODULE module;
    const unsigned char* base;
    DWORD size;
};

// The image at path mapped for reading, with its size; false when it
// cannot be mapped or is no 64-bit image.
bool map_image(const wchar_t* path, image_view& image) {
    image.module = LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE);
    if (image.module == nullptr) {
        return false;
    }
    // The handle of a module mapped as a resource carries flags in its low
    // bits.
    constexpr std::uintptr_t handle_flags = 3;
    image.base = reinterpret_cast<const unsigned char*>(reinterpret_cast<std::uintptr_t>(image.module) & ~handle_flags);
    // The system mapped the image by these headers, which lie in its first
    // page.
    const auto* const dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.base);
    if (dos->e_magic == IMAGE_DOS_SIGNATURE && dos->e_lfanew > 0 &&
        dos->e_lfanew <= static_cast<LONG>(header_page - sizeof(IMAGE_NT_HEADERS64))) {
        const auto* const headers = reinterpret_cast<const IMAGE_NT_HEADERS64*>(image.base + dos->e_lfanew);
        image.size = headers->OptionalHeader.SizeOfImage;
        if (headers->Signature == IMAGE_NT_SIGNATURE && headers->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
            return true;
        }
    }
    // Only read; a failed release leaves a mapping to a run that ends now.
    FreeLibrary(image.module);
    return false;
}

void unmap_image(const image_view& image) {
    // As above.
    FreeLibrary(image.module);
}

// The image's data directory of that index, as an address range inside it;
// false when it has none or it does not lie inside.
bool find_directory(const image_view& image, int index, DWORD& start, DWORD& size) {
    const auto* const dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.base);
    const auto* const headers = reinterpret_cast<const IMAGE_NT_HEADERS64*>(image.base + dos->e_lfanew);
    if (headers->OptionalHeader.NumberOfRvaAndSizes <= static_cast<DWORD>(index)) {
        return false;
    }
    start = headers->OptionalHeader.DataDirectory[index].VirtualAddress;
    size = headers->OptionalHeader.DataDirectory[index].Size;
    return start != 0 && start < image.size && size <= image.size - start;
}

// The object of count bytes at address in the image, or null when it does
// not lie inside.
const void* at(const image_view& image, std::uint64_t address, std::size_t count) {
    return address < image.size && count <= image.size - address ? image.base + address : nullptr;
}

// The text at address in the image, ended inside it and shorter than
// capacity; null otherwise.
const char* text_at(const image_view& image, std::uint64_t address, std::size_t capacity) {
    const auto* const text = static_cast<const char*>(at(image, address, 1));
    if (text == nullptr) {
        return nullptr;
    }
    const std::size_t room = image.size - static_cast<std::size_t>(address);
    const std::size_t limit = room < capacity ? room : capacity;
    return strnlen(text, limit) < limit ? text : nullptr;
}

// Whether the image exports a function of that name.
bool exports_name(const image_view& image, const char* name) {
    DWORD start = 0;
    DWORD size = 0;
    const auto* const directory =
        find_directory(image, IMAGE_DIRECTORY_ENTRY_EXPORT, start, size)
            ? static_cast<const IMAGE_EXPORT_DIRECTORY*>(at(image, start, sizeof(IMAGE_EXPORT_DIRECTORY)))
            : nullptr;
    if (directory == nullptr) {
        return false;
    }
    const auto* const names =
        static_cast<const DWORD*>(at(image, directory->AddressOfNames, directory->NumberOfNames * sizeof(DWORD)));
    for (DWORD index = 0; names != nullptr && index < directory->NumberOfNames; ++index) {
        const char* const exported = text_at(image, names[index], import_name_capacity);
        if (exported != nullptr && std::strcmp(exported, name) == 0) {
            return true;
        }
    }
    return false;
}

// Where the walk looks, and what it has seen.
struct import_walk {
    const wchar_t* folders[searched_folders];
    const wchar_t* application_folder;
    bool functions;  // also whether each function imported by name is exported
    wchar_t followed[followed_capacity][import_name_capacity];
    std::size_t followed_count;
    char* line;
    std::size_t line_capacity;
};

bool is_api_set(const char* name) {
    return _strnicmp(name, "api-ms-", 7) == 0 || _strnicmp(name, "ext-ms-", 7) == 0;
}

// Writes the line of format, which names the DLL, then the function when
// there is one, then the importing module at path: below the application's
// folder where it lies there, by its name otherwise, in UTF-8.
void write_line(import_walk& walk, const char* format, const char* dll, const char* function, const wchar_t* path) {
    const std::size_t folder_length = std::wcslen(walk.application_folder);
    const wchar_t* below = std::wcsrchr(path, L'\\');
    below = below == nullptr ? path : below + 1;
    if (_wcsnicmp(path, walk.application_folder, folder_length) == 0 && path[folder_length] == L'\\') {
        below = path + folder_length + 1;
    }
    char importer[3 * path_capacity];
    if (WideCharToMultiByte(CP_UTF8, 0, below, -1, importer, sizeof(importer), nullptr, nullptr) == 0) {
        importer[0] = '\0';
    }
    if (function == nullptr) {
        const char* const values[] = {dll, importer};
        fill_message_line(walk.line, walk.line_capacity, format, values, 2);
    } else {
        const char* const values[] = {dll, function, importer};
        fill_message_line(walk.line, walk.line_capacity, format, values, 3);
    }
}

// Finds the DLL where the loader looks, into path; false when it is in
// none of the folders. application tells whether it is the application's.
bool locate_dll(const import_walk& walk, const wchar_t* name, wchar_t (&path)[path_capacity], bool& application) {
    for (std::size_t index = 0; index < searched_folders; ++index) {
        if (copy_text(path, path_capacity, walk.folders[index]) && append_char(path, path_capacity, L'\\') &&
            append_text(path, path_capacity, name)) {
            const DWORD attributes = GetFileAttributesW(path);
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                application = index < application_folders;
                return true;
            }
        }
    }
    return false;
}

// Whether the application's DLL of that name was followed already; notes
// it otherwise, as long as there is room.
bool followed_before(import_walk& walk, const wchar_t* name) {
    for (std::size_t index = 0; index < walk.followed_count; ++index) {
        if (_wcsicmp(walk.followed[index], name) == 0) {
            return true;
        }
    }
    if (walk.followed_count == followed_capacity) {
        return true;
    }
    return !copy_text(walk.followed[walk.followed_count++], import_name_capacity, name);
}

bool walk_imports(import_walk& walk, const wchar_t* module_path);

// The first function imported by name through the descriptor's lookup table
// that the DLL at dll_path does not export; null when there is none.
const char* first_function_missing(const image_view& image, const IMAGE_IMPORT_DESCRIPTOR& descriptor,
                                   const wchar_t* dll_path) {
    image_view dll{};
    if (!map_image(dll_path, dll)) {
        return nullptr;
    }
    const char* missing = nullptr;
    const DWORD table = descriptor.OriginalFirstThunk != 0 ? descriptor.OriginalFirstThunk : descriptor.FirstThunk;
    for (std::uint64_t entry = table; missing == nullptr; entry += sizeof(ULONGLONG)) {
        const auto* const thunk = static_cast<const ULONGLONG*>(at(image, entry, sizeof(ULONGLONG)));
        if (thunk == nullptr || *thunk == 0) {
            break;
        }
        if ((*thunk & IMAGE_ORDINAL_FLAG64) != 0) {
            continue;
        }
        // The hint's two bytes come before the name.
        const char* const name = text_at(image, *thunk + sizeof(WORD), import_name_capacity);
        if (name != nullptr && !exports_name(dll, name)) {
            missing = name;
        }
    }
    unmap_image(dll);
    return missing;
}

// Checks one imported DLL of the module at module_path, and follows it when
// it is the application's. True once the line is written.
bool check_import(import_walk& walk, const image_view& image, const IMAGE_IMPORT_DESCRIPTOR& descriptor,
                  const wchar_t* module_path) {
    const char* const name = text_at(image, descriptor.Name, import_name_capacity);
    wchar_t wide_name[import_name_capacity];
    if (name == nullptr || is_api_set(name) ||
        MultiByteToWideChar(CP_ACP, 0, name, -1, wide_name, import_name_capacity) == 0) {
        return false;
    }
    wchar_t dll_path[path_capacity];
    bool application = false;
    if (!locate_dll(walk, wide_name, dll_path, application)) {
        write_line(walk, message_dll_missing, name, nullptr, module_path);
        return true;
    }
    const char* const function = walk.functions ? first_function_missing(image, descriptor, dll_path) : nullptr;
    if (function != nullptr) {
        write_line(walk, message_function_missing, name, function, module_path);
        return true;
    }
    return application && !followed_before(walk, wide_name) && walk_imports(walk, dll_path);
}

// Walks the imports of the module at module_path in table order, each
// followed before the next; true once the line is written.
bool walk_imports(import_walk& walk, const wchar_t* module_path) {
    image_view image{};
    if (!map_image(module_path, image)) {
        return false;
    }
    DWORD start = 0;
    DWORD size = 0;
    bool found = false;
    if (find_directory(image, IMAGE_DIRECTORY_ENTRY_IMPORT, start, size)) {
        for (std::uint64_t entry = start; !found; entry += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
            const auto* const descriptor =
                static_cast<const IMAGE_IMPORT_DESCRIPTOR*>(at(image, entry, sizeof(IMAGE_IMPORT_DESCRIPTOR)));
            if (descriptor == nullptr || descriptor->Name == 0) {
                break;
            }
            found = check_import(walk, image, *descriptor, module_path);
        }
    }
    unmap_image(image);
    return found;
}

// The folder that holds path, into folder; false when it does not fit.
bool folder_of(const wchar_t* path, wchar_t (&folder)[path_capacity]) {
    if (!copy_text(folder, path_capacity, path)) {
        return false;
    }
    wchar_t* const separator = std::wcsrchr(folder, L'\\');
    if (separator != nullptr) {
        *separator = L'\0';
    }
    return true;
}

import_walk walk_state;

}  // namespace

bool describe_missing_import(const wchar_t* main_module_path, const wchar_t* folder, bool functions, char* line,
                             std::size_t capacity) {
    wchar_t module_folder[path_capacity];
    wchar_t system_folder[path_capacity];
    const UINT length = GetSystemDirectoryW(system_folder, path_capacity);
    if (!folder_of(main_module_path, module_folder) || length == 0 || length >= path_capacity) {
        return false;
    }
    walk_state.folders[0] = module_folder;
    walk_state.folders[1] = folder;
    walk_state.folders[2] = system_folder;
    walk_state.application_folder = folder;
    walk_state.functions = functions;
    walk_state.followed_count = 0;
    walk_state.line = line;
    walk_state.line_capacity = capacity;
    return walk_imports(walk_state, main_module_path);
}
