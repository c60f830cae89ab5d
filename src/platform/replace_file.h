// A file replaced whole by rename, for readers that must never see half of
// it (a metrics collector reading while the run writes).
#pragma once
#include <cstddef>

enum class ReplaceTarget { ready, link, not_regular, failed };

// Opens `path` without following a symbolic link, making it empty when it
// is missing, and says whether it may be replaced.
[[nodiscard]] ReplaceTarget prepare_replace_target(const char* path);

// Writes `size` bytes to a new file beside `path` and renames it over
// `path`; false when a step fails or `path` is no longer a regular file.
[[nodiscard]] bool replace_file(const char* path, const char* data, std::size_t size);
