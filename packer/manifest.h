// Application manifests: the check of one given with --manifest, the
// execution level a program's manifest asks for, and the launcher's manifest
// asking for that level.
#pragma once

#include <string>
#include <vector>

// The levels of requestedExecutionLevel: a program that asks for more than
// asInvoker cannot be started by a launcher that does not ask for as much.
enum class execution_level { as_invoker, highest_available, require_administrator };

// Checks that manifest is an application manifest as far as the packer
// reads one: UTF-8 text (a byte order mark allowed) whose root element is
// assembly, in any namespace prefix (asmv1:assembly), after an optional XML
// declaration, comments and white space. Returns false otherwise with
// reason completing a sentence that names the file ("is not an application
// manifest: its root element is not assembly").
bool check_manifest(const std::vector<unsigned char>& manifest, std::string& reason);

// Reads the level that a manifest's requestedExecutionLevel element asks
// for, in any namespace prefix, leaving out comments; as_invoker where it
// has none. Returns false with reason completing a sentence that names the
// manifest ("is not UTF-8 text", "asks for the unknown execution level X")
// when it cannot say.
bool read_execution_level(const std::vector<unsigned char>& manifest, execution_level& level, std::string& reason);

// The launcher's own manifest with its requestedExecutionLevel asking for
// level instead of asInvoker. Returns false with reason completing a
// sentence that names the manifest when it holds no level="asInvoker" or
// more than one.
bool ask_for_execution_level(std::vector<unsigned char>& manifest, execution_level level, std::string& reason);
