// The cache folder in process: the record that the unpacking writes last,
// what makes a folder complete, and the move of an unpacked folder into
// the cache's place.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "format/format.h"
#include "payload/payload.h"
#include "payload/payload_hooks.h"
#include "target/target.h"
#include "target/target_hooks.h"
#include "support/folder_security.h"
#include "support/links.h"
#include "support/run_program.h"
#include "target_directory_support.h"

namespace {

constexpr std::uint64_t identifier = 0x0123456789abcdefULL;
const std::wstring record_name = L".onefile-complete";

const std::vector<entry_record> application = {
    {u"main.dll", {'M', 'Z', 1, 2, 3}},
    {u"sub\\deeper\\data.txt", {'h', 'e', 'l', 'l', 'o'}},
    {u"empty.txt", {}},
};

// The record that a folder of these entries should carry.
byte_string expected_record(const std::vector<entry_record>& records, std::uint64_t id) {
    byte_string bytes;
    payload_format::append_cache_record_head(bytes, id);
    for (const entry_record& record : records) {
        payload_format::append_record_head(bytes, record.name.c_str(), record.name.size(), record.content.size());
    }
    payload_format::append_terminator(bytes);
    return bytes;
}

// The final name of the file that each write went to, in order: the
// unpacking's and the record's.
std::vector<std::wstring> written_files;

BOOL noting_write_file(HANDLE file, const void* data, DWORD count, DWORD* written) {
    written_files.push_back(final_path_of(file));
    return WriteFile(file, data, count, written, nullptr);
}

std::wstring file_name_of(const std::wstring& path) {
    return path.substr(path.rfind(L'\\') + 1);
}

// Each test works in a directory of its own; the folders it unpacks have
// names of their own, since the process remembers every directory made.
class cache_folder_test : public testing::Test {
protected:
    void SetUp() override {
        root = fresh_test_directory();
        ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
        written_files.clear();
        current_unpack_hooks.write_file = noting_write_file;
        current_target_hooks.write_file = noting_write_file;
    }

    void TearDown() override {
        current_unpack_hooks = system_unpack_hooks;
        current_target_hooks = system_target_hooks;
        remove_tree(root);
    }

    // Unpacks the application, or other attached data, for the cache into
    // root\name, as a cache run does: the record built from what the
    // unpacking reports, and written last.
    std::wstring unpack_for_cache(const std::wstring& name, std::uint64_t id = identifier,
                                  const byte_string& attached = attached_data_of(application)) {
        const std::wstring folder = root + L"\\" + name;
        attached_bytes = attached;
        set_attached_data(attached_bytes.data(), attached_bytes.size());
        cache_record record;
        begin_cache_record(record, id);
        const entry_observer recording = {note_cache_entry, &record};
        open_payload_reader();
        unpack_entries(folder.c_str(), &recording);
        write_cache_record(record, folder.c_str());
        return folder;
    }

