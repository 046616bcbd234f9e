#pragma once

// The probe's run: reports what it was given and does what its PROBE_
// variables ask (probe_run.cpp), for the arguments and the path of the
// module that holds it; returns the exit code.
int run_probe(int argc, wchar_t** argv, const wchar_t* module_path);
