// A cache run that finds no complete cache folder: it unpacks beside the
// cache folder, into the folder made when the mode was decided, writes the
// record last and moves the folder into place in one step.
#include "child/child.h"
#include "payload/payload.h"
#include "run_modes.h"

int fill_cache_and_run(const launcher_build& build, const run_folders& folders, run_arguments arguments) {
    start_waiting_child(build, folders.target, arguments);
    cache_record record;
    begin_cache_record(record, build.content_identifier);
    const entry_observer recording = {note_cache_entry, &record};
    open_payload_reader();
    unpack_entries(folders.unpack, &recording);
    write_cache_record(record, folders.unpack);
    // Where another run's complete folder took the place first, the
    // application runs from that one, and this run's copy goes with the
    // clean-up. Where the place cannot be had, it runs from this run's
    // copy, which goes as a per-run folder does; the child, told the cache
    // folder at its start, is started again.
    const wchar_t* folder = folders.target;
    if (place_in_cache(folders.unpack, folders.target, build.content_identifier, folders.aside) ==
        cache_placement::kept) {
        folder = folders.unpack;
        discard_child();
        start_waiting_child(build, folder, arguments);
    }
    start_application(build, folder, arguments);
    // While the child runs: what ended first runs left beside the cache
    // folder, and a damaged one this run moved aside.
    start_sweep(folders);
    return finish_parent_run();
}
