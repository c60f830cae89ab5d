/*
 * Clears the per-command records in place, carries the sleep time across, and points the failure
 * record at this run's buffers.
 */
#include "report/run_context.h"

#include "core/text.h"

void RunContext::reset_command() {
  const std::uint32_t sleep_secs = settings.sleep_secs;
  settings = TestSettings{};
  settings.sleep_secs = sleep_secs;
  totals = RunTotals{};
  for (DestEntry& d : dest_table) d = DestEntry{};
  fail_info.machine = machine_id;
  fail_info.comment = settings.comment;
  clear_text(fail_info.error_text);
}
