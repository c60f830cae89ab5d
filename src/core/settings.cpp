/*
 * Defines the run's records as globals and puts them back to their start values between commands.
 * reset_settings takes no arguments and works on those globals directly, so a caller must read any
 * result it still needs before the call. What it leaves out survives into the next command, such
 * as sleep_secs, dest_count, machine_id and the destination and reported_size of fail_info.
 */
#include "core/settings.h"

#include <cstring>

#include "core/text.h"

TestSettings test_settings;
RunTotals run_totals;
DestEntry dest_table[MAX_DESTINATIONS];
std::int16_t dest_count;
FailInfo fail_info;

char machine_id[13];
char readback_name[17];
volatile std::sig_atomic_t break_flag;
char test_file_kind[100];
char options_file_name[50];

void reset_settings() {
  TestSettings& s = test_settings;
  s.dest_list_given = s.user_file_given = s.file_size_given = 0;
  s.increment_given = s.size_range_given = s.buf_range_given = 0;
  s.pattern_given = s.times_given = s.cycles_given = 0;
  s.sleep_given = s.comment_given = s.log_name_given = 0;
  s.continue_mode = s.no_pass_log = s.debug_mode = 0;
  s.no_vio = s.stop_on_error = s.prn_log = 0;

  clear_text(s.user_file);
  s.file_size = 0;
  s.increment = 0;
  s.size_range = {1, 131072};
  s.buf_range = {1, 1024};

  clear_text(s.pattern);
  // copy_text writes only up to its NUL, so the clear zeroes the tail that TestSettings'
  // whole-array equality also compares.
  clear_text(s.log_name);
  copy_text(s.log_name, "vantor.log");
  clear_text(s.dest_list);
  s.times = 0;
  s.cycles = 1;
  clear_text(s.comment);

  run_totals.total_failures = 0;
  run_totals.total_passes = 0;
  run_totals.display_count = 0;
  run_totals.start_time = 0;
  run_totals.stop_request = 0;
  run_totals.user_copy_count = 0;
  run_totals.fixed_gen_count = 0;
  run_totals.range_gen_count = 0;

  for (DestEntry& d : dest_table) {
    clear_text(d.name);
    clear_text(d.path);
    d.total_bytes = d.total_time = d.avg_rate = 0.0;
    d.fail_count = d.pass_count = 0;
  }

  // Both pointers refer to the live buffers, so later changes to either text show through
  // fail_info.
  fail_info.machine = machine_id;
  fail_info.comment = s.comment;
  clear_text(fail_info.error_text);
}
