#include "engine/driver.h"

#include <cstdio>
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
#include "platform/file.h"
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

namespace {

// The generator and buffer size of the current test: the driver's alone, set
// at the command's start and at each repetition.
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

// What one destination step asks of the run after it: go on, end the command
// with an error, or end the process (a stop signal came).
enum class Step { next, stop, broken };

bool is_list_separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';'; }

bool is_path_separator(char c) { return c == '\\' || c == '/'; }

// A stop signal ends the run after the step it came in.
[[nodiscard]] bool broken() { return break_flag != 0; }

// Splits dest_list into dest_table; false (after its message) on a name that cannot be used.
[[nodiscard]] bool split_destinations(RunContext& run) {
  run.dest_count = 0;
  const char* p = run.settings.dest_list;
  const std::size_t id_length = std::strlen(run.machine_id);
  while (true) {
    while (*p != '\0' && is_list_separator(*p)) ++p;
    if (*p == '\0') return true;
    std::size_t length = 0;
    while (p[length] != '\0' && !is_list_separator(p[length])) ++length;

    char whole[sizeof run.settings.dest_list];
    std::memcpy(whole, p, length);
    whole[length] = '\0';
    p += length;

    if (run.dest_count >= MAX_DESTINATIONS) {
      vnt_print("ERROR: too many destinations, at most %d: %s\n", MAX_DESTINATIONS, whole);
      return false;
    }
    if (length > NAME_LIMIT) {
      vnt_print("ERROR: destination name too long %s\n", whole);
      return false;
    }

    char name[NAME_LIMIT + 1];
    copy_text(name, whole);
    DestEntry& entry = run.dest_table[run.dest_count];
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
      return false;
    }
    if (length + (add_separator ? 1 : 0) + id_length > NAME_LIMIT) {
      vnt_print("ERROR: destination name too long %s\n", name);
      return false;
    }
    if (add_separator) {
      const char tail[2] = {separator, '\0'};
      (void)append_text(name, tail);  // the length was checked just above
    }
    (void)append_text(name, run.machine_id);
    copy_text(entry.path, name);
    ++run.dest_count;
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

[[nodiscard]] bool check_distinct_files(const RunContext& run) {
  int count = 0;
  auto add = [&](const char* name) {
    if (name[0] == '\0') return;
    // A name that cannot be looked at is the same file as none of the others.
    if (!identify_file(name, &run_files[count].identity)) return;
    run_files[count].name = name;
    ++count;
  };
  add(run.settings.log_name);
  add(run.options_file_name);
  add(run.machine_id);
  add(run.readback_name);
  if (run.settings.user_file_given) add(run.settings.user_file);
  add(metrics_path());
  for (int i = 0; i < run.dest_count; ++i) add(run.dest_table[i].path);
  for (int i = 0; i < count; ++i) {
    for (int j = i + 1; j < count; ++j) {
      if (!same_identity(run_files[i].identity, run_files[j].identity)) continue;
      vnt_print("ERROR: %s and %s are the same file\n", run_files[i].name, run_files[j].name);
      return false;
    }
  }
  return true;
}

// A destination check's error, with the system's reason taken at the failed call.
void print_probe_error(const char* message) {
  char line[300];
  std::snprintf(line, sizeof line, "%s", message);
  add_system_reason(line, sizeof line, system_reason());
  vnt_print("%s", line);
}

[[nodiscard]] bool check_destinations(const RunContext& run) {
  vnt_print("\nVantor is now checking all the destinations.....\n");
  for (int i = 0; i < run.dest_count; ++i) {
    vnt_print("destination      - %s.....", run.dest_table[i].name);
    if (run.log.failed()) return false;
    // The folder is followed to where it is now, once, and then held there.
    if (held_dirs[i].hold(run.dest_table[i].name) != NO_ERROR) {
      print_probe_error("ERROR: file open failure\n");
      return false;
    }
    if (!vnt_probe(run.dest_table[i].path, &held_dirs[i])) return false;
    vnt_print("OK! \n");
  }
  vnt_print("\n");
  return !run.log.failed();
}

void choose_generator(RunContext& run) {
  const TestSettings& s = run.settings;
  if (s.user_file_given) {
    generator = gen_user_file;
    copy_text(run.test_file_kind, s.user_file);
  } else if (s.pattern_given) {
    generator = s.file_size_given ? gen_pattern_file : gen_pattern_range;
    copy_text(run.test_file_kind, "PATTERN     ");
  } else {
    generator = s.file_size_given ? gen_random_file : gen_random_range;
    copy_text(run.test_file_kind, "RANDOM      ");
  }
}

// True when a stop signal came: the run ends after the pause.
[[nodiscard]] bool sleep_step(RunContext& run) {
  if (!run.settings.sleep_given) return false;
  show_indicator(run, run.panel.ind_sleep_active, SLEEP_COLUMN);
  // A stop signal ends the pause at once, and then the run.
  if (!break_flag) (void)DosSleep(run.settings.sleep_secs * 1000u);
  show_indicator(run, run.panel.ind_sleep_idle, SLEEP_COLUMN);
  show_status(run);
  return broken();
}

// False when the log failed on the way: nothing more may be shown.
[[nodiscard]] bool print_results(const RunContext& run, Pass pass, std::uint64_t copied_bytes,
                                 double rate) {
  const bool log_line = !run.settings.no_pass_log;
  std::printf("%8lu bytes ", static_cast<unsigned long>(copied_bytes));
  if (log_line) vnt_log("%8lu bytes ", static_cast<unsigned long>(copied_bytes));
  if (run.log.failed()) return false;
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
  return !run.log.failed();
}

[[nodiscard]] Step on_pass(RunContext& run, DestEntry& entry) {
  ++run.totals.total_passes;
  ++entry.pass_count;
  metrics_compared(entry.name, false);
  if (!run.settings.no_pass_log) {
    const std::time_t now = calendar_now();
    char stamp[STAMP_LENGTH + 2];
    const char* text = std::ctime(&now);
    if (text == nullptr) text = "";
    copy_text(stamp, text, STAMP_LENGTH);
    (void)append_text(stamp, "\n");  // the stamp leaves room for it
    vnt_log("%s", stamp);
    if (run.log.failed()) return Step::stop;
  }
  std::printf("PASS\n");
  show_status(run);
  return broken() ? Step::broken : Step::next;
}

[[nodiscard]] Step after_failure(RunContext& run, int i) {
  run.failure_seen = 1;
  run.fail_info.destination = run.dest_table[i].name;
  report_failure(run);
  if (!run.settings.continue_mode || run.log.failed()) return Step::stop;
  return sleep_step(run) ? Step::broken : Step::next;
}

[[nodiscard]] Step on_copy_failure(RunContext& run, Pass pass, int i) {
  if (run.log.failed()) return Step::stop;  // the error's report failed the log
  status_alarm(run);
  show_status(run);
  if (pass == Pass::write) run.write_failed[i] = 1;
  metrics_copy_error(run.dest_table[i].name);
  // The failed copy reported nothing; a count left from an earlier copy would mislead.
  run.fail_info.reported_size = 0;
  return after_failure(run, i);
}

// The folder's name now leads elsewhere (a mount gone, a folder swapped):
// a copy failure like any other, and nothing is written there.
[[nodiscard]] Step on_destination_changed(RunContext& run, Pass pass, int i) {
  report_file_error("ERROR: destination changed - %s\n", run.dest_table[i].name,
                    run.fail_info.error_text);
  return on_copy_failure(run, pass, i);
}

// A fault of the local disk, already reported: it ends the command and is
// charged to no destination.
[[nodiscard]] Step on_local_fault(RunContext& run) {
  if (run.log.failed()) return Step::stop;
  status_alarm(run);
  show_status(run);
  return Step::stop;
}

// The test file is no longer the one made for this repetition (replaced,
// grown or emptied): nothing compared with it would mean anything.
[[nodiscard]] bool test_file_changed(const RunContext& run) {
  if (same_stamp(test_stamp, stamp_file(run.machine_id))) return false;
  vnt_print("ERROR: test file changed - %s\n", run.machine_id);
  return true;
}

[[nodiscard]] Step on_compare_failure(RunContext& run, Pass pass, int i) {
  if (run.log.failed()) return Step::stop;  // the difference's report failed the log
  if (run.settings.stop_on_error && !run.settings.continue_mode) {
    run.totals.stop_request = 1;
  }
  status_alarm(run);
  ++run.totals.total_failures;
  ++run.dest_table[i].fail_count;
  metrics_compared(run.dest_table[i].name, true);
  show_status(run);
  if (run.totals.display_count == 0) {
    status_alarm(run);
    show_status(run);
  }
  if (pass == Pass::write) run.write_failed[i] = 1;
  return after_failure(run, i);
}

// A failed copy's or compare's text becomes the failure record's.
[[nodiscard]] bool failed(RunContext& run, const TransferResult& result) {
  if (result.status == Outcome::ok) return false;
  copy_text(run.fail_info.error_text, result.error_text);
  return true;
}

// One destination of one pass: copy, account, print, compare.
[[nodiscard]] Step run_destination(RunContext& run, Pass pass, int i) {
  run.progress_step.destination = i + 1;
  DestEntry& entry = run.dest_table[i];
  const bool log_line = !run.settings.no_pass_log;
  const char direction = pass == Pass::write ? '>' : '<';
  char field[4 * 15 + 1];                                     // 15 columns of whole characters
  (void)utf8_fit(entry.name, 15, true, field, sizeof field);  // the field is always whole
  std::printf("%c %s ", direction, field);
  if (log_line) vnt_log("%c %s ", direction, field);
  if (run.log.failed()) return Step::stop;
  std::fflush(stdout);

  const char* source = pass == Pass::write ? run.machine_id : entry.path;
  const char* destination = pass == Pass::write ? entry.path : run.readback_name;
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
  if (test_file_changed(run)) return on_local_fault(run);
  if (!dir.unchanged()) return on_destination_changed(run, pass, i);
  const TransferResult copied =
      vnt_copy(run, source, destination, cur_buf_size,
               pass == Pass::read ? SourceReads::each_from_source : SourceReads::ahead, copy_ends);
  if (copied.status == Outcome::local_fault) return on_local_fault(run);
  if (failed(run, copied)) return on_copy_failure(run, pass, i);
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
    report_file_error(text, entry.path, run.fail_info.error_text);
    return on_copy_failure(run, pass, i);
  }

  run.fail_info.reported_size = copied_bytes;
  account_copy(entry, copied_bytes, pass == Pass::write ? write_time : read_time);
  metrics_copied(entry.name, pass == Pass::write, copied_bytes,
                 pass == Pass::write ? write_rate : read_rate);
  if (!print_results(run, pass, copied_bytes, pass == Pass::write ? write_rate : read_rate))
    return Step::stop;
  if (broken()) return Step::broken;
  if (run.settings.debug_mode) {
    std::fflush(stdout);
    (void)read_key();
    if (broken()) return Step::broken;  // a stop signal ends the key wait, and then the run
  }
  std::printf("Compare..");
  std::fflush(stdout);
  show_status(run);

  if (test_file_changed(run)) return on_local_fault(run);
  if (!dir.unchanged()) return on_destination_changed(run, pass, i);
  const TransferResult compared =
      vnt_compare(run, run.machine_id, destination,
                  CompareReport{true, {run.settings.log_name, run.machine_id}}, compare_ends);
  if (compared.status == Outcome::local_fault) return on_local_fault(run);
  if (failed(run, compared)) return on_compare_failure(run, pass, i);
  if (const Step step = on_pass(run, entry); step != Step::next) return step;
  return sleep_step(run) ? Step::broken : Step::next;
}

