// What a packed executable holds besides the launcher, read back as Windows
// reads it: the version information (build strings with quotes, backslashes
// and letters beyond ASCII arrive as given, and the numeric version is the
// one the version string names, the translation is language neutral and
// Unicode), every size of the icon, the manifest, and the PE checksum; and
// for a program as the main module, the program's own version information
// and icon.
#include <windows.h>
#include <imagehlp.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_paths.h"
#include "version_strings.h"

namespace {

const std::wstring versioned_exe = std::wstring(fixture_directory) + L"\\versioned.exe";
const std::wstring program_exe = std::wstring(fixture_directory) + L"\\program_identity.exe";

std::vector<unsigned char> version_block(const std::wstring& exe = versioned_exe) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
    std::vector<unsigned char> block(size);
    if (size == 0 || !GetFileVersionInfoW(exe.c_str(), 0, size, block.data())) {
        ADD_FAILURE() << "no version information: " << GetLastError();
        block.clear();
    }
    return block;
}

// The value of a string of the language neutral, Unicode table; "(absent)"
// when there is none.
std::wstring version_string(std::vector<unsigned char>& block, const wchar_t* name) {
    void* value = nullptr;
    UINT length = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\000004B0\\") + name;
    if (block.empty() || !VerQueryValueW(block.data(), path.c_str(), &value, &length) || value == nullptr) {
        return L"(absent)";
    }
    return static_cast<const wchar_t*>(value);
}

std::string utf8(const std::wstring& text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string converted(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, converted.data(), size, nullptr, nullptr);
    return converted;
}

// What a pack names with its options, and what the program as the main
// module holds, arrive as given.
TEST(version_information, build_strings_arrive_as_given) {
    const struct {
        const std::wstring& exe;
        std::vector<std::pair<const wchar_t*, const wchar_t*>> strings;
    } cases[] = {
        {versioned_exe,
         {{L"CompanyName", versioned_company},
          {L"ProductName", versioned_product},
          {L"FileDescription", versioned_description},
          {L"FileVersion", versioned_version},
          {L"ProductVersion", versioned_version},
          {L"LegalCopyright", versioned_copyright},
          {L"OriginalFilename", versioned_original_filename}}},
        {program_exe,
         {{L"CompanyName", program_company},
          {L"ProductName", program_product},
          {L"FileDescription", program_description},
          {L"FileVersion", program_file_version},
          {L"ProductVersion", program_product_version},
          {L"LegalCopyright", program_copyright},
          {L"OriginalFilename", program_original_filename}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(utf8(c.exe));
        std::vector<unsigned char> block = version_block(c.exe);
        for (const auto& [name, expected] : c.strings) {
            SCOPED_TRACE(utf8(name));
            EXPECT_EQ(utf8(version_string(block, name)), utf8(expected));
        }
    }
}

// The numeric versions: the one the version string names, or the
// program's own file and product versions.
TEST(version_information, the_numeric_version_is_the_one_the_string_names_or_the_programs) {
    const struct {
        const std::wstring& exe;
        DWORD file_high, file_low, product_high, product_low;
    } cases[] = {
        {versioned_exe, (7u << 16) | 8u, (9u << 16) | 10u, (7u << 16) | 8u, (9u << 16) | 10u},  // 7.8.9.10
        {program_exe, (4u << 16) | 3u, (2u << 16) | 1u, (4u << 16) | 3u, 0u},                   // 4.3.2.1, 4.3.0.0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(utf8(c.exe));
        std::vector<unsigned char> block = version_block(c.exe);
        ASSERT_FALSE(block.empty());
        void* value = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", &value, &length));
        ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
        const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
        EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
        EXPECT_EQ(fixed->dwFileVersionMS, c.file_high);
        EXPECT_EQ(fixed->dwFileVersionLS, c.file_low);
        EXPECT_EQ(fixed->dwProductVersionMS, c.product_high);
        EXPECT_EQ(fixed->dwProductVersionLS, c.product_low);
    }
}

TEST(version_information, the_translation_is_language_neutral_unicode) {
    std::vector<unsigned char> block = version_block();
    ASSERT_FALSE(block.empty());
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length));
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(static_cast<const WORD*>(value)[0], 0);
    EXPECT_EQ(static_cast<const WORD*>(value)[1], 0x04B0);
}

// The executable's resources, loaded as Windows loads those of a file that
// it does not run.
struct resource_module {
    explicit resource_module(const std::wstring& exe = versioned_exe)
        : module(LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
    resource_module(const resource_module&) = delete;
    resource_module& operator=(const resource_module&) = delete;
    HMODULE module;
    ~resource_module() {
        if (module != nullptr) {
            FreeLibrary(module);
        }
    }
};

// Every size of the icon group that the executable shows: the launcher's
// default, or the program's own, which the build compiled from the same
// drawing.
TEST(executable_resources, every_icon_size_loads_at_its_size) {
    for (const std::wstring& exe : {versioned_exe, program_exe}) {
        SCOPED_TRACE(utf8(exe));
        const resource_module resources(exe);
        ASSERT_NE(resources.module, nullptr) << GetLastError();
        EXPECT_NE(FindResourceW(resources.module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14)), nullptr)
            << "no icon group";
        for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
            SCOPED_TRACE(size);
            const HANDLE icon = LoadImageW(resources.module, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0);
            ASSERT_NE(icon, nullptr) << GetLastError();
            ICONINFO info = {};
            ASSERT_TRUE(GetIconInfo(static_cast<HICON>(icon), &info));
            BITMAP colour = {};
            EXPECT_NE(GetObjectW(info.hbmColor, sizeof colour, &colour), 0);
            EXPECT_EQ(colour.bmWidth, size);
            EXPECT_EQ(colour.bmHeight, size);
            DeleteObject(info.hbmColor);
            DeleteObject(info.hbmMask);
            DestroyIcon(static_cast<HICON>(icon));
        }
    }
}

std::string file_bytes(const wchar_t* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(executable_resources, the_manifest_is_the_launchers) {
    const resource_module resources;
    ASSERT_NE(resources.module, nullptr) << GetLastError();
    const HRSRC found = FindResourceW(resources.module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(found, nullptr) << GetLastError();
    const HGLOBAL loaded = LoadResource(resources.module, found);
    ASSERT_NE(loaded, nullptr);
    const char* const bytes = static_cast<const char*>(LockResource(loaded));
    EXPECT_EQ(std::string(bytes, SizeofResource(resources.module, found)), file_bytes(launcher_manifest));
}

TEST(executable_checksum, is_the_one_windows_computes) {
    for (const std::wstring& name : {versioned_exe, program_exe, std::wstring(fixture_directory) + L"\\probe.exe"}) {
        SCOPED_TRACE(utf8(name));
        DWORD in_header = 0;
        DWORD computed = 0;
        ASSERT_EQ(MapFileAndCheckSumW(name.c_str(), &in_header, &computed), CHECKSUM_SUCCESS);
        EXPECT_NE(in_header, 0u);
        EXPECT_EQ(in_header, computed);
    }
}

}  // namespace
