// The run's folders: where they lie, how they are made and written into,
// the cache folder and its completeness record, and how they go again: the
// clean-up's removal, the deletion walk it uses, and the sweep of what
// ended runs left.
//
// Every deletion here acts only on what a run of the launcher made: the
// folder this run made (its per-run folder, or the cache's partial sibling
// it unpacks into), the folders it made above it, and folders of ended runs
// whose names have exactly the shape a run gives them. None is entered or
// removed through a link.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "format/format.h"
#include "pathspec/pathspec.h"

// ---- Where the run's folders lie ------------------------------------------------

// Where a per-run folder lies; parent and child expand it alike, from the
// run's identity that the parent publishes. An executable built with a
// folder for its per-run folders puts per_run_folder_name there instead.
inline constexpr wchar_t per_run_folder_template[] = L"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}";
inline constexpr wchar_t per_run_folder_name[] = L"onefile_{PID}_{TIME_US}_{RANDOM}";
// How a per-run folder's name begins, before {PID}.
inline constexpr wchar_t per_run_folder_prefix[] = L"onefile_";
// A cache run unpacks beside the cache folder, under its name, this marker,
// the parent's process id, "_" and a random suffix, and moves that folder
// into place once it is complete; a damaged cache folder goes aside under a
// name of the same shape.
inline constexpr wchar_t partial_marker[] = L".partial-";

// The shapes of the names that runs give the folders they may leave behind,
// after the prefix of their kind.
enum class run_folder_shape {
    // A per-run folder, as per_run_folder_template ends it
    // ({PID}_{TIME_US}_{RANDOM}): the parent's process id, "_", the six
    // digits of {TIME_US}, "_", a random suffix.
    per_run,
    // A cache folder's partial or aside sibling: the parent's process id,
    // "_", a random suffix (the prefix is the cache folder's name and
    // partial_marker).
    cache_sibling,
};

// The folders of one run, each a full path.
struct run_folders {
    // Where the application runs from: the per-run folder, or the cache
    // folder.
    wchar_t target[path_capacity];
    // Where a parent unpacks: the per-run folder itself, or the cache
    // folder's partial sibling.
    wchar_t unpack[path_capacity];
    // Where a damaged cache folder is moved to make room; empty for a
    // per-run folder.
    wchar_t aside[path_capacity];
    // How the names of the folders that ended runs left beside target begin.
    wchar_t leftover_prefix[path_capacity];
    // How those names go on.
    run_folder_shape shape;
};

// Names a fresh per-run folder (folder_template: per_run_folder_template,
// or another folder followed by per_run_folder_name) and what goes with it.
// False when the template cannot be expanded (the caller reports it); a
// folder whose full path does not fit ends the run silently.
bool name_per_run_folders(run_folders& folders, const wchar_t* folder_template);

// Names the cache folder (cache_template expanded, then identifier's
// sixteen digits), its partial and aside siblings, each with this process's
// id and a fresh random suffix, and what goes with them. False when the
// template cannot be expanded; a name that does not fit ends the run
// silently.
bool name_cache_folders(run_folders& folders, const wchar_t* cache_template, std::uint64_t identifier);

// A child's folder: in cache mode (a non-empty cache_template) the one the
// parent named in TIRGOS_ONEFILE_TARGET, or the cache folder where it named
// none; otherwise the per-run folder of the run's identity, per_run_template
// expanded. Only target is named. False when a template cannot be expanded.
bool name_child_folder(run_folders& folders, const wchar_t* cache_template, const wchar_t* per_run_template,
                       std::uint64_t identifier);

// Whether name is, exactly, prefix (letter case included) followed by the
// rest of the shape: the process id in decimal as "%ld" writes it (1 to 10
// digits without a leading zero, neither 0 nor above 2^31 - 1), and a
// suffix that make_random_suffix could have written (random_suffix_length
// characters of the alphabet, the last of them ending in the zero bits),
// with nothing after it. Then process_id holds the id. Looks at nothing
// but the text.
bool read_run_folder_name(const wchar_t* name, const wchar_t* prefix, run_folder_shape shape,
                          std::uint32_t& process_id);

// Whether name is, exactly, what pattern gives (its text, letter case
// included, where each "*" stands for any run of characters, none
// included) followed by sixteen digits as store_identifier_digits writes
// them (lower case), with nothing after. Then identifier holds their value.
// Looks at nothing but the text.
bool read_cache_folder_name(const wchar_t* name, const wchar_t* pattern, std::uint64_t& identifier);

// Names a new sibling of cache_folder: its name, partial_marker, this
// process's id, "_" and a fresh random suffix, the shape a sweep of the
// cache folder's runs removes once this process has ended. False when it
// does not fit.
bool name_cache_sibling(wchar_t (&sibling)[path_capacity], const wchar_t* cache_folder);

