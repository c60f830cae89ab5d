// Files handled as C streams by their DOS-style names: the options file and
// the probe file a destination check writes.
#pragma once
#include <cstdio>

// Maps `name` (map_dos_name) and opens it with std::fopen's `mode`; nullptr
// when the name does not map or the open fails.
[[nodiscard]] std::FILE* open_stream(const char* name, const char* mode);

// Removes the file `name` (mapped as above) unless it is a directory: a
// directory of that name is the user's, never a file this program left.
void remove_unless_directory(const char* name);
