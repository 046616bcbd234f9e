#include "support/folder_security.h"

#include <gtest/gtest.h>
#include <sddl.h>

namespace {

std::string sid_text(PSID sid) {
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) {
        return "?";
    }
    std::string narrow;
    for (const wchar_t* unit = text; *unit != L'\0'; ++unit) {
        narrow += static_cast<char>(*unit);
    }
    LocalFree(text);
    return narrow;
}

// The descriptor of path with the parts asked for; empty when it cannot be
// read.
std::vector<unsigned char> descriptor_of(const std::wstring& path, SECURITY_INFORMATION parts) {
    DWORD needed = 0;
    GetFileSecurityW(path.c_str(), parts, nullptr, 0, &needed);
    std::vector<unsigned char> bytes(needed);
    if (needed == 0 || !GetFileSecurityW(path.c_str(), parts, bytes.data(), needed, &needed)) {
        return {};
    }
    return bytes;
}

}  // namespace

bool operator==(const access_entry& left, const access_entry& right) {
    return left.type == right.type && left.flags == right.flags && left.mask == right.mask && left.sid == right.sid;
}

std::ostream& operator<<(std::ostream& out, const access_entry& entry) {
    return out << "{type " << int{entry.type} << ", flags 0x" << std::hex << int{entry.flags} << ", mask 0x"
               << entry.mask << std::dec << ", " << entry.sid << "}";
}

object_security security_of(PSECURITY_DESCRIPTOR descriptor) {
    object_security security{};
    PSID owner = nullptr;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || owner == nullptr ||
        !GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present || dacl == nullptr ||
        !GetSecurityDescriptorControl(descriptor, &control, &revision)) {
        ADD_FAILURE() << "no owner and DACL to read";
        return security;
    }
    security.owner = sid_text(owner);
    security.protected_dacl = (control & SE_DACL_PROTECTED) != 0;
    for (DWORD index = 0; index < dacl->AceCount; ++index) {
        void* ace = nullptr;
        if (!GetAce(dacl, index, &ace)) {
            ADD_FAILURE() << "entry " << index << " cannot be read";
            continue;
        }
        const auto* const allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        security.entries.push_back({allowed->Header.AceType, allowed->Header.AceFlags, allowed->Mask,
                                    sid_text(const_cast<DWORD*>(&allowed->SidStart))});
    }
    return security;
}

object_security read_security(const std::wstring& path) {
    std::vector<unsigned char> bytes = descriptor_of(path, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION);
    if (bytes.empty()) {
        ADD_FAILURE() << "no descriptor to read";
        return {};
    }
    return security_of(bytes.data());
}

std::string token_user_text() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return "?";
    }
    alignas(TOKEN_USER) unsigned char user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD length = 0;
    const BOOL read = GetTokenInformation(token, TokenUser, user, sizeof user, &length);
    CloseHandle(token);
    return read ? sid_text(reinterpret_cast<TOKEN_USER*>(user)->User.Sid) : "?";
}

void add_everyone_entry(const ACL* acl, BYTE type, ACCESS_MASK rights, BYTE flags,
                        std::vector<unsigned char>& acl_bytes) {
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
    acl_bytes.assign(acl->AclSize + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(everyone), 0);
    auto* const copy = reinterpret_cast<ACL*>(acl_bytes.data());
    bool built = InitializeAcl(copy, static_cast<DWORD>(acl_bytes.size()), ACL_REVISION_DS);
    for (DWORD index = 0; built && index < acl->AceCount; ++index) {
        void* ace = nullptr;
        built = GetAce(const_cast<ACL*>(acl), index, &ace) &&
                AddAce(copy, ACL_REVISION_DS, MAXDWORD, ace, static_cast<ACE_HEADER*>(ace)->AceSize);
    }
    built = built && (type == ACCESS_DENIED_ACE_TYPE
                          ? AddAccessDeniedAceEx(copy, ACL_REVISION_DS, flags, rights, everyone)
                          : AddAccessAllowedAceEx(copy, ACL_REVISION_DS, flags, rights, everyone));
    FreeSid(everyone);
    void* added = nullptr;
    ASSERT_TRUE(built && GetAce(copy, copy->AceCount - 1, &added));
    // A callback entry begins as an allowing one does.
    static_cast<ACE_HEADER*>(added)->AceType = type;
}

void allow_everyone(const std::wstring& path, ACCESS_MASK rights) {
    std::vector<unsigned char> bytes = descriptor_of(path, DACL_SECURITY_INFORMATION);
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_FALSE(bytes.empty());
    ASSERT_TRUE(GetSecurityDescriptorDacl(bytes.data(), &present, &dacl, &defaulted) && present && dacl);
    std::vector<unsigned char> acl;
    add_everyone_entry(dacl, ACCESS_ALLOWED_ACE_TYPE, rights, 0, acl);
    SECURITY_DESCRIPTOR descriptor;
    ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
                SetSecurityDescriptorDacl(&descriptor, TRUE, reinterpret_cast<ACL*>(acl.data()), FALSE));
    ASSERT_TRUE(SetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, &descriptor));
}