    std::wstring root;
    byte_string attached_bytes;
};

TEST_F(cache_folder_test, the_record_names_every_entry_with_its_size_and_is_written_after_every_file) {
    const std::wstring folder = unpack_for_cache(L"first");
    EXPECT_EQ(read_whole_file(folder + L"\\" + record_name), expected_record(application, identifier));
    ASSERT_FALSE(written_files.empty());
    EXPECT_EQ(file_name_of(written_files.back()), record_name);
    for (std::size_t index = 0; index + 1 < written_files.size(); ++index) {
        EXPECT_NE(file_name_of(written_files[index]), record_name) << "written before the application's files";
    }
    EXPECT_TRUE(cache_folder_complete(folder.c_str(), identifier));
    EXPECT_FALSE(cache_folder_complete(folder.c_str(), identifier + 1)) << "a folder of another identifier";
}

TEST_F(cache_folder_test, a_stream_in_two_parts_gets_its_entries_recorded_in_the_stream_order) {
    // The parts take turns, so the second part's first file is written
    // before the first part's second one.
    const std::vector<entry_record> first = {application[0], application[1]};
    const std::vector<entry_record> second = {application[2], {u"sub\\more.txt", {'m'}}};
    const std::wstring folder = unpack_for_cache(L"parts", identifier, attached_data_in_parts(first, second));
    std::vector<entry_record> stream_order = first;
    stream_order.insert(stream_order.end(), second.begin(), second.end());
    EXPECT_EQ(read_whole_file(folder + L"\\" + record_name), expected_record(stream_order, identifier));
    EXPECT_TRUE(cache_folder_complete(folder.c_str(), identifier));
}

// What a user, a cleaner or a crash may have done to a complete folder, and
// whether the folder still counts as complete.
struct damage_case {
    const char* what;
    std::function<void(const std::wstring& folder)> damage;
    bool complete;
};

void cut_by_one(const std::wstring& path) {
    byte_string bytes = read_whole_file(path);
    bytes.pop_back();
    write_whole_file(path, bytes);
}

void grow_by_one(const std::wstring& path) {
    byte_string bytes = read_whole_file(path);
    bytes.push_back('!');
    write_whole_file(path, bytes);
}

// A record of the application with one name changed.
void write_record_naming(const std::wstring& folder, const std::u16string& name, std::size_t size) {
    std::vector<entry_record> records = application;
    records[1] = {name, byte_string(size, 'x')};
    write_whole_file(folder + L"\\" + record_name, expected_record(records, identifier));
}

const damage_case damage_cases[] = {
    {"nothing", [](const std::wstring&) {}, true},
    {"a file the user added", [](const std::wstring& f) { write_whole_file(f + L"\\mine.txt", {'m'}); }, true},
    // The check is of sizes, not of contents.
    {"a file with other bytes of the same size",
     [](const std::wstring& f) { write_whole_file(f + L"\\main.dll", {'M', 'Z', 9, 9, 9}); }, true},
    {"a file deleted", [](const std::wstring& f) { DeleteFileW((f + L"\\sub\\deeper\\data.txt").c_str()); }, false},
    {"an empty file deleted", [](const std::wstring& f) { DeleteFileW((f + L"\\empty.txt").c_str()); }, false},
    {"a file cut short by one byte", [](const std::wstring& f) { cut_by_one(f + L"\\main.dll"); }, false},
    {"a file grown by one byte", [](const std::wstring& f) { grow_by_one(f + L"\\sub\\deeper\\data.txt"); }, false},
    {"a folder in place of a file",
     [](const std::wstring& f) {
         DeleteFileW((f + L"\\empty.txt").c_str());
         CreateDirectoryW((f + L"\\empty.txt").c_str(), nullptr);
     },
     false},
    {"a folder deleted", [](const std::wstring& f) { remove_tree(f + L"\\sub"); }, false},
    {"the record deleted", [](const std::wstring& f) { DeleteFileW((f + L"\\" + record_name).c_str()); }, false},
    {"the record cut short", [](const std::wstring& f) { cut_by_one(f + L"\\" + record_name); }, false},
    {"a byte after the record's end", [](const std::wstring& f) { grow_by_one(f + L"\\" + record_name); }, false},
    {"an empty record", [](const std::wstring& f) { write_whole_file(f + L"\\" + record_name, {}); }, false},
    {"a record of another identifier",
     [](const std::wstring& f) {
         write_whole_file(f + L"\\" + record_name, expected_record(application, identifier ^ 1));
     },
     false},
    // A record is data from disk: a name that reaches outside the folder,
    // even to a file of the right size, makes no folder complete.
    {"a record naming a file outside the folder",
     [](const std::wstring& f) {
         write_whole_file(f + L"\\..\\outside.txt", byte_string(5, 'o'));
         write_record_naming(f, u"..\\outside.txt", 5);
     },
     false},
    {"a record naming a file by a full path",
     [](const std::wstring& f) {
         const std::wstring full = f + L"\\main.dll";
         write_record_naming(f, std::u16string(full.begin(), full.end()), 5);
     },
     false},
};

TEST_F(cache_folder_test, a_folder_is_complete_only_while_every_recorded_file_has_its_size) {
    int index = 0;
    for (const damage_case& test : damage_cases) {
        SCOPED_TRACE(test.what);
        const std::wstring folder = unpack_for_cache(L"case" + std::to_wstring(index++));
        ASSERT_TRUE(cache_folder_complete(folder.c_str(), identifier));
        test.damage(folder);
        EXPECT_EQ(cache_folder_complete(folder.c_str(), identifier), test.complete);
    }
}

TEST_F(cache_folder_test, a_missing_folder_is_not_complete) {
    EXPECT_FALSE(cache_folder_complete((root + L"\\nothing here").c_str(), identifier));
}

// ---------------------------------------------------------------------------
// Into place

TEST_F(cache_folder_test, an_unpacked_folder_takes_a_free_place_in_one_move) {
    const std::wstring unpacked = unpack_for_cache(L"cache.partial-1_a");
    const std::wstring cache = root + L"\\cache";
    EXPECT_EQ(place_in_cache(unpacked.c_str(), cache.c_str(), identifier, (root + L"\\aside").c_str()),
              cache_placement::placed);
    EXPECT_FALSE(directory_exists(unpacked));
    EXPECT_TRUE(cache_folder_complete(cache.c_str(), identifier));
    EXPECT_FALSE(directory_exists(root + L"\\aside"));
}

TEST_F(cache_folder_test, a_place_taken_by_a_complete_folder_stays_as_it_is) {
    const std::wstring cache = unpack_for_cache(L"cache");
    write_whole_file(cache + L"\\in use.txt", {'u'});
    const std::wstring unpacked = unpack_for_cache(L"cache.partial-2_b");
    EXPECT_EQ(place_in_cache(unpacked.c_str(), cache.c_str(), identifier, (root + L"\\aside").c_str()),
              cache_placement::taken);
    EXPECT_TRUE(file_exists(cache + L"\\in use.txt")) << "the other run's folder was replaced";
    EXPECT_TRUE(cache_folder_complete(unpacked.c_str(), identifier)) << "this run's copy was touched";
    EXPECT_FALSE(directory_exists(root + L"\\aside"));
}

TEST_F(cache_folder_test, a_damaged_folder_in_the_place_is_moved_aside_for_the_complete_one) {
    const std::wstring cache = unpack_for_cache(L"cache");
    DeleteFileW((cache + L"\\main.dll").c_str());
    const std::wstring unpacked = unpack_for_cache(L"cache.partial-3_c");
    const std::wstring aside = root + L"\\cache.partial-3_d";
    EXPECT_EQ(place_in_cache(unpacked.c_str(), cache.c_str(), identifier, aside.c_str()), cache_placement::placed);
    EXPECT_TRUE(cache_folder_complete(cache.c_str(), identifier));
    EXPECT_TRUE(file_exists(aside + L"\\sub\\deeper\\data.txt")) << "the damaged folder is not aside";
    EXPECT_FALSE(directory_exists(unpacked));
}

// ---------------------------------------------------------------------------
// Who may change the folders

const std::string local_system = "S-1-5-18";
const std::string administrators = "S-1-5-32-544";

// The entries of every folder a run makes: full access for the user,
// SYSTEM and Administrators, passed down, and nothing for anyone else.
std::vector<access_entry> private_entries() {
    std::vector<access_entry> entries;
    for (const std::string& sid : {token_user_text(), local_system, administrators}) {
        entries.push_back({ACCESS_ALLOWED_ACE_TYPE, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS, sid});
    }
    return entries;
}

// Every folder made, and what it was made with.
std::vector<std::pair<std::wstring, SECURITY_ATTRIBUTES*>> made_folders;

BOOL noting_create_directory(const wchar_t* path, SECURITY_ATTRIBUTES* security) {
    const BOOL made = system_target_hooks.create_directory(path, security);
    if (made) {
        made_folders.push_back({path, security});
    }
    return made;
}

TEST_F(cache_folder_test, the_descriptor_of_a_runs_folders_admits_the_user_and_the_system_alone) {
    const SECURITY_ATTRIBUTES* const security = private_folder_security();
    ASSERT_NE(security, nullptr);
    EXPECT_EQ(security->nLength, sizeof(SECURITY_ATTRIBUTES));
    EXPECT_FALSE(security->bInheritHandle);
    const object_security descriptor = security_of(security->lpSecurityDescriptor);
    EXPECT_EQ(descriptor.owner, token_user_text());
    EXPECT_TRUE(descriptor.protected_dacl);
    EXPECT_EQ(descriptor.entries, private_entries());
    EXPECT_EQ(private_folder_security(), security) << "built once";
}

// A per-run folder made by the unpacking, with a missing folder above it;
// a cache's partial folder, with its own, moved into the cache's place.
// Each is made with the descriptor; what the system gives back admits no
// one else (Wine keeps only what a Linux mode holds: SYSTEM and the user).
TEST_F(cache_folder_test, every_folder_a_run_makes_is_made_with_the_descriptor) {
    made_folders.clear();
    current_target_hooks.create_directory = noting_create_directory;
    const std::wstring per_run = unpack_for_cache(L"above\\run");
    const std::wstring partial = root + L"\\missing\\cache.partial-6_a";
    ASSERT_TRUE(make_unpack_folder(partial.c_str()));
    unpack_for_cache(L"missing\\cache.partial-6_a");
    const std::wstring cache = root + L"\\missing\\cache";
    ASSERT_EQ(place_in_cache(partial.c_str(), cache.c_str(), identifier, (root + L"\\aside").c_str()),
              cache_placement::placed);

    const std::vector<std::wstring> expected = {
        root + L"\\above", per_run, per_run + L"\\sub", per_run + L"\\sub\\deeper", root + L"\\missing", partial,
        partial + L"\\sub", partial + L"\\sub\\deeper"};
    std::vector<std::wstring> made;
    for (const auto& [path, security] : made_folders) {
        made.push_back(path);
        EXPECT_EQ(security, private_folder_security()) << narrow(path);
    }
    EXPECT_EQ(made, expected);
    const std::vector<access_entry> allowed = private_entries();
    for (const std::wstring& folder : {root + L"\\above", per_run, root + L"\\missing", cache}) {
        SCOPED_TRACE(narrow(folder));
        const object_security security = read_security(folder);
        EXPECT_EQ(security.owner, token_user_text());
        for (const access_entry& entry : security.entries) {
            EXPECT_NE(std::find(allowed.begin(), allowed.end(), entry), allowed.end()) << entry;
        }
    }
}

struct descriptor_case {
    const char* what;
    std::string owner;   // the user where empty
    BYTE type;           // of the entry for Everyone
    ACCESS_MASK rights;  // none added where 0
    BYTE flags;
    bool is_private;
};

const descriptor_case descriptor_cases[] = {
    {"as a run makes it", "", 0, 0, 0, true},
    {"owned by SYSTEM", local_system, 0, 0, 0, true},
    {"owned by Administrators", administrators, 0, 0, 0, true},
    {"owned by Everyone", "S-1-1-0", 0, 0, 0, false},
    {"Everyone may read and run", "", ACCESS_ALLOWED_ACE_TYPE, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, 0, true},
    {"Everyone may add files", "", ACCESS_ALLOWED_ACE_TYPE, FILE_ADD_FILE, 0, false},
    {"Everyone may add folders", "", ACCESS_ALLOWED_ACE_TYPE, FILE_ADD_SUBDIRECTORY, 0, false},
    {"Everyone may write extended attributes", "", ACCESS_ALLOWED_ACE_TYPE, FILE_WRITE_EA, 0, false},
    {"Everyone may write attributes", "", ACCESS_ALLOWED_ACE_TYPE, FILE_WRITE_ATTRIBUTES, 0, false},
    {"Everyone may delete what it holds", "", ACCESS_ALLOWED_ACE_TYPE, FILE_DELETE_CHILD, 0, false},
    {"Everyone may delete or rename it", "", ACCESS_ALLOWED_ACE_TYPE, DELETE, 0, false},
    {"Everyone may change its permissions", "", ACCESS_ALLOWED_ACE_TYPE, WRITE_DAC, 0, false},
    {"Everyone may take it", "", ACCESS_ALLOWED_ACE_TYPE, WRITE_OWNER, 0, false},
    {"Everyone may write", "", ACCESS_ALLOWED_ACE_TYPE, GENERIC_WRITE, 0, false},
    {"Everyone may do anything", "", ACCESS_ALLOWED_ACE_TYPE, GENERIC_ALL, 0, false},
    // Passed down to what is made inside it later, not the folder's own.
    {"Everyone may change what is made inside it", "", ACCESS_ALLOWED_ACE_TYPE, FILE_ALL_ACCESS,
     OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | INHERIT_ONLY_ACE, true},
    {"Everyone is denied everything", "", ACCESS_DENIED_ACE_TYPE, FILE_ALL_ACCESS, 0, true},
    {"Everyone may read by an entry of another type", "", ACCESS_ALLOWED_CALLBACK_ACE_TYPE, FILE_GENERIC_READ, 0,
     false},
};

TEST_F(cache_folder_test, a_descriptor_is_private_only_while_no_other_account_owns_it_or_may_change_it) {
    auto* const made = static_cast<SECURITY_DESCRIPTOR*>(private_folder_security()->lpSecurityDescriptor);
    PSID user = nullptr;
    PACL dacl = nullptr;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    ASSERT_TRUE(GetSecurityDescriptorOwner(made, &user, &defaulted) &&
                GetSecurityDescriptorDacl(made, &present, &dacl, &defaulted));
    for (const descriptor_case& test : descriptor_cases) {
        SCOPED_TRACE(test.what);
        PSID owner = user;
        if (!test.owner.empty()) {
            const std::wstring text(test.owner.begin(), test.owner.end());
            ASSERT_TRUE(ConvertStringSidToSidW(text.c_str(), &owner));
        }
        std::vector<unsigned char> acl;
        if (test.rights != 0) {
            add_everyone_entry(dacl, test.type, test.rights, test.flags, acl);
        }
        SECURITY_DESCRIPTOR descriptor;
        ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
                    SetSecurityDescriptorOwner(&descriptor, owner, FALSE) &&
                    SetSecurityDescriptorDacl(&descriptor, TRUE,
                                              acl.empty() ? dacl : reinterpret_cast<ACL*>(acl.data()), FALSE));
        EXPECT_EQ(descriptor_is_private(&descriptor), test.is_private);
        if (owner != user) {
            LocalFree(owner);
        }
    }
    SECURITY_DESCRIPTOR without_dacl;
    ASSERT_TRUE(InitializeSecurityDescriptor(&without_dacl, SECURITY_DESCRIPTOR_REVISION) &&
                SetSecurityDescriptorOwner(&without_dacl, user, FALSE));
    EXPECT_FALSE(descriptor_is_private(&without_dacl)) << "no DACL";
    ASSERT_TRUE(SetSecurityDescriptorDacl(&without_dacl, TRUE, nullptr, FALSE));
    EXPECT_FALSE(descriptor_is_private(&without_dacl)) << "a null DACL";
}