[[nodiscard]] Step run_repetition(RunContext& run) {
  const Made made = generator(TestFileJob{run.settings, run.machine_id, run.totals, run});
  if (made == Made::size_limit) return Step::stop;  // its message says why
  if (made != Made::ready) {
    vnt_print("ERROR: test file creation error - %s\n", run.machine_id);
    vnt_print("Vantor is unable to create the test file, check your\n");
    vnt_print("system's disk drive/remote drive.\n");
    return Step::stop;
  }
  test_stamp = stamp_file(run.machine_id);
  show_status(run);
  if (broken()) return Step::broken;
  cur_buf_size = rand_range(run.settings.buf_range.low, run.settings.buf_range.high);

  for (int i = 0; i < run.dest_count; ++i) {
    run.write_failed[i] = 0;
    if (const Step step = run_destination(run, Pass::write, i); step != Step::next) return step;
  }
  for (int i = 0; i < run.dest_count; ++i) {
    if (run.write_failed[i] == 1) {
      if (sleep_step(run)) return Step::broken;
      continue;
    }
    if (const Step step = run_destination(run, Pass::read, i); step != Step::next) return step;
  }
  return Step::next;
}

// The probe made or emptied the file; its removal is best effort.
void remove_probe(const char* path, const HeldDir* dir) {
  (void)(dir != nullptr ? DosDeleteIn(*dir, path) : DosDelete(path));
}

}  // namespace

