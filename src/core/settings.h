// The records of one run: its settings, totals, destinations and failure
// record. They are members of the run's context (report/run_context.h); each
// starts at its default and a new command's records start afresh.
#pragma once
#include <cstdint>
#include <ctime>

constexpr int MAX_DESTINATIONS = 30;
// The largest transfer buffer (-b): 16 MiB, the most SMB3 and NFS clients
// move in one request.
constexpr std::uint32_t MAX_BUFFER_SIZE = std::uint32_t{16} << 20;
// Test files and the destination probe are written in blocks of this size.
constexpr std::uint32_t BLOCK_SIZE = 512;
// The largest test file, -s, -i, -r and every size grown by -i: 1 TiB. A
// file server with a lot of memory answers from its cache any file that fits
// there; larger files make its disks answer.
constexpr std::uint64_t MAX_FILE_SIZE = std::uint64_t{1} << 40;

struct Range {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  friend bool operator==(const Range&, const Range&) = default;
};

struct TestSettings {
  char dest_list[200] = {};
  char user_file[100] = {};
  std::uint64_t file_size = 0;
  std::uint64_t increment = 0;
  Range size_range = {1, 131072};
  Range buf_range = {1, 1024};
  char pattern[100] = {};
  char log_name[50] = "vantor.log";
  std::uint16_t continue_mode = 0;
  std::int16_t times = 0;
  std::int16_t cycles = 1;
  char comment[50] = {};
  std::uint16_t debug_mode = 0;
  std::uint16_t no_pass_log = 0;
  std::uint16_t no_vio = 0;
  std::uint16_t stop_on_error = 0;
  std::uint16_t prn_log = 0;
  std::uint32_t sleep_secs = 0;  // keeps the last -z value across commands

  std::uint16_t dest_list_given = 0;
  std::uint16_t user_file_given = 0;
  std::uint16_t file_size_given = 0;
  std::uint16_t increment_given = 0;
  std::uint16_t size_range_given = 0;
  std::uint16_t buf_range_given = 0;
  std::uint16_t pattern_given = 0;
  std::uint16_t times_given = 0;
  std::uint16_t cycles_given = 0;
  std::uint16_t sleep_given = 0;
  std::uint16_t comment_given = 0;
  std::uint16_t log_name_given = 0;
  friend bool operator==(const TestSettings&, const TestSettings&) = default;
};

static_assert(sizeof(std::time_t) >= 8, "dates past 2038 need a 64-bit time_t");

struct RunTotals {
  std::uint32_t total_passes = 0;
  std::uint32_t total_failures = 0;
  std::time_t start_time = 0;  // calendar time in seconds, 64 bits past 2038
  std::uint16_t display_count = 0;
  std::uint16_t user_copy_count = 0;
  std::uint16_t fixed_gen_count = 0;
  std::uint16_t range_gen_count = 0;
  std::uint16_t stop_request = 0;
  friend bool operator==(const RunTotals&, const RunTotals&) = default;
};

struct DestEntry {
  char name[100] = {};
  char path[100] = {};
  double total_bytes = 0.0;
  double total_time = 0.0;
  double avg_rate = 0.0;
  std::uint32_t fail_count = 0;
  std::uint32_t pass_count = 0;
  friend bool operator==(const DestEntry&, const DestEntry&) = default;
};

struct FailInfo {
  const char* machine = nullptr;
  const char* comment = nullptr;
  const char* destination = nullptr;
  std::uint64_t reported_size = 0;
  char error_text[1200] = {};
};
