// The moment a benchmarked application starts, handed to the benchmark
// runner: the wall-clock time in nanoseconds since 1970 as decimal text, in
// the file that ONEFILE_BENCH_STAMP names. Wine reads the same clock as the
// runner on the host, so the runner subtracts its own launch time from it.
#pragma once

// The exit code of a benchmarked application that wrote its stamp; the runner
// checks that the launcher passed it on.
constexpr int stamp_written_exit_code = 42;
// The exit code when the stamp could not be written.
constexpr int stamp_failed_exit_code = 43;

// Writes the stamp. Returns false when the variable is unset or too long, or
// when the file cannot be written; a partial file may then remain.
bool write_start_stamp();
