// Prometheus text-format figures of the run (vantor --metrics FILE), for a
// collector such as node_exporter's textfile folder: per destination bytes,
// copies, compares, failures and last rates, and the run's state.
#pragma once
#include <cstdint>
#include <string>

#include "core/settings.h"

// Takes `path` as the metrics file; the reason (an "ERROR: " line) when it
// cannot be one, or nullptr. The file is made empty when it is missing.
[[nodiscard]] const char* metrics_prepare(const char* path);
// The metrics file, or "" when the run has none.
[[nodiscard]] const char* metrics_path();

// After the run's checks: every destination gets its series, the file is
// written, and written once more when the process ends.
void metrics_begin(const char* machine, const DestEntry* dests, int count);
void metrics_copied(const char* dest, bool write, std::uint64_t bytes, double rate_kb_per_s);
void metrics_compared(const char* dest, bool failed);
void metrics_copy_error(const char* dest);

// The file's text at Unix time `now` (seconds), with `running` as the state.
[[nodiscard]] std::string metrics_text(double now, bool running);
