// What a packed executable holds besides the launcher, read back as Windows
// reads it: the version information (build strings with quotes, backslashes
// and letters beyond ASCII arrive as given, and the numeric version is the
// one the version string names, the translation is language neutral and
// Unicode), every size of the icon, the manifest, and the PE checksum.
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

std::vector<unsigned char> version_block() {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(versioned_exe.c_str(), &ignored);
    std::vector<unsigned char> block(size);
    if (size == 0 || !GetFileVersionInfoW(versioned_exe.c_str(), 0, size, block.data())) {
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

TEST(version_information, build_strings_arrive_as_given) {
    std::vector<unsigned char> block = version_block();
    const std::pair<const wchar_t*, const wchar_t*> strings[] = {
        {L"CompanyName", versioned_company},  {L"ProductName", versioned_product},
        {L"FileDescription", versioned_product}, {L"FileVersion", versioned_version},
        {L"ProductVersion", versioned_version},
    };
    for (const auto& [name, expected] : strings) {
        SCOPED_TRACE(utf8(name));
        EXPECT_EQ(utf8(version_string(block, name)), utf8(expected));
    }
}

TEST(version_information, the_numeric_version_is_the_one_the_string_names) {
    std::vector<unsigned char> block = version_block();
    ASSERT_FALSE(block.empty());
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", &value, &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // 7.8.9.10
    EXPECT_EQ(fixed->dwFileVersionMS, (7u << 16) | 8u);
    EXPECT_EQ(fixed->dwFileVersionLS, (9u << 16) | 10u);
    EXPECT_EQ(fixed->dwProductVersionMS, (7u << 16) | 8u);
    EXPECT_EQ(fixed->dwProductVersionLS, (9u << 16) | 10u);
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
    HMODULE module = LoadLibraryExW(versioned_exe.c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ~resource_module() {
        if (module != nullptr) {
            FreeLibrary(module);
        }
    }
};

TEST(executable_resources, every_icon_size_loads_at_its_size) {
    const resource_module resources;
    ASSERT_NE(resources.module, nullptr) << GetLastError();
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
    for (const std::wstring& name : {versioned_exe, std::wstring(fixture_directory) + L"\\probe.exe"}) {
        SCOPED_TRACE(utf8(name));
        DWORD in_header = 0;
        DWORD computed = 0;
        ASSERT_EQ(MapFileAndCheckSumW(name.c_str(), &in_header, &computed), CHECKSUM_SUCCESS);
        EXPECT_NE(in_header, 0u);
        EXPECT_EQ(in_header, computed);
    }
}

}  // namespace
