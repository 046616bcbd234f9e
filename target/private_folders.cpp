// Who may change the run's folders: the user alone, with the system's own
// accounts (SYSTEM and Administrators).
//
// A folder made without a descriptor of its own takes the permissions that
// its parent passes down. In the user's %TEMP% and %LOCALAPPDATA% those
// admit only the user; beside a program on a shared drive, in
// C:\ProgramData or on a network share others may write. Whoever can write
// into a folder that a DLL is unpacked into, or into a cache folder that
// later runs load DLLs from, runs code as the user who starts the program.
// So every folder a run makes gets a descriptor that admits the user,
// SYSTEM and Administrators alone, protected from what its parent passes
// down and passed down to everything below it; and a folder that a run
// finds, before it uses, moves or deletes it, must admit no other account
// to change it.
//
// The descriptor is built on the first need, once in the process: the
// unpacking's thread and the sweep's may both be first, so the building
// runs under InitOnceExecuteOnce, which makes whatever it wrote visible to
// every thread that finds it done. Nothing writes it afterwards.
#include <windows.h>

#include "target.h"

namespace {

// A SID of up to two sub-authorities, laid out as the system lays out
// every SID (whose declaration has room for one).
struct small_sid {
    BYTE revision;
    BYTE sub_authority_count;
    SID_IDENTIFIER_AUTHORITY authority;
    DWORD sub_authorities[2];
};
// S-1-5-18 and S-1-5-32-544. Never written: the system's functions take a
// SID as non-const.
small_sid local_system = {SID_REVISION, 1, SECURITY_NT_AUTHORITY, {SECURITY_LOCAL_SYSTEM_RID, 0}};
small_sid administrators = {SID_REVISION, 2, SECURITY_NT_AUTHORITY,
                            {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS}};

constexpr int trusted_count = 3;
constexpr DWORD acl_capacity =
    sizeof(ACL) + trusted_count * (sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + SECURITY_MAX_SID_SIZE);

// The rights of which an entry of a folder's DACL may give another account
// none: to add, change or delete what the folder holds, to delete or
// rename the folder, and to change its permissions or owner.
constexpr DWORD rights_to_change = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                   FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                   GENERIC_ALL;
// Room for a folder's owner and DACL as GetFileSecurityW gives them: ours
// take some 150 bytes, this leaves room for well over a hundred entries
// that others added. A folder whose descriptor is larger counts as one
// that others may change.
constexpr DWORD found_descriptor_capacity = 4096;

struct run_security {
    alignas(TOKEN_USER) unsigned char token_user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    alignas(ACL) unsigned char acl[acl_capacity];
    SECURITY_DESCRIPTOR descriptor;
    SECURITY_ATTRIBUTES attributes;
    // The user, SYSTEM and Administrators; the user null when the process's
    // token cannot tell who it is.
    PSID trusted[trusted_count];
    bool built;
};
run_security security;
INIT_ONCE security_once = INIT_ONCE_STATIC_INIT;

// The user of the process's token, or null when it cannot be read.
PSID read_token_user() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return nullptr;
    }
    DWORD length = 0;
    const BOOL read = GetTokenInformation(token, TokenUser, security.token_user, sizeof security.token_user, &length);
    // Only queried; a failed close changes nothing.
    CloseHandle(token);
    return read ? reinterpret_cast<TOKEN_USER*>(security.token_user)->User.Sid : nullptr;
}

// Owner the user; an entry of full access for each trusted SID, passed
// down to files and folders; protected from what the parent passes down.
bool build_descriptor() {
    auto* const acl = reinterpret_cast<ACL*>(security.acl);
    if (security.trusted[0] == nullptr || !InitializeAcl(acl, acl_capacity, ACL_REVISION)) {
        return false;
    }
    for (PSID sid : security.trusted) {
        if (!AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS,
                                   sid)) {
            return false;
        }
    }
    SECURITY_DESCRIPTOR* const descriptor = &security.descriptor;
    security.attributes = {sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    return InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION) &&
           SetSecurityDescriptorOwner(descriptor, security.trusted[0], FALSE) &&
           SetSecurityDescriptorDacl(descriptor, TRUE, acl, FALSE) &&
           SetSecurityDescriptorControl(descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
}

BOOL CALLBACK build_run_security(INIT_ONCE*, void*, void**) {
    security.trusted[0] = read_token_user();
    security.trusted[1] = &local_system;
    security.trusted[2] = &administrators;
    security.built = build_descriptor();
    return TRUE;
}

void prepare_run_security() {
    // Cannot fail: the building itself always reports success, and says in
    // security what it could build.
    InitOnceExecuteOnce(&security_once, build_run_security, nullptr, nullptr);
}

bool is_trusted(PSID sid) {
    for (PSID trusted : security.trusted) {
        if (trusted != nullptr && EqualSid(sid, trusted)) {
            return true;
        }
    }
    return false;
}

// Whether an entry of a folder's DACL lets no account but a trusted one
// change the folder. An entry that only passes down grants nothing on the
// folder itself: that is how CREATOR OWNER appears in practice; one that
// applies to the folder names a SID of no process, so it counts as any
// other account's would. An entry that denies takes nothing away from the
// trusted accounts here. An entry that allows, of a type not read here,
// counts as one that lets others change it.
bool entry_keeps_others_out(const ACE_HEADER* entry) {
    if ((entry->AceFlags & INHERIT_ONLY_ACE) != 0) {
        return true;
    }
    switch (entry->AceType) {
    case ACCESS_DENIED_ACE_TYPE:
    case ACCESS_DENIED_OBJECT_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
        return true;
    case ACCESS_ALLOWED_ACE_TYPE: {
        auto* const allowed = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(entry);
        return (allowed->Mask & rights_to_change) == 0 || is_trusted(const_cast<DWORD*>(&allowed->SidStart));
    }
    default:
        return false;
    }
}

}  // namespace

SECURITY_ATTRIBUTES* private_folder_security() {
    prepare_run_security();
    return security.built ? &security.attributes : nullptr;
}

bool descriptor_is_private(PSECURITY_DESCRIPTOR descriptor) {
    prepare_run_security();
    PSID owner = nullptr;
    BOOL present = FALSE;
    PACL dacl = nullptr;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || owner == nullptr || !is_trusted(owner) ||
        !GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present || dacl == nullptr) {
        return false;
    }
    for (DWORD index = 0; index < dacl->AceCount; ++index) {
        void* entry = nullptr;
        if (!GetAce(dacl, index, &entry) || !entry_keeps_others_out(static_cast<const ACE_HEADER*>(entry))) {
            return false;
        }
    }
    return true;
}

bool folder_is_private(const wchar_t* folder) {
    alignas(SECURITY_DESCRIPTOR) unsigned char descriptor[found_descriptor_capacity];
    DWORD needed = 0;
    return GetFileSecurityW(folder, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, descriptor,
                            found_descriptor_capacity, &needed) &&
           descriptor_is_private(descriptor);
}