// ---- Who may change the run's folders ------------------------------------------

// The security attributes for every folder a run makes: owner the user of
// the process's token; full access for that user, SYSTEM and
// Administrators, passed down to every file and folder below; nothing for
// anyone else; protected from what the parent folder passes down. Built on
// the first call, once in the process, from any thread. Null when the
// system cannot build them (the token's user cannot be read): a folder
// made without them takes what its parent passes down.
SECURITY_ATTRIBUTES* private_folder_security();

// Whether a descriptor's owner and DACL let no account but the user of the
// process's token, SYSTEM and Administrators change what it guards: one of
// them owns it, and no entry of its DACL that applies to the object itself
// (not only to what is made inside it later) allows another account to
// write into it, delete or rename it, or change its permissions or owner.
// False without an owner or a DACL (no DACL admits everyone), and for an
// entry that allows, of a type not read here. Safe from any thread.
bool descriptor_is_private(PSECURITY_DESCRIPTOR descriptor);

// Whether folder's owner and DACL, as GetFileSecurityW gives them, are
// descriptor_is_private. False when they cannot be read or take more than
// 4096 bytes. Reads the folder's descriptor only; safe from any thread.
bool folder_is_private(const wchar_t* folder);

// ---- Making folders -------------------------------------------------------------

// The created-directory list holds at most this many paths, the user's home
// directory first.
inline constexpr std::int32_t created_directory_capacity = 1024;

// Makes sure the directory path exists, remembering it in the created-directory
// list. True when it exists or counts as existing: it is in the list (compared
// exactly, letter case included), it is a bare drive such as "C:", or
// CreateDirectoryW made it (with private_folder_security) or found something
// of that name. False, with
// nothing remembered, when CreateDirectoryW fails otherwise. The first call
// starts the list with the expansion of "{HOME}" and ends the run with the
// spec message when that expansion fails. Also false once
// stop_target_writes has stopped the writes: the caller's next write then
// parks it, after it has closed what it holds open.
bool create_directory_cached(const wchar_t* path);

// Creates the missing directories above path, not path itself: the nearest
// parent first, one level further up while an attempt fails, then each failed
// level once more on the way back down. Failures are not reported; the file
// open that follows shows them, or parks where the writes were stopped. A
// path longer than path_capacity - 1 ends the
// run at once.
void create_parent_directories(const wchar_t* path);

// Removes, deepest first, the folders above folder that this run created
// because they did not exist (a temporary folder named by %TMP% that was
// missing), while they are empty; the first that is not stops it. For the
// clean-up, once folder is gone; safe from any thread after
// stop_target_writes or after the unpacking.
void remove_created_parents(const wchar_t* folder);

// ---- Writing into the run's folder against an interruption -------------------------

// Every creation of a directory or file in the folder a run unpacks into,
// and every write into a file there, lies between begin_target_write and
// end_target_write, so that an interruption's clean-up can stop them before
// it deletes the folder.

// Holds off stop_target_writes until end_target_write and returns true; or
// returns false, holding nothing, once the writes have been stopped: the
// caller then closes what it holds open in the folder and calls
// park_unpacking.
bool begin_target_write();
void end_target_write();

// Never returns: the unpacking's thread sleeps so that the interruption's
// clean-up can finish and the system's default action end the process.
// Ending the process from here would cut that clean-up short.
[[noreturn]] void park_unpacking();

// Marks the unpacking as started: from then on a clean-up removes the
// folder. Called right before the first entry is read, or within the write
// that makes a cache run's folder.
void mark_unpacking_started();

// Whether the unpacking may have written into the folder: false until
// mark_unpacking_started. Safe to call from any thread.
bool unpacking_started();

// Stops every further creation of a directory or file in the folder and
// every write into a file there, waiting for one under way to end. From
// then on the unpacking closes the file it has open and parks its thread
// for good, so that the caller can delete the folder undisturbed; the
// system's default action for the event then ends the process. Safe to
// call from any thread, at any time, more than once.
void stop_target_writes();

// ---- The cache folder ---------------------------------------------------------------

// Whether folder is a complete cache folder for identifier: it holds the
// cache record for that identifier, and every entry that the record names
// is a file of the recorded size. False for anything else (no record, a
// record of another identifier or damaged, a file missing or of another
// size, a path too long), and when the record cannot be read; a record
// that is a link is never opened through it, and so reads as none.
bool cache_folder_complete(const wchar_t* folder, std::uint64_t identifier);

