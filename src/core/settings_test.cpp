// reset_settings puts every per-command record back into its start state and
// leaves the process-wide items alone.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/settings.h"

namespace {

// Looks at the whole buffer rather than stopping at the first NUL, so text left behind an emptied
// string still fails the test.
bool all_zero(const char* text, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i)
    if (text[i] != 0) return false;
  return true;
}

// Fills the records with 0x5A bytes, calls reset_settings once and checks each field. A 16-bit
// field then starts as 0x5A5A, which is no default, so a field the reset forgets shows up.
TEST(Settings, ResetRestoresEveryStartValue) {
  // Leave what a previous command could have left anywhere in the records.
  std::memset(&test_settings, 0x5A, sizeof test_settings);
  std::memset(&run_totals, 0x5A, sizeof run_totals);
  std::memset(dest_table, 0x5A, sizeof dest_table);
  // Only the text is filled here; the other members of fail_info are pointers and a size, which
  // get definite values below.
  std::memset(fail_info.error_text, 0x5A, sizeof fail_info.error_text);
  std::strcpy(machine_id, "PC2.TST");
  std::strcpy(readback_name, "PC2.bac");
  // Overwrites the 0x5A filler with a known value, because this field has to come through the
  // reset unchanged.
  test_settings.sleep_secs = 5;
  const char* failing = "B:";
  fail_info.destination = failing;
  fail_info.reported_size = 77;
  // Null beforehand, so the pointer checks pass only if the reset itself sets both.
  fail_info.machine = nullptr;
  fail_info.comment = nullptr;
  dest_count = 3;

  reset_settings();

  const TestSettings& s = test_settings;
  EXPECT_TRUE(all_zero(s.dest_list, sizeof s.dest_list));
  EXPECT_TRUE(all_zero(s.user_file, sizeof s.user_file));
  EXPECT_TRUE(all_zero(s.pattern, sizeof s.pattern));
  EXPECT_TRUE(all_zero(s.comment, sizeof s.comment));
  // Compared as a string, since this buffer has a default that is not all zeros; bytes after its
  // NUL are not checked.
  EXPECT_STREQ(s.log_name, "vantor.log");
  EXPECT_EQ(s.file_size, 0u);
  EXPECT_EQ(s.increment, 0u);
  EXPECT_EQ(s.size_range.low, 1u);
  EXPECT_EQ(s.size_range.high, 131072u);
  EXPECT_EQ(s.buf_range.low, 1u);
  EXPECT_EQ(s.buf_range.high, 1024u);
  EXPECT_EQ(s.times, 0);
  EXPECT_EQ(s.cycles, 1);
  const std::uint16_t flags[] = {
      s.continue_mode,   s.debug_mode,      s.no_pass_log,      s.no_vio,
      s.stop_on_error,   s.prn_log,         s.dest_list_given,  s.user_file_given,
      s.file_size_given, s.increment_given, s.size_range_given, s.buf_range_given,
      s.pattern_given,   s.times_given,     s.cycles_given,     s.sleep_given,
      s.comment_given,   s.log_name_given,
  };
  for (std::uint16_t f : flags) EXPECT_EQ(f, 0);
  // -z is remembered; only its given flag decides whether a command sleeps.
  EXPECT_EQ(s.sleep_secs, 5u);

  EXPECT_EQ(run_totals.total_passes, 0u);
  EXPECT_EQ(run_totals.total_failures, 0u);
  EXPECT_EQ(run_totals.start_time, 0);
  EXPECT_EQ(run_totals.display_count, 0);
  EXPECT_EQ(run_totals.user_copy_count, 0);
  EXPECT_EQ(run_totals.fixed_gen_count, 0);
  EXPECT_EQ(run_totals.range_gen_count, 0);
  EXPECT_EQ(run_totals.stop_request, 0);

  for (const DestEntry& d : dest_table) {
    EXPECT_TRUE(all_zero(d.name, sizeof d.name));
    EXPECT_TRUE(all_zero(d.path, sizeof d.path));
    EXPECT_EQ(d.total_bytes, 0.0);
    EXPECT_EQ(d.total_time, 0.0);
    EXPECT_EQ(d.avg_rate, 0.0);
    EXPECT_EQ(d.fail_count, 0u);
    EXPECT_EQ(d.pass_count, 0u);
  }

  // These compare addresses, not characters: a copy of the same text elsewhere would fail.
  EXPECT_EQ(fail_info.machine, machine_id);
  EXPECT_EQ(fail_info.comment, test_settings.comment);
  EXPECT_TRUE(all_zero(fail_info.error_text, sizeof fail_info.error_text));
  EXPECT_EQ(fail_info.destination, failing);
  EXPECT_EQ(fail_info.reported_size, 77u);

  EXPECT_STREQ(machine_id, "PC2.TST");
  EXPECT_STREQ(readback_name, "PC2.bac");
  // The count stays at 3 although every table entry was emptied, so the reset does not shrink the
  // list.
  EXPECT_EQ(dest_count, 3);
}

}  // namespace
