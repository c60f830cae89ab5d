// Everything one run of the program keeps: built once, as a single static
// instance, by the program's entry and passed down by reference, so that no
// part of a run allocates it or reaches it but through its callers. It lives
// in report/ because it holds the log and the panel; the engine and the
// intake sit above and fill it.
#pragma once
#include <cstdint>

#include "core/settings.h"
#include "report/log.h"
#include "report/progress.h"
#include "report/status.h"

struct RunContext {
  TestSettings settings;
  DestEntry dest_table[MAX_DESTINATIONS];
  std::int16_t dest_count = 0;
  RunTotals totals;
  FailInfo fail_info;

  // The run's own files, from the machine ID: the test file and the read-back file.
  char machine_id[13] = {};
  char readback_name[17] = {};
  // The options file being run; empty when the command came from the command line.
  char options_file_name[50] = {};
  // What the panel shows as the test file: the user's file or the generator's kind.
  char test_file_kind[100] = {};

  // Per destination: the write pass of this test failed, so its read pass is skipped.
  std::uint16_t write_failed[MAX_DESTINATIONS] = {};
  // Set once any copy or compare of the process has failed, in continue mode
  // too, or a command of an options file ended with an ERROR; the process then
  // ends with exit code 1, also when Ctrl-C ends it.
  std::uint16_t failure_seen = 0;
  // Whose step the panel's progress field shows.
  ProgressStep progress_step;

  Log log;
  Panel panel;

  RunContext() = default;
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  // A new command's records: settings, totals, destinations and the failure
  // text start afresh. The last -z value, the failure record's destination
  // and size, the names, the panel and the process's failure survive.
  void reset_command();
};