// A folder in the cache's place that others may change, complete or
// damaged, is neither run from nor moved aside: the run's own copy is left
// to it.
TEST_F(cache_folder_test, a_folder_in_the_place_that_others_may_change_is_neither_taken_nor_moved) {
    const std::wstring aside = root + L"\\cache.partial-7_aside";
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged" : "complete");
        const std::wstring cache = unpack_for_cache(damaged ? L"damaged" : L"complete");
        if (damaged) {
            ASSERT_TRUE(DeleteFileW((cache + L"\\main.dll").c_str()));
        }
        allow_everyone(cache, FILE_ADD_FILE);
        const std::wstring unpacked = unpack_for_cache(damaged ? L"damaged.partial-7_a" : L"complete.partial-7_a");
        EXPECT_EQ(place_in_cache(unpacked.c_str(), cache.c_str(), identifier, aside.c_str()), cache_placement::kept);
        EXPECT_TRUE(file_exists(cache + L"\\sub\\deeper\\data.txt"));
        EXPECT_TRUE(cache_folder_complete(unpacked.c_str(), identifier)) << "this run's copy was touched";
        EXPECT_FALSE(directory_exists(aside));
    }
}

// ---------------------------------------------------------------------------
// Links, and places that cannot be had

TEST_F(cache_folder_test, a_cache_place_is_open_while_nothing_or_a_folder_itself_is_there) {
    const std::wstring folder = root + L"\\folder";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((folder + L"\\inner").c_str(), nullptr));
    write_whole_file(root + L"\\file", {'f'});
    const std::wstring link = root + L"\\link";
    make_link(link, folder, true);
    // Made as a run makes its folders: what a drive's root passes down
    // admits others.
    const std::wstring below_root = L"C:\\" + root.substr(root.rfind(L'\\') + 1);
    ASSERT_TRUE(CreateDirectoryW(below_root.c_str(), private_folder_security()));
    const std::wstring readable = root + L"\\readable";
    ASSERT_TRUE(CreateDirectoryW(readable.c_str(), nullptr));
    allow_everyone(readable, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE);
    const std::wstring writable = root + L"\\writable";
    ASSERT_TRUE(CreateDirectoryW(writable.c_str(), nullptr));
    allow_everyone(writable, FILE_ADD_FILE);
    const std::pair<std::wstring, bool> cases[] = {
        {root + L"\\missing", true},
        {root + L"\\missing\\deeper\\cache", true},
        {folder, true},
        {below_root, true},
        {readable, true},
        {writable, false},  // another account may change it
        {link + L"\\inner", true},   // a link above is no concern
        {link, false},
        {root + L"\\file", false},
        // Nothing is there to be entered; making the folder beside it is
        // what fails there.
        {root + L"\\file\\below", true},
    };
    for (const auto& [path, open] : cases) {
        SCOPED_TRACE(narrow(path));
        EXPECT_EQ(cache_place_is_open(path.c_str()), open);
    }
    remove_link(link, true);
    EXPECT_TRUE(RemoveDirectoryW(below_root.c_str()));
}