// As cache_folder_complete, for the folder a run is to start from: a
// complete folder is marked as used now, its record's last write time set
// to the present, which is how the removal of old versions tells the most
// recently used. A record that cannot be opened to change its times (the
// user may only read it, a read-only volume) leaves the folder complete and
// unmarked. The record is never opened through a link.
bool use_cache_folder(const wchar_t* folder, std::uint64_t identifier);

// When folder was last used as a cache folder of identifier: its record's
// last write time. False when it has no record (never read through a link)
// that begins as one for identifier; the files are not looked at.
bool cache_folder_last_use(const wchar_t* folder, std::uint64_t identifier, FILETIME& used);

// Whether a run may fill the cache at cache_folder or use what is there:
// nothing is there (the folders above it may be missing too), or a folder
// that is itself there, a directory and not a symbolic link or junction,
// which the system marks as a reparse point (Wine 8 too, though it opens
// what a link points to), and that no other account may change
// (folder_is_private). False for a link, a file, a folder that others may
// change, or what cannot be looked at; such a place is neither entered,
// nor moved, nor deleted.
bool cache_place_is_open(const wchar_t* cache_folder);

// Makes the folder that a cache run unpacks into, new, with the folders
// above it that are missing, all with private_folder_security; once it is
// made, the unpacking counts as started, so that a clean-up removes it.
// False when it cannot be made (a place the user may not write, or no
// security attributes to make it with: nothing is made then) or was there
// already: whatever that is, a link perhaps, it is not this run's. Parks as
// a write does once the writes are stopped.
bool make_unpack_folder(const wchar_t* folder);

// The completeness record of a cache folder, built while the unpacking
// reports its entries: the identifier, then every entry's name and size in
// the order of the payload stream. The bytes live on the heap for the rest
// of the process.
struct cache_record {
    struct bytes {
        using value_type = unsigned char;
        unsigned char* data = nullptr;
        std::size_t size = 0;
        std::size_t capacity = 0;
        // Ends the run with the memory message when the record cannot grow.
        void push_back(unsigned char value);
    };
    // The head and the first part's entries; then the second part's, which
    // the unpacking writes in turns with the first's.
    bytes parts[payload_format::largest_part_count];
};

// Starts the record for identifier.
void begin_cache_record(cache_record& record, std::uint64_t identifier);

// Notes an entry of the given part (0 or 1) of the payload stream; the
// context is the cache_record. Its form is that of the unpacking's
// entry_observer.
void note_cache_entry(void* record, std::size_t part, const wchar_t* name, std::uint64_t size);

// Writes the record, ended, into folder under its name; after every file,
// so that a folder holding it holds them all. Ends the run with the
// unpacking's messages when it cannot; parks as a write does once the
// writes are stopped.
void write_cache_record(cache_record& record, const wchar_t* folder);

enum class cache_placement {
    placed,  // the unpacked folder is the cache folder now
    taken,   // another run's complete folder holds the place; the unpacked one is left as it was
    kept,    // the place could not be had; the unpacked folder is left as it was
};

// Moves the unpacked folder, complete with its record, to cache_folder in
// one step. When the place is taken by a folder that is not complete for
// identifier, that one is first moved to aside (a new name in the same
// folder). What took the place is looked into and moved only while it is a
// folder itself that no other account may change (cache_place_is_open);
// anything else leaves the place not had. Each move parks as a write does once the writes are stopped.
cache_placement place_in_cache(const wchar_t* unpacked, const wchar_t* cache_folder, std::uint64_t identifier,
                               const wchar_t* aside);

// ---- Removing the run's folder --------------------------------------------------

// Fixes the folder that remove_run_folder deletes; called before the
// console control handler is registered, and again only while the
// unpacking has not started, which a removal checks before it reads the
// folder. A folder that does not fit ends the run at once.
void set_removed_folder(const wchar_t* folder);

// Once the unpacking has started, deletes the folder that set_removed_folder
// fixed with up to 21 attempts and 20 pauses of 100 ms, stopping as soon as
// it is gone, then the folders above it that the run made. Says nothing
// when it stays. Safe from any thread; two removals at once take turns.
void remove_run_folder();

// Removes directory and everything below it, as far as the system lets it,
// the deepest entries first. Acts only below directory, whatever the length
// of the paths: a symbolic link or junction inside is removed as a link
// where the system can do that, and is otherwise left alone, but nothing it
// points to is ever entered or deleted; a read-only entry is made writable
// first. A directory that is itself a link is left alone. Deletes nothing
// at all while anything in the tree is in use (a file another process holds
// open, a module it has loaded), so that a program still running from the
// directory keeps every file. Says nothing about what stays.
void delete_directory_tree(const wchar_t* directory);

