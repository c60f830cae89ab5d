#include "engine/driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/settings.h"
#include "core/text.h"
#include "core/utf8.h"
#include "engine/accounting.h"
#include "engine/compare.h"
#include "engine/copy.h"
#include "engine/evidence.h"
#include "engine/generators.h"
#include "engine/random.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/entropy.h"
#include "platform/held_dir.h"
#include "platform/paths.h"
#include "platform/run_lock.h"
#include "platform/stream.h"
#include "platform/system_reason.h"
#include "report/break_handler.h"
#include "report/log.h"
#include "report/metrics.h"
#include "report/progress.h"
#include "report/statistics.h"
#include "report/status.h"

// The generator, buffer size and write failures of the current test.
std::uint16_t write_failed[MAX_DESTINATIONS];
std::uint16_t failure_seen;

namespace {

using Generator = Made (*)(const TestFileJob&);
Generator generator;
std::uint32_t cur_buf_size;

constexpr std::size_t NAME_LIMIT = 99;
constexpr unsigned PROBE_BLOCKS = 20;
constexpr std::size_t PROBE_BLOCK_SIZE = BLOCK_SIZE;
constexpr std::size_t STAMP_LENGTH = 19;

enum class Pass { write, read };

// Each destination folder as the check found it, held for the command; the
// read-back file locked against another run; the test file as it was made.
HeldDir held_dirs[MAX_DESTINATIONS];
RunLock readback_lock;
FileStamp test_stamp;

// Lets go of what a command held, on every way out of it.
struct CommandHolds {
  CommandHolds() = default;
  CommandHolds(const CommandHolds&) = delete;
  CommandHolds& operator=(const CommandHolds&) = delete;
  ~CommandHolds() {
    for (HeldDir& dir : held_dirs) dir.release();
    readback_lock.release();
  }
};

// What one destination step asks of the run after it.
enum class Step { next, stop };

bool is_list_separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';'; }

bool is_path_separator(char c) { return c == '\\' || c == '/'; }

[[noreturn]] void end_by_break() {
  vnt_end();
  std::exit(failure_seen ? 1 : 0);
}

void check_break() {
  if (break_flag) end_by_break();
}

// Splits dest_list into dest_table; 1 (after its message) on a name that cannot be used.
std::int16_t split_destinations() {
  dest_count = 0;
  const char* p = test_settings.dest_list;
  const std::size_t id_length = std::strlen(machine_id);
  while (true) {
    while (*p != '\0' && is_list_separator(*p)) ++p;
    if (*p == '\0') return 0;
    std::size_t length = 0;
    while (p[length] != '\0' && !is_list_separator(p[length])) ++length;

    char whole[sizeof test_settings.dest_list];
    std::memcpy(whole, p, length);
    whole[length] = '\0';
    p += length;

    if (dest_count >= MAX_DESTINATIONS) {
      vnt_print("ERROR: too many destinations, at most %d: %s\n", MAX_DESTINATIONS, whole);
      return 1;
    }
    if (length > NAME_LIMIT) {
      vnt_print("ERROR: destination name too long %s\n", whole);
      return 1;
    }

    char name[NAME_LIMIT + 1];
    copy_text(name, whole);
    DestEntry& entry = dest_table[dest_count];
    copy_text(entry.name, name);

    const char last = name[length - 1];
    const char separator = std::strchr(name, '/') != nullptr ? '/' : '\\';
    bool add_separator = false;
    if (is_path_separator(name[0])) {
      add_separator = !is_path_separator(last);
    } else if (name[1] == ':') {
      add_separator = last != ':' && !is_path_separator(last);
    }

    if (!is_path_separator(name[0]) && name[1] != ':') {
      vnt_print("ERROR: illegal destination %s\n", name);
      return 1;
    }
    if (length + (add_separator ? 1 : 0) + id_length > NAME_LIMIT) {
      vnt_print("ERROR: destination name too long %s\n", name);
      return 1;
    }
    if (add_separator) {
      const char tail[2] = {separator, '\0'};
      append_text(name, tail);
    }
    append_text(name, machine_id);
    copy_text(entry.path, name);
    ++dest_count;
  }
}

// The files one run writes or reads as its own; no two may be one file, or
// the run would overwrite its input, compare a file with itself or log into
// its own commands. Static: the identities are large.
struct RunFile {
  const char* name;
  FileIdentity identity;
};
RunFile run_files[MAX_DESTINATIONS + 5];