bool vnt_probe(const char* path, const HeldDir* dir) {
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
    return false;
  }
  platform::File probe(handle);
  static const char block[PROBE_BLOCK_SIZE] = {};
  for (unsigned n = 0; n < PROBE_BLOCKS; ++n) {
    USHORT written = 0;
    if (DosWrite(probe.handle(), block, PROBE_BLOCK_SIZE, &written) != NO_ERROR ||
        written < PROBE_BLOCK_SIZE) {
      print_probe_error("ERROR: file write error\n");
      (void)probe.close();  // closed before its removal; the write error is the one reported
      remove_probe(path, dir);
      return false;
    }
  }
  (void)probe.close();  // the probe's bytes are thrown away: its writes were the test
  remove_probe(path, dir);
  return true;
}

namespace {

// The checks and the set-up before the first test file: false (after the
// message) when the command cannot run.
[[nodiscard]] bool prepare_run(RunContext& run) {
  if (!split_destinations(run)) return false;
  if (!check_distinct_files(run)) return false;
  if (!check_destinations(run)) return false;
  // Two machine IDs can share one read-back name; one run at a time may use it.
  switch (readback_lock.take(run.readback_name)) {
    case LockTake::taken: break;
    case LockTake::held_elsewhere:
      vnt_print("ERROR: read-back file %s is held by another run\n", run.readback_name);
      return false;
    case LockTake::failed:
      vnt_print("ERROR: read-back file open error - %s (%s)\n", run.readback_name,
                readback_lock.reason());
      return false;
  }
  metrics_begin(run.machine_id, run.dest_table, run.dest_count);
  choose_generator(run);
  // Once, at the largest block the range can draw.
  if (!reserve_transfer_buffer(static_cast<std::uint32_t>(run.settings.buf_range.high))) {
    vnt_print("ERROR: -b not enough memory for a transfer buffer of %lu bytes\n",
              static_cast<unsigned long>(run.settings.buf_range.high));
    return false;
  }

  // A seed of the system's: runs and machines started together make different files.
  std::uint32_t seed = 0;
  if (!system_random32(&seed)) {
    vnt_print("ERROR: the system's random source cannot be read\n");
    return false;
  }
  set_random15_state(seed);
  return true;
}

}  // namespace

CommandEnd vnt_test(RunContext& run) {
  reset_evidence();
  const CommandHolds holds;
  if (!prepare_run(run)) return CommandEnd::failed;
  install_break_handler(run);
  show_status(run);

  const bool endless = !run.settings.times_given;
  for (std::int16_t cycle = 0; cycle < run.settings.cycles; ++cycle) {
    // The panel counts repetitions on, also where the endless loop does not.
    run.progress_step.repetitions = endless ? 0 : static_cast<std::uint32_t>(run.settings.times);
    run.progress_step.repetition = 0;
    for (std::int16_t rep = 0; endless || rep < run.settings.times; ++rep) {
      ++run.progress_step.repetition;
      switch (run_repetition(run)) {
        case Step::next: break;
        case Step::stop: return CommandEnd::failed;
        case Step::broken: return CommandEnd::stopped;
      }
      if (endless) rep = 0;
    }
    run.totals.fixed_gen_count = 0;
    run.totals.range_gen_count = 0;
  }
  return CommandEnd::done;
}
