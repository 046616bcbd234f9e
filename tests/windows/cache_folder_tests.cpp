// The cache folder in process: the record that the unpacking writes last,
// what makes a folder complete, and the move of an unpacked folder into
// the cache's place.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "format/format.h"
#include "payload/payload.h"
#include "payload/payload_hooks.h"
#include "target/target.h"
#include "target/target_hooks.h"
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
// Links, and places that cannot be had

TEST_F(cache_folder_test, a_cache_place_is_open_while_nothing_or_a_folder_itself_is_there) {
    const std::wstring folder = root + L"\\folder";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((folder + L"\\inner").c_str(), nullptr));
    write_whole_file(root + L"\\file", {'f'});
    const std::wstring link = root + L"\\link";
    make_link(link, folder, true);
    const std::pair<std::wstring, bool> cases[] = {
        {root + L"\\missing", true},
        {root + L"\\missing\\deeper\\cache", true},
        {folder, true},
        {L"C:\\windows", true},      // just below a drive's root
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
}

// The failure that a place where the user may not write gives.
BOOL refused_create_directory(const wchar_t*) {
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

}  // namespace