std::int16_t check_distinct_files() {
  int count = 0;
  auto add = [&](const char* name) {
    if (name[0] == '\0') return;
    run_files[count].name = name;
    (void)identify_file(name, &run_files[count].identity);
    ++count;
  };
  add(test_settings.log_name);
  add(options_file_name);
  add(machine_id);
  add(readback_name);
  if (test_settings.user_file_given) add(test_settings.user_file);
  add(metrics_path());
  for (int i = 0; i < dest_count; ++i) add(dest_table[i].path);
  for (int i = 0; i < count; ++i) {
    for (int j = i + 1; j < count; ++j) {
      if (!same_identity(run_files[i].identity, run_files[j].identity)) continue;
      vnt_print("ERROR: %s and %s are the same file\n", run_files[i].name, run_files[j].name);
      return 1;
    }
  }
  return 0;
}

// A destination check's error, with the system's reason taken at the failed call.
void print_probe_error(const char* message) {
  char line[300];
  std::snprintf(line, sizeof line, "%s", message);
  add_system_reason(line, sizeof line, system_reason());
  vnt_print("%s", line);
}

std::int16_t check_destinations() {
  vnt_print("\nVantor is now checking all the destinations.....\n");
  for (int i = 0; i < dest_count; ++i) {
    vnt_print("destination      - %s.....", dest_table[i].name);
    // The folder is followed to where it is now, once, and then held there.
    if (held_dirs[i].hold(dest_table[i].name) != NO_ERROR) {
      print_probe_error("ERROR: file open failure\n");
      return 1;
    }
    if (vnt_probe(dest_table[i].path, &held_dirs[i]) < 0) return 1;
    vnt_print("OK! \n");
  }
  vnt_print("\n");
  return 0;
}

void choose_generator() {
  const TestSettings& s = test_settings;
  if (s.user_file_given) {
    generator = gen_user_file;
    copy_text(test_file_kind, s.user_file);
  } else if (s.pattern_given) {
    generator = s.file_size_given ? gen_pattern_file : gen_pattern_range;
    copy_text(test_file_kind, "PATTERN     ");
  } else {
    generator = s.file_size_given ? gen_random_file : gen_random_range;
    copy_text(test_file_kind, "RANDOM      ");
  }
}

void sleep_step() {
  if (!test_settings.sleep_given) return;
  show_indicator(ind_sleep_active, SLEEP_COLUMN);
  // A stop signal ends the pause at once, and then the run.
  if (!break_flag) (void)DosSleep(test_settings.sleep_secs * 1000u);
  show_indicator(ind_sleep_idle, SLEEP_COLUMN);
  show_status();
  check_break();
}

void print_results(Pass pass, std::uint64_t copied_bytes, double rate) {
  const bool log_line = !test_settings.no_pass_log;
  std::printf("%8lu bytes ", static_cast<unsigned long>(copied_bytes));
  if (log_line) vnt_log("%8lu bytes ", static_cast<unsigned long>(copied_bytes));
  std::printf("BufSize%5lu ", static_cast<unsigned long>(cur_buf_size));
  if (rate != 0.0) {
    std::printf(pass == Pass::write ? "%6.1f Kb/sec WRITE " : "%6.1f Kb/sec READ  ", rate);
  } else {
    std::printf("%20s", "");
  }
  if (log_line) {
    vnt_log("BufSize%5lu ", static_cast<unsigned long>(cur_buf_size));
    if (rate != 0.0) {
      vnt_log("%6.1f Kb/sec ", rate);
    } else {
      vnt_log("%14s", "");
    }
  }
}

void on_pass(DestEntry& entry) {
  ++run_totals.total_passes;
  ++entry.pass_count;
  metrics_compared(entry.name, false);
  if (!test_settings.no_pass_log) {
    const std::time_t now = calendar_now();
    char stamp[STAMP_LENGTH + 2];
    const char* text = std::ctime(&now);
    if (text == nullptr) text = "";
    copy_text(stamp, text, STAMP_LENGTH);
    append_text(stamp, "\n");
    vnt_log("%s", stamp);
  }
  std::printf("PASS\n");
  show_status();
  check_break();
}

Step after_failure(int i) {
  failure_seen = 1;
  fail_info.destination = dest_table[i].name;
  report_failure();
  if (!test_settings.continue_mode) return Step::stop;
  sleep_step();
  return Step::next;
}

Step on_copy_failure(Pass pass, int i) {
  status_alarm();
  show_status();
  if (pass == Pass::write) write_failed[i] = 1;
  metrics_copy_error(dest_table[i].name);
  // The failed copy reported nothing; a count left from an earlier copy would mislead.
  fail_info.reported_size = 0;
  return after_failure(i);
}

// The folder's name now leads elsewhere (a mount gone, a folder swapped):
// a copy failure like any other, and nothing is written there.
Step on_destination_changed(Pass pass, int i) {
  report_file_error("ERROR: destination changed - %s\n", dest_table[i].name, fail_info.error_text);
  return on_copy_failure(pass, i);
}