// The failure that a place where the user may not write gives.
BOOL refused_create_directory(const wchar_t*, SECURITY_ATTRIBUTES*) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

TEST_F(cache_folder_test, the_folder_a_cache_run_unpacks_into_is_made_new_or_not_at_all) {
    const std::wstring users = root + L"\\users";
    ASSERT_TRUE(CreateDirectoryW(users.c_str(), nullptr));
    write_whole_file(users + L"\\doc.txt", {'d'});
    write_whole_file(root + L"\\file", {'f'});
    const std::wstring link = root + L"\\c.partial-1_link";
    make_link(link, users, true);

    const std::wstring made = root + L"\\missing\\c.partial-1_made";
    EXPECT_TRUE(make_unpack_folder(made.c_str()));
    EXPECT_TRUE(directory_exists(made));
    EXPECT_FALSE(make_unpack_folder(users.c_str())) << "a folder that was there already";
    EXPECT_FALSE(make_unpack_folder(link.c_str())) << "a link that was there already";
    EXPECT_FALSE(make_unpack_folder((root + L"\\file\\c.partial-1_below").c_str())) << "below a file";
    current_target_hooks.create_directory = refused_create_directory;
    EXPECT_FALSE(make_unpack_folder((root + L"\\c.partial-1_refused").c_str())) << "where it may not be made";
    current_target_hooks.create_directory = system_target_hooks.create_directory;
    EXPECT_FALSE(directory_exists(root + L"\\c.partial-1_refused"));

    EXPECT_EQ(directory_names(users), std::vector<std::wstring>{L"doc.txt"});
    remove_link(link, true);
}

