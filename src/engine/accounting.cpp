/*
 * Folds each copy into its destination's running totals. Once a rate is known, an untimed copy
 * adds bytes and stretches total_time to fit the average, so avg_rate stays put.
 */
#include "engine/accounting.h"

namespace {
constexpr double MS_PER_HUNDREDTH = 10.0;
}

void account_copy(DestEntry& entry, std::uint64_t copied_bytes, double time) {
  const double bytes = static_cast<double>(copied_bytes);
  const double t = time;
  if (t != 0.0) {
    entry.total_time += t;
    entry.total_bytes += bytes;
    if (entry.avg_rate == 0.0) {
      // Bytes per millisecond: 1000 bytes in 10 hundredths give 1000 / 100 = 10.
      entry.avg_rate = bytes / (t * MS_PER_HUNDREDTH);
      // Earlier untimed bytes are folded in at the first measured rate.
      if (entry.avg_rate != 0.0)
        entry.total_time = entry.total_bytes / (entry.avg_rate * MS_PER_HUNDREDTH);
    } else {
      entry.avg_rate = entry.total_bytes / (entry.total_time * MS_PER_HUNDREDTH);
    }
  } else {
    entry.total_bytes += bytes;
    if (entry.avg_rate != 0.0)
      entry.total_time = entry.total_bytes / (entry.avg_rate * MS_PER_HUNDREDTH);
  }
}