// A fault of the local disk, already reported: it ends the command and is
// charged to no destination.
Step on_local_fault() {
  status_alarm();
  show_status();
  return Step::stop;
}

// The test file is no longer the one made for this repetition (replaced,
// grown or emptied): nothing compared with it would mean anything.
bool test_file_changed() {
  if (same_stamp(test_stamp, stamp_file(machine_id))) return false;
  vnt_print("ERROR: test file changed - %s\n", machine_id);
  return true;
}

Step on_compare_failure(Pass pass, int i) {
  if (test_settings.stop_on_error && !test_settings.continue_mode) {
    run_totals.stop_request = 1;
  }
  status_alarm();
  ++run_totals.total_failures;
  ++dest_table[i].fail_count;
  metrics_compared(dest_table[i].name, true);
  show_status();
  if (run_totals.display_count == 0) {
    status_alarm();
    show_status();
  }
  if (pass == Pass::write) write_failed[i] = 1;
  return after_failure(i);
}

// A failed copy's or compare's text becomes the failure record's.
bool failed(const TransferResult& result) {
  if (result.status == Outcome::ok) return false;
  copy_text(fail_info.error_text, result.error_text);
  return true;
}

// One destination of one pass: copy, account, print, compare.
Step run_destination(Pass pass, int i) {
  progress_step.destination = i + 1;
  DestEntry& entry = dest_table[i];
  const bool log_line = !test_settings.no_pass_log;
  const char direction = pass == Pass::write ? '>' : '<';
  char field[4 * 15 + 1];  // 15 columns of whole characters
  utf8_fit(entry.name, 15, true, field, sizeof field);
  std::printf("%c %s ", direction, field);
  if (log_line) vnt_log("%c %s ", direction, field);
  std::fflush(stdout);

  const char* source = pass == Pass::write ? machine_id : entry.path;
  const char* destination = pass == Pass::write ? entry.path : readback_name;
  const HeldDir& dir = held_dirs[i];
  FileEnds copy_ends;
  FileEnds compare_ends;
  compare_ends.source_is_test_file = true;
  if (pass == Pass::write) {
    copy_ends.source_is_test_file = true;
    copy_ends.dest_dir = &dir;
    compare_ends.dest_dir = &dir;
  } else {
    copy_ends.source_dir = &dir;
    copy_ends.dest_is_readback = true;
    compare_ends.dest_is_readback = true;
  }
  if (test_file_changed()) return on_local_fault();
  if (!dir.unchanged()) return on_destination_changed(pass, i);
  const TransferResult copied =
      vnt_copy(source, destination, cur_buf_size,
               pass == Pass::read ? SourceReads::each_from_source : SourceReads::ahead, copy_ends);
  if (copied.status == Outcome::local_fault) return on_local_fault();
  if (failed(copied)) return on_copy_failure(pass, i);
  const std::uint64_t copied_bytes = copied.bytes;
  const double write_rate = copied.write_rate;
  const double write_time = copied.write_time;
  const double read_rate = copied.read_rate;
  const double read_time = copied.read_time;
  // A copy that moved more or less than the test file holds compares nothing
  // that was meant, e.g. when writing the destination emptied the test file.
  if (copied_bytes != test_stamp.size) {
    char text[160];
    std::snprintf(text, sizeof text, "ERROR: copy moved %llu of %llu bytes - %%s\n",
                  static_cast<unsigned long long>(copied_bytes),
                  static_cast<unsigned long long>(test_stamp.size));
    report_file_error(text, entry.path, fail_info.error_text);
    return on_copy_failure(pass, i);
  }

  fail_info.reported_size = copied_bytes;
  account_copy(entry, copied_bytes, pass == Pass::write ? write_time : read_time);
  metrics_copied(entry.name, pass == Pass::write, copied_bytes,
                 pass == Pass::write ? write_rate : read_rate);
  print_results(pass, copied_bytes, pass == Pass::write ? write_rate : read_rate);
  check_break();
  if (test_settings.debug_mode) {
    std::fflush(stdout);
    (void)read_key();
    check_break();  // a stop signal ends the key wait, and then the run
  }
  std::printf("Compare..");
  std::fflush(stdout);
  show_status();

  if (test_file_changed()) return on_local_fault();
  if (!dir.unchanged()) return on_destination_changed(pass, i);
  const TransferResult compared =
      vnt_compare(machine_id, destination,
                  CompareReport{true, {test_settings.log_name, machine_id}}, compare_ends);
  if (compared.status == Outcome::local_fault) return on_local_fault();
  if (failed(compared)) return on_compare_failure(pass, i);
  on_pass(entry);
  sleep_step();
  return Step::next;
}

