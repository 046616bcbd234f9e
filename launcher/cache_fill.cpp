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
    const bool in_cache = place_in_cache(folders.unpack, folders.target, build.content_identifier,
                                         folders.aside) != cache_placement::kept;
    const wchar_t* const folder = in_cache ? folders.target : folders.unpack;
    if (!in_cache) {
        discard_child();
        start_waiting_child(build, folder, arguments);
    }
    start_application(build, folder, arguments);
    // While the child runs: what ended first runs left beside the cache
    // folder, and a damaged one this run moved aside; then, where the
    // application runs from the cache, old versions.
    if (in_cache) {
        start_cache_sweep(folders, build.cache_template, build.content_identifier);
    } else {
        start_sweep(folders);
    }
    return finish_parent_run();
}