// A link in the cache's place, to a folder of the user's or to a complete
// cache folder elsewhere, is neither entered, nor moved aside, nor run
// from: the run's own copy is left to it.
TEST_F(cache_folder_test, a_link_in_the_place_is_never_entered_nor_moved) {
    const std::wstring users = root + L"\\users";
    ASSERT_TRUE(CreateDirectoryW(users.c_str(), nullptr));
    write_whole_file(users + L"\\doc.txt", {'d'});
    const std::wstring complete_elsewhere = unpack_for_cache(L"elsewhere");
    const std::wstring cache = root + L"\\cache";
    const std::wstring aside = root + L"\\cache.partial-5_aside";
    int index = 0;
    for (const std::wstring& target : {users, complete_elsewhere}) {
        SCOPED_TRACE(narrow(target));
        make_link(cache, target, true);
        const std::wstring unpacked = unpack_for_cache(L"cache.partial-5_" + std::to_wstring(index++));
        EXPECT_EQ(place_in_cache(unpacked.c_str(), cache.c_str(), identifier, aside.c_str()), cache_placement::kept);
        EXPECT_TRUE(cache_folder_complete(unpacked.c_str(), identifier)) << "this run's copy was touched";
        EXPECT_FALSE(directory_exists(aside));
        remove_link(cache, true);
    }
    EXPECT_EQ(directory_names(users), std::vector<std::wstring>{L"doc.txt"});
    EXPECT_TRUE(cache_folder_complete(complete_elsewhere.c_str(), identifier));
}

