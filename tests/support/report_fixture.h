// Helpers shared by the report tests and their child programs.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/settings.h"
#include "core/text.h"
#include "report/run_context.h"
#include "support/child.h"

using testsupport::command_output;

// Appends a destination with these totals to the run's dest_table.
inline void add_destination(RunContext& run, const char* name, double bytes, double rate,
                            std::uint32_t passes, std::uint32_t failures) {
  DestEntry& d = run.dest_table[run.dest_count++];
  copy_text(d.name, name);
  d.total_bytes = bytes;
  d.avg_rate = rate;
  d.pass_count = passes;
  d.fail_count = failures;
}