std::int16_t run_repetition() {
  const Made made = generator(TestFileJob{test_settings, machine_id, run_totals});
  if (made == Made::size_limit) return 1;  // its message says why
  if (made != Made::ready) {
    vnt_print("ERROR: test file creation error - %s\n", machine_id);
    vnt_print("Vantor is unable to create the test file, check your\n");
    vnt_print("system's disk drive/remote drive.\n");
    return 1;
  }
  test_stamp = stamp_file(machine_id);
  show_status();
  check_break();
  cur_buf_size = rand_range(test_settings.buf_range.low, test_settings.buf_range.high);

  for (int i = 0; i < dest_count; ++i) {
    write_failed[i] = 0;
    if (run_destination(Pass::write, i) == Step::stop) return 1;
  }
  for (int i = 0; i < dest_count; ++i) {
    if (write_failed[i] == 1) {
      sleep_step();
      continue;
    }
    if (run_destination(Pass::read, i) == Step::stop) return 1;
  }
  return 0;
}

// The probe made or emptied the file; its removal is best effort.
void remove_probe(const char* path, const HeldDir* dir) {
  (void)(dir != nullptr ? DosDeleteIn(*dir, path) : DosDelete(path));
}

}  // namespace

std::int16_t vnt_probe(const char* path, const HeldDir* dir) {
  // Made afresh, never through a link, held against every other opener, and
  // removed only when this probe made or emptied it: on a failed open the
  // file at the path is someone else's.
  HFILE handle = 0;
  USHORT action = 0;
  constexpr USHORT flags = OPEN_ACTION_REPLACE_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW;
  constexpr USHORT mode = OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYREADWRITE | OPEN_FLAGS_NOINHERIT;
  const USHORT opened = dir != nullptr ? DosOpenIn(*dir, path, &handle, &action, flags, mode)
                                       : DosOpen(path, &handle, &action, 0, 0, flags, mode, 0);
  if (opened != NO_ERROR) {
    print_probe_error("ERROR: file open failure\n");
    return -1;
  }
  static const char block[PROBE_BLOCK_SIZE] = {};
  for (unsigned n = 0; n < PROBE_BLOCKS; ++n) {
    USHORT written = 0;
    if (DosWrite(handle, block, PROBE_BLOCK_SIZE, &written) != NO_ERROR ||
        written < PROBE_BLOCK_SIZE) {
      print_probe_error("ERROR: file write error\n");
      (void)DosClose(handle);
      remove_probe(path, dir);
      return -1;
    }
  }
  (void)DosClose(handle);
  remove_probe(path, dir);
  return 0;
}

std::int16_t vnt_test() {
  reset_evidence();
  if (split_destinations() != 0) return 1;
  if (check_distinct_files() != 0) return 1;
  const CommandHolds holds;
  if (check_destinations() != 0) return 1;
  // Two machine IDs can share one read-back name; one run at a time may use it.
  switch (readback_lock.take(readback_name)) {
    case LockTake::taken: break;
    case LockTake::held_elsewhere:
      vnt_print("ERROR: read-back file %s is held by another run\n", readback_name);
      return 1;
    case LockTake::failed:
      vnt_print("ERROR: read-back file open error - %s (%s)\n", readback_name,
                readback_lock.reason());
      return 1;
  }
  metrics_begin(machine_id, dest_table, dest_count);
  choose_generator();
  // Once, at the largest block the range can draw.
  if (!reserve_transfer_buffer(static_cast<std::uint32_t>(test_settings.buf_range.high))) {
    vnt_print("ERROR: -b not enough memory for a transfer buffer of %lu bytes\n",
              static_cast<unsigned long>(test_settings.buf_range.high));
    return 1;
  }

  // A seed of the system's: runs and machines started together make different files.
  std::uint32_t seed = 0;
  if (!system_random32(&seed)) {
    vnt_print("ERROR: the system's random source cannot be read\n");
    return 1;
  }
  set_random15_state(seed);
  install_break_handler();
  show_status();

  const bool endless = !test_settings.times_given;
  for (std::int16_t cycle = 0; cycle < test_settings.cycles; ++cycle) {
    // The panel counts repetitions on, also where the endless loop does not.
    progress_step.repetitions = endless ? 0 : static_cast<std::uint32_t>(test_settings.times);
    progress_step.repetition = 0;
    for (std::int16_t rep = 0; endless || rep < test_settings.times; ++rep) {
      ++progress_step.repetition;
      if (run_repetition() != 0) return 1;
      if (endless) rep = 0;
    }
    run_totals.fixed_gen_count = 0;
    run_totals.range_gen_count = 0;
  }
  return 0;
}