// ---------------------------------------------------------------------------
// Old versions

struct cache_name_case {
    const wchar_t* name;
    const wchar_t* pattern;
    bool taken;
    std::uint64_t identifier;
};

const cache_name_case cache_name_cases[] = {
    {L"probe-0123456789abcdef", L"probe-", true, 0x0123456789abcdefULL},
    {L"1.0-fedcba9876543210", L"*-", true, 0xfedcba9876543210ULL},
    {L"-0000000000000001", L"*-", true, 1},
    {L"app-1.2.3-x-0000000000000002", L"app-*-x-", true, 2},
    {L"app-1-x-2-x-0000000000000003", L"app-*-x-", true, 3},
    {L"0123456789abcdef", L"", true, 0x0123456789abcdefULL},
    {L"Probe-0123456789abcdef", L"probe-", false, 0},
    {L"probe-0123456789ABCDEF", L"probe-", false, 0},
    {L"probe-0123456789abcde", L"probe-", false, 0},
    {L"probe-0123456789abcdef0", L"probe-", false, 0},
    {L"probe-0123456789abcdef.bak", L"probe-", false, 0},
    {L"probe-0123456789abcdef.partial-42_AAAAAAAAAAA", L"probe-", false, 0},
    {L"xprobe-0123456789abcdef", L"probe-", false, 0},
    {L"app-1.0-0123456789abcdef", L"app-*-x-", false, 0},
    {L"1.0_0123456789abcdef", L"*-", false, 0},
    {L"0123456789abcdeg", L"", false, 0},
};

TEST(cache_folder_names, only_the_templates_name_with_any_version_and_sixteen_digits_is_taken) {
    for (const cache_name_case& test : cache_name_cases) {
        SCOPED_TRACE(narrow(test.name) + " against " + narrow(test.pattern));
        std::uint64_t identifier = 0;
        EXPECT_EQ(read_cache_folder_name(test.name, test.pattern, identifier), test.taken);
        if (test.taken) {
            EXPECT_EQ(identifier, test.identifier);
        }
    }
}

std::wstring digits_of(std::uint64_t id) {
    wchar_t digits[payload_format::identifier_digits];
    payload_format::store_identifier_digits(id, digits);
    return std::wstring(digits, payload_format::identifier_digits);
}

