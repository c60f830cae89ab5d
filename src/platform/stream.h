// Files handled as C streams by their DOS-style names: the options file.
#pragma once
#include <cstdio>

// Maps `name` (map_dos_name) and opens it with std::fopen's `mode`; nullptr
// when the name does not map or the open fails.
[[nodiscard]] std::FILE* open_stream(const char* name, const char* mode);
