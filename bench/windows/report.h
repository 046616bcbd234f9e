// One line of results on standard output, which the benchmark runner reads.
// The bench programs are GUI-subsystem programs like the launcher, so that
// their start costs the same under Wine; they write through the inherited
// handle instead of a console.
#pragma once

// Formats like printf and writes the text; returns false when it did not fit
// or could not be written.
bool report(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Nanoseconds on the performance counter.
unsigned long long now_nanoseconds();