// As delete_directory_tree, for the sweep: in a work area of its own, which
// one thread at a time may use, so that it never waits for a clean-up nor a
// clean-up for it; and it stops between two entries once stop is set or
// the sweep's clock (read_sweep_clock of target_hooks.h) has reached
// deadline. Stopped while it checks the tree, it has deleted nothing;
// stopped while it removes it, it leaves the entries it has not reached,
// all of which were free when the check ended, for a later deletion to
// check and remove as a whole tree again. Returns false when it stopped so.
bool delete_directory_tree_until(const wchar_t* directory, const std::atomic<bool>& stop, ULONGLONG deadline);

// The check of delete_directory_tree_until alone, in its work area: true
// when directory is there, no link, and nothing in it is in use, checked
// whole before stop was set or deadline reached. Deletes nothing.
bool directory_tree_is_free_until(const wchar_t* directory, const std::atomic<bool>& stop, ULONGLONG deadline);

// ---- Folders of ended runs -------------------------------------------------------

// Where a sweep looks, and what it leaves.
struct sweep_places {
    const wchar_t* parent_directory;  // the folder that holds the runs' folders
    const wchar_t* name_prefix;       // how their names begin
    run_folder_shape shape;           // how their names go on
    const wchar_t* own_directory;     // this run's own folder: never touched
    const wchar_t* moved_aside;       // where this run may have moved a damaged cache folder; or null
};

// Removes moved_aside, then the folders in parent_directory whose names
// have the shape (read_run_folder_name) and whose run has ended: no process
// of that id runs, or the one that does started after the folder was made.
// own_directory is never touched, nor a folder that is a link or in use
// (delete_directory_tree_until keeps those whole), nor one that another
// account may change (folder_is_private); each gets one attempt.
// Stops between two entries of a deletion once ten seconds have passed
// since it began (read_sweep_clock of target_hooks.h) or stop is set. Says
// nothing. Runs in the calling thread; one sweep at a time.
void sweep_ended_runs(const sweep_places& places, const std::atomic<bool>& stop);

// ---- Old versions in the cache ---------------------------------------------------

// A run's cache folder, and what tells the folders of the same template for
// other contents beside it.
struct cache_versions {
    const wchar_t* cache_folder;    // the run's own, a full path
    const wchar_t* cache_template;  // what it was named from
    std::uint64_t identifier;       // its content's, its last sixteen digits
};

// Removes, beside versions.cache_folder, the cache folders of other
// identifiers whose names its template gives with any version text
// ({VERSION}, {FILE_VERSION}, {PRODUCT_VERSION}), all but the most recently
// used of those whose record names the identifier of their name
// (cache_folder_last_use), which stays even when damaged: its own
// version's next run repairs it. A template that puts the version in a
// folder above the last name has only other contents of the same version
// beside the run's; nothing happens for one that cannot be expanded, or
// whose last name does not give the cache folder's. Each folder goes only
// when it is a folder itself that no other account may change
// (folder_is_private), complete for the identifier its name holds
// (cache_folder_complete) and nothing in it is in use
// (directory_tree_is_free_until): then it is first renamed to a new
// sibling of the run's own cache folder (name_cache_sibling), so that a
// removal cut short leaves it where the sweep of a later run finds it, and
// renamed back should something in it come into use meanwhile. Stops
// between two folders, and between two entries of a deletion, once stop is
// set or the sweep's clock has reached deadline. Says nothing.
void remove_old_cache_versions(const cache_versions& versions, const std::atomic<bool>& stop, ULONGLONG deadline);

// Starts sweep_ended_runs on a thread of its own, with a stop flag that
// stop_sweep sets, and returns at once; without a thread there is no sweep
// in this run. It sweeps the folder that holds folders.target, for
// folders of folders' kind, leaving folders.unpack alone and removing
// folders.aside first where that is named. The sweep keeps copies of the
// names for as long as the process runs. Once a run.
void start_sweep(const run_folders& folders);

// As start_sweep, for a run whose application runs from the cache folder
// folders.target, named from cache_template for identifier: once the sweep
// is done, the same thread, at background priority, removes old versions
// beside it (remove_old_cache_versions), within ten seconds of its own,
// which stop_sweep waits for. cache_template stays for the process.
void start_cache_sweep(const run_folders& folders, const wchar_t* cache_template, std::uint64_t identifier);

// Gives the sweep that start_sweep started a fifth of a second to finish,
// then asks it to stop and waits a tenth more at most; what it has not done
// stays for a later run. The removal of old versions that start_cache_sweep
// adds is not stopped so: it gets twelve seconds to finish (its own limit
// is ten) before it is asked to stop too. Does nothing without one.
void stop_sweep();
