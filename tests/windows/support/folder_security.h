// A file's or folder's owner and DACL, from a descriptor or as the system
// gives them back, with each SID as text ("S-1-5-18"), for tests to
// compare; and an entry for Everyone added to a DACL, as another account's
// installer or a careless administrator would add it.
#pragma once

#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

struct access_entry {
    BYTE type;
    BYTE flags;
    ACCESS_MASK mask;
    std::string sid;
};
bool operator==(const access_entry& left, const access_entry& right);
std::ostream& operator<<(std::ostream& out, const access_entry& entry);

struct object_security {
    std::string owner;
    bool protected_dacl;
    std::vector<access_entry> entries;
};

// The owner and DACL of descriptor; fails the test, and gives an empty
// owner, when it has no owner or no DACL.
object_security security_of(PSECURITY_DESCRIPTOR descriptor);

// What GetFileSecurityW gives back for path, as security_of reads it.
object_security read_security(const std::wstring& path);

// The user of this process's token, as text.
std::string token_user_text();

// Writes into acl_bytes an ACL that holds the entries of acl, then one of
// type (ACCESS_ALLOWED_ACE_TYPE, ACCESS_DENIED_ACE_TYPE or
// ACCESS_ALLOWED_CALLBACK_ACE_TYPE, without a condition) with the flags and
// rights for Everyone (S-1-1-0); fails the test when it cannot.
void add_everyone_entry(const ACL* acl, BYTE type, ACCESS_MASK rights, BYTE flags,
                        std::vector<unsigned char>& acl_bytes);

// Adds to the DACL of path an entry that allows Everyone the rights; fails
// the test when it cannot.
void allow_everyone(const std::wstring& path, ACCESS_MASK rights);
