// A new command's records start from their defaults; what the run keeps
// across commands survives.
#include "report/run_context.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/text.h"

namespace {

RunContext run;

TEST(RunContext, ANewCommandStartsFromTheDefaultsAndKeepsTheRunsOwnItems) {
  // Leave what a previous command could have left anywhere in the records.
  std::memset(static_cast<void*>(&run.settings), 0x5A, sizeof run.settings);
  std::memset(static_cast<void*>(&run.totals), 0x5A, sizeof run.totals);
  std::memset(static_cast<void*>(run.dest_table), 0x5A, sizeof run.dest_table);
  std::memset(run.fail_info.error_text, 0x5A, sizeof run.fail_info.error_text);
  run.settings.sleep_secs = 5;
  copy_text(run.machine_id, "PC2.TST");
  copy_text(run.readback_name, "PC2.bac");
  const char* failing = "B:";
  run.fail_info.destination = failing;
  run.fail_info.reported_size = 77;
  run.dest_count = 3;

  run.reset_command();

  TestSettings fresh;
  EXPECT_STREQ(fresh.log_name, "vantor.log");
  // -z is remembered; only its given flag decides whether a command sleeps.
  fresh.sleep_secs = 5;
  EXPECT_TRUE(run.settings == fresh);
  EXPECT_TRUE(run.totals == RunTotals{});
  for (const DestEntry& d : run.dest_table) EXPECT_TRUE(d == DestEntry{});
  for (char c : run.fail_info.error_text) ASSERT_EQ(c, '\0');
  EXPECT_EQ(run.fail_info.machine, run.machine_id);
  EXPECT_EQ(run.fail_info.comment, run.settings.comment);
  EXPECT_EQ(run.fail_info.destination, failing);
  EXPECT_EQ(run.fail_info.reported_size, 77u);
  EXPECT_STREQ(run.machine_id, "PC2.TST");
  EXPECT_STREQ(run.readback_name, "PC2.bac");
  EXPECT_EQ(run.dest_count, 3);
}

}  // namespace
