// What tests of the path template expansion replace: the readings it takes
// from the system. Only the pathspec folder's own code and tests include
// this.
#pragma once

#include <cstdint>

// Where the expansion takes the clock, the process id, the temporary
// directory and the executable's path from. current_pathspec_sources starts as
// system_pathspec_sources and the launcher never changes it; tests point its
// members at fixed readings and put the defaults back afterwards.
// ({HOME}, {CACHE_DIR} and the random suffix always ask the system.)
struct pathspec_sources {
    // GetSystemTimeAsFileTime: 100-ns intervals since 1 January 1601 UTC.
    std::int64_t (*system_time)();
    // GetCurrentProcessId.
    std::uint32_t (*process_id)();
    // GetTempPathW: length on success, the size needed (terminator included)
    // when capacity is too small, 0 on failure.
    std::uint32_t (*temp_path)(std::uint32_t capacity, wchar_t* buffer);
    // executable_module_name: the running executable's own path, not
    // argument 0 as typed, which names nothing but relative to the user's
    // current directory and search path. Null when it cannot be had.
    const wchar_t* (*program_path)();
};
extern const pathspec_sources system_pathspec_sources;
extern pathspec_sources current_pathspec_sources;
