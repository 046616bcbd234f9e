// Attached data alone in a file of its own, as the forge tools and the host
// tests want it, written by the packer's own writer.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "packer/attached_writer.h"

// Writes the attached data for the entries into file. Returns false with one
// line in error, as write_attached_data gives it or "FILE: cannot write:
// REASON".
bool write_attached_data_file(const std::vector<payload_entry>& entries, const compression_settings& settings,
                              const std::filesystem::path& file, std::string& error);
