// Per-destination throughput accounting.
#pragma once
#include <cstdint>

#include "core/settings.h"

void account_copy(DestEntry& entry, std::uint32_t copied_bytes, std::uint32_t time);
