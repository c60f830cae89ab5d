// Per-destination throughput accounting.
#pragma once
#include <cstdint>

#include "core/settings.h"

// `time` is the copy's time in hundredths of a second, with its fraction.
void account_copy(DestEntry& entry, std::uint64_t copied_bytes, double time);
