// The program's shared records: one static instance each, reset before every
// command by reset_settings.
#pragma once
#include <csignal>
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
  std::uint64_t low;
  std::uint64_t high;
};

struct TestSettings {
  char dest_list[200];
  char user_file[100];
  std::uint64_t file_size;
  std::uint64_t increment;
  Range size_range;
  Range buf_range;
  char pattern[100];
  char log_name[50];
  std::uint16_t continue_mode;
  std::int16_t times;
  std::int16_t cycles;
  char comment[50];
  std::uint16_t debug_mode;
  std::uint16_t no_pass_log;
  std::uint16_t no_vio;
  std::uint16_t stop_on_error;
  std::uint16_t prn_log;
  std::uint32_t sleep_secs;  // keeps the last -z value across commands

  std::uint16_t dest_list_given;
  std::uint16_t user_file_given;
  std::uint16_t file_size_given;
  std::uint16_t increment_given;
  std::uint16_t size_range_given;
  std::uint16_t buf_range_given;
  std::uint16_t pattern_given;
  std::uint16_t times_given;
  std::uint16_t cycles_given;
  std::uint16_t sleep_given;
  std::uint16_t comment_given;
  std::uint16_t log_name_given;
};

static_assert(sizeof(std::time_t) >= 8, "dates past 2038 need a 64-bit time_t");

struct RunTotals {
  std::uint32_t total_passes;
  std::uint32_t total_failures;
  std::time_t start_time;  // calendar time in seconds, 64 bits past 2038
  std::uint16_t display_count;
  std::uint16_t user_copy_count;
  std::uint16_t fixed_gen_count;
  std::uint16_t range_gen_count;
  std::uint16_t stop_request;
};

struct DestEntry {
  char name[100];
  char path[100];
  double total_bytes;
  double total_time;
  double avg_rate;
  std::uint32_t fail_count;
  std::uint32_t pass_count;
};

struct FailInfo {
  const char* machine;
  const char* comment;
  const char* destination;
  std::uint64_t reported_size;
  char error_text[1200];
};

extern TestSettings test_settings;
extern RunTotals run_totals;
extern DestEntry dest_table[MAX_DESTINATIONS];
extern std::int16_t dest_count;
extern FailInfo fail_info;

extern char machine_id[13];
extern char readback_name[17];
// Set by the Ctrl-C handler, read afresh by the driver at every test.
extern volatile std::sig_atomic_t break_flag;
extern char test_file_kind[100];
// The options file being run; empty when the command came from the command line.
extern char options_file_name[50];

void reset_settings();
