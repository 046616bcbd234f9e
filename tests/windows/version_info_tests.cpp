// The version information of a packed executable, read back as Windows reads
// it: build strings with quotes, backslashes and letters beyond ASCII arrive
// as given, and the numeric version is the one the version string names.
#include <windows.h>

#include <gtest/gtest.h>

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

}  // namespace