// Sets the time a cache folder was last used, hours before now.
void set_last_use(const std::wstring& folder, int hours_ago) {
    const HANDLE record = CreateFileW((folder + L"\\" + record_name).c_str(), FILE_WRITE_ATTRIBUTES,
                                      FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(record, INVALID_HANDLE_VALUE) << narrow(folder);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    constexpr std::uint64_t intervals_per_hour = 36000000000ULL;
    const std::uint64_t time =
        (static_cast<std::uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime) - hours_ago * intervals_per_hour;
    const FILETIME then = {static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
    EXPECT_TRUE(SetFileTime(record, nullptr, nullptr, &then));
    CloseHandle(record);
}

std::uint64_t last_use(const std::wstring& folder, std::uint64_t id) {
    FILETIME used = {};
    EXPECT_TRUE(cache_folder_last_use(folder.c_str(), id, used)) << narrow(folder);
    return static_cast<std::uint64_t>(used.dwHighDateTime) << 32 | used.dwLowDateTime;
}

constexpr std::uint64_t own_identifier = 0x3333333333333333ULL;

// Cache folders of the template root\app-{VERSION}- beside the run's own,
// root\app-3.0-<own identifier>.
class old_versions_test : public cache_folder_test {
protected:
    void SetUp() override {
        cache_folder_test::SetUp();
        cache_template = root + L"\\app-{VERSION}-";
        own = unpack_for_cache(L"app-3.0-" + digits_of(own_identifier), own_identifier);
        sweep_clock = [] { return ULONGLONG{0}; };
    }

    void TearDown() override {
        sweep_clock = nullptr;
        cache_folder_test::TearDown();
    }

    // A complete cache folder of version and id, last used hours ago.
    std::wstring version(const std::wstring& version_text, std::uint64_t id, int hours_ago) {
        const std::wstring folder = unpack_for_cache(L"app-" + version_text + L"-" + digits_of(id), id);
        set_last_use(folder, hours_ago);
        return folder;
    }

    void remove_old_versions(const std::atomic<bool>& stop = never, ULONGLONG deadline = 1) {
        remove_old_cache_versions({own.c_str(), cache_template.c_str(), own_identifier}, stop, deadline);
    }

    // The folders in root besides the run's own, which must always stay.
    std::vector<std::wstring> others() {
        EXPECT_TRUE(cache_folder_complete(own.c_str(), own_identifier)) << "the run's own folder was touched";
        std::vector<std::wstring> names = directory_names(root);
        const auto own_name = std::find(names.begin(), names.end(), own.substr(root.size() + 1));
        if (own_name != names.end()) {
            names.erase(own_name);
        }
        return names;
    }

    static inline const std::atomic<bool> never{false};
    std::wstring cache_template;
    std::wstring own;
};

std::wstring name_of(const std::wstring& folder) {
    return folder.substr(folder.rfind(L'\\') + 1);
}

// Of the complete folders of other contents only the most recently used
// stays, whatever version its name holds; what is not proven a complete
// cache folder of the template's stays too.
TEST_F(old_versions_test, all_but_the_most_recently_used_other_version_go_and_nothing_else) {
    const std::wstring oldest = version(L"1.0", 0x1111, 3);
    const std::wstring same_version = version(L"3.0", 0x4444, 4);
    const std::wstring recent = version(L"2.0", 0x2222, 2);
    const std::wstring damaged = version(L"0.9", 0x5555, 5);
    ASSERT_TRUE(DeleteFileW((damaged + L"\\main.dll").c_str()));
    const std::wstring shared = version(L"0.8", 0x6666, 6);
    allow_everyone(shared, FILE_ADD_FILE);
    const std::wstring other_name = unpack_for_cache(L"other-1.0-" + digits_of(0x7777), 0x7777);
    const std::wstring other_record = unpack_for_cache(L"app-0.5-" + digits_of(0x8888), 0x9999);
    const std::wstring suffixed = unpack_for_cache(L"app-0.4-" + digits_of(0xaaaa) + L".bak", 0xaaaa);
    const std::wstring file = root + L"\\app-0.3-" + digits_of(0xbbbb);
    write_whole_file(file, {'f'});
    const std::wstring users = root + L"\\users";
    ASSERT_TRUE(CreateDirectoryW(users.c_str(), nullptr));
    write_whole_file(users + L"\\doc.txt", {'d'});
    const std::wstring link = root + L"\\app-0.2-" + digits_of(0xcccc);
    make_link(link, users, true);

    remove_old_versions();

    EXPECT_FALSE(directory_exists(oldest));
    EXPECT_FALSE(directory_exists(same_version));
    std::vector<std::wstring> expected = {name_of(recent),       name_of(damaged),  name_of(shared),
                                          name_of(other_name),   name_of(other_record), name_of(suffixed),
                                          name_of(file),         L"users",          name_of(link)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(others(), expected) << "no copy of a removed folder may be left";
    EXPECT_TRUE(cache_folder_complete(recent.c_str(), 0x2222));
    EXPECT_EQ(directory_names(users), std::vector<std::wstring>{L"doc.txt"});
    remove_link(link, true);
}

// A later run's use makes its folder the most recently used: the other one
// goes instead. A record the user may not change leaves the folder complete.
TEST_F(old_versions_test, a_folder_used_again_becomes_the_most_recently_used) {
    const std::wstring older = version(L"1.0", 0x1111, 3);
    const std::wstring newer = version(L"2.0", 0x2222, 2);
    const std::uint64_t before = last_use(older, 0x1111);
    EXPECT_TRUE(use_cache_folder(older.c_str(), 0x1111));
    EXPECT_GT(last_use(older, 0x1111), before);
    EXPECT_FALSE(use_cache_folder(older.c_str(), 0x2222)) << "a folder of another identifier";

    remove_old_versions();
    EXPECT_EQ(others(), std::vector<std::wstring>{name_of(older)});

    ASSERT_TRUE(SetFileAttributesW((older + L"\\" + record_name).c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(use_cache_folder(older.c_str(), 0x1111)) << "a read-only record";
    SetFileAttributesW((older + L"\\" + record_name).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A folder with a file in use stays whole under its own name; once free, the
// next removal takes it.
TEST_F(old_versions_test, a_folder_in_use_stays_as_it_is) {
    const std::wstring oldest = version(L"1.0", 0x1111, 3);
    const std::wstring recent = version(L"2.0", 0x2222, 2);
    const HANDLE held = CreateFileW((oldest + L"\\sub\\deeper\\data.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    remove_old_versions();
    EXPECT_TRUE(cache_folder_complete(oldest.c_str(), 0x1111));
    std::vector<std::wstring> both = {name_of(oldest), name_of(recent)};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(others(), both);

    CloseHandle(held);
    remove_old_versions();
    EXPECT_EQ(others(), std::vector<std::wstring>{name_of(recent)});
}

// A clock that takes its time: the removal reads it between two entries,
// so that it lasts well beyond the sweep's fifth of a second.
ULONGLONG slow_clock() {
    constexpr DWORD pause_ms = 20;
    Sleep(pause_ms);
    return 0;
}

// The removal that a cache run's sweep thread starts is waited for at the
// run's end, not stopped with the sweep: an application that ends at once
// would otherwise never see an old build of many files go.
TEST_F(old_versions_test, the_runs_end_waits_for_the_removal_on_the_sweeps_thread) {
    const std::wstring oldest = version(L"1.0", 0x1111, 3);
    const std::wstring recent = version(L"2.0", 0x2222, 2);
    static run_folders folders;
    ASSERT_TRUE(copy_text(folders.target, path_capacity, own.c_str()));
    ASSERT_TRUE(copy_text(folders.unpack, path_capacity, (own + L".partial-1_AAAAAAAAAAA").c_str()));
    ASSERT_TRUE(copy_text(folders.leftover_prefix, path_capacity, (name_of(own) + L".partial-").c_str()));
    folders.aside[0] = L'\0';
    folders.shape = run_folder_shape::cache_sibling;
    sweep_clock = slow_clock;
    const ULONGLONG started = GetTickCount64();
    start_cache_sweep(folders, cache_template.c_str(), own_identifier);
    stop_sweep();
    EXPECT_EQ(others(), std::vector<std::wstring>{name_of(recent)})
        << "stop_sweep came back before the removal had ended, after " << GetTickCount64() - started << " ms";
}

// The folder that a clock watches, and how many files of a folder in it
// named as a sibling of the cache may stay before its time is up.
std::wstring watched_root;
constexpr int files_left_when_time_is_up = 20;

// A clock whose time is up once a sibling's folder in the watched root
// holds few enough files: the removal has begun there.
ULONGLONG clock_running_out_in_a_sibling() {
    constexpr ULONGLONG well_past_the_deadline = 3600000;
    for (const std::wstring& name : directory_names(watched_root)) {
        if (name.find(L".partial-") != std::wstring::npos &&
            count_files(watched_root + L"\\" + name) <= files_left_when_time_is_up) {
            return well_past_the_deadline;
        }
    }
    return 0;
}

// Cut short inside its deletion, a removed folder is left under a name of
// the run's own siblings, for a later sweep of this cache to finish; never
// half removed under its own name.
TEST_F(old_versions_test, a_removal_cut_short_leaves_the_rest_to_the_sweep_of_the_runs_own_cache) {
    const std::wstring oldest = version(L"1.0", 0x1111, 3);
    const std::wstring recent = version(L"2.0", 0x2222, 2);
    for (int index = 0; index < 40; ++index) {
        write_whole_file(oldest + L"\\extra" + std::to_wstring(index) + L".txt", {});
    }
    watched_root = root;
    sweep_clock = clock_running_out_in_a_sibling;
    remove_old_versions();

    EXPECT_FALSE(directory_exists(oldest));
    std::vector<std::wstring> left;
    for (const std::wstring& name : others()) {
        std::uint32_t process_id = 0;
        if (read_run_folder_name(name.c_str(), (name_of(own) + L".partial-").c_str(), run_folder_shape::cache_sibling,
                                 process_id) &&
            process_id == GetCurrentProcessId()) {
            left.push_back(root + L"\\" + name);
        }
    }
    ASSERT_EQ(left.size(), 1u) << "not left under a name of the run's own siblings";
    EXPECT_EQ(count_files(left[0]), files_left_when_time_is_up) << "not stopped right after the entry that used the time";
    EXPECT_TRUE(cache_folder_complete(recent.c_str(), 0x2222));
}

// A template that puts the version in a folder above: other contents of the
// same version lie beside the run's, and go but the most recently used; the
// folders of other versions lie elsewhere and stay.
TEST_F(old_versions_test, a_version_in_a_folder_above_leaves_other_contents_of_the_same_version) {
    const std::wstring by_version = root + L"\\{VERSION}\\app-";
    const std::wstring own_here = unpack_for_cache(L"3.0\\app-" + digits_of(own_identifier), own_identifier);
    const std::wstring older = unpack_for_cache(L"3.0\\app-" + digits_of(0x1111), 0x1111);
    set_last_use(older, 3);
    const std::wstring newer = unpack_for_cache(L"3.0\\app-" + digits_of(0x2222), 0x2222);
    set_last_use(newer, 2);
    const std::wstring elsewhere = unpack_for_cache(L"2.0\\app-" + digits_of(0x4444), 0x4444);
    set_last_use(elsewhere, 4);

    remove_old_cache_versions({own_here.c_str(), by_version.c_str(), own_identifier}, never, 1);

    EXPECT_FALSE(directory_exists(older));
    std::vector<std::wstring> left = {name_of(own_here), name_of(newer)};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(directory_names(root + L"\\3.0"), left);
    EXPECT_TRUE(cache_folder_complete(elsewhere.c_str(), 0x4444));
}

// Nothing goes where the template cannot be expanded or does not give the
// run's own folder, or once the removal is to stop.
TEST_F(old_versions_test, nothing_goes_where_the_template_does_not_tell_or_the_removal_is_to_stop) {
    const std::wstring oldest = version(L"1.0", 0x1111, 3);
    const std::wstring recent = version(L"2.0", 0x2222, 2);
    std::vector<std::wstring> both = {name_of(oldest), name_of(recent)};
    std::sort(both.begin(), both.end());
    for (const std::wstring& other_template : {root + L"\\app-{NOPE}-", root + L"\\apps-{VERSION}-"}) {
        SCOPED_TRACE(narrow(other_template));
        remove_old_cache_versions({own.c_str(), other_template.c_str(), own_identifier}, never, 1);
        EXPECT_EQ(others(), both);
    }
    const std::atomic<bool> stop{true};
    remove_old_versions(stop);
    EXPECT_EQ(others(), both);
    remove_old_versions(never, 0);
    EXPECT_EQ(others(), both) << "past the deadline";
}

}  // namespace
