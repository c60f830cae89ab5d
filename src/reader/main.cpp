// vantor-report: turns vantor logs of one or many machines into JSON, CSV,
// JUnit XML and one dashboard page. Exit code 0: PASS (or STOPPED); 1: FAIL;
// 2: a usage error or an input that could not be read; 3: INCOMPLETE.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/file_source.h"
#include "reader/csv_report.h"
#include "reader/html_report.h"
#include "reader/json_report.h"
#include "reader/junit_report.h"
#include "reader/read_log.h"
#include "reader/verdict.h"

#ifndef VANTOR_VERSION
// Stands in when the build defines no version of its own. --version prints it and the HTML report
// is given it.
#define VANTOR_VERSION "0.0.0"
#endif

namespace {

constexpr const char* USAGE =
    "Usage: vantor-report [options] LOG|DIR...\n"
    "Reads vantor logs (a directory is searched for *.log files) and reports them.\n"
    "\n"
    "  --json FILE     the JSON document (schema vantor-report/1)\n"
    "  --summary       leave the per-copy lists out of the JSON\n"
    "  --csv FILE      one row per copy line\n"
    "  --html FILE     one self-contained dashboard page\n"
    "  --junit FILE    JUnit XML: a testsuite per machine, a testcase per\n"
    "                  command and destination\n"
    "  --machine ID    machine ID of a single log that has no failure record\n"
    "  --jobs N        logs read at the same time (default: up to 8)\n"
    "  --quiet         no warnings on standard error\n"
    "  --help, --version\n"
    "FILE may be - for standard output. Without an output option a short\n"
    "summary goes to standard output.\n"
    "Exit code: 0 PASS (or STOPPED by Ctrl-C), 1 FAIL (a failure, copy error or\n"
    "error line), 2 usage error or unreadable input, 3 INCOMPLETE (a log cut\n"
    "short or aborted, or a command without a compare).\n";

// Error lines and failure records the summary, the page and --summary keep
// per log; the full JSON has every command's own (up to 1000 each).
constexpr std::size_t KEEP_PER_LOG = 500;

// An empty string means the option was not given, which is how parse_args notices one given twice,
// and jobs == 0 means read_all picks the number. An output path of "-" stands for standard output.
struct Options {
  std::string json, csv, html, junit, machine;
  bool summary = false;
  bool quiet = false;
  unsigned jobs = 0;
  std::vector<std::string> inputs;
};

// Returns the exit code itself, so that parse_args and main can end with "return
// usage_error(...)".
int usage_error(const std::string& text) {
  std::fprintf(stderr, "vantor-report: %s\n(vantor-report --help shows the usage)\n", text.c_str());
  return 2;
}

// Returns -1 when parsing went on to the end, else the exit code.
int parse_args(int argc, char** argv, Options* o) {
  // Set by "--": from there on even a name that starts with a dash is an input.
  bool inputs_only = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // A lone "-" counts as an input here; only as the value of an output option does it mean
    // standard output.
    if (inputs_only || a == "-" || a.empty() || a[0] != '-') {
      o->inputs.push_back(a);
      continue;
    }
    if (a == "--") {
      inputs_only = true;
      continue;
    }
    // Acts as soon as it is met: an error in an earlier argument wins, and later arguments are not
    // looked at.
    if (a == "--help" || a == "-h") {
      std::fputs(USAGE, stdout);
      return 0;
    }
    if (a == "--version") {
      std::printf("vantor-report %s\n", VANTOR_VERSION);
      return 0;
    }
    if (a == "--summary") {
      o->summary = true;
      continue;
    }
    if (a == "--quiet") {
      o->quiet = true;
      continue;
    }
    std::string value;
    std::string name = a;
    // "--csv=a=b.csv" gives the name "--csv" and the value "a=b.csv", as only the first '='
    // splits. The switches above are compared whole, so "--quiet=1" gets past them and ends as an
    // unknown option.
    std::size_t eq = a.find('=');
    if (eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
    }
    std::string* target = name == "--json"      ? &o->json
                          : name == "--csv"     ? &o->csv
                          : name == "--html"    ? &o->html
                          : name == "--junit"   ? &o->junit
                          : name == "--machine" ? &o->machine
                                                : nullptr;
    // The number is held as text until it has been checked below. As this string starts empty for
    // each argument, --jobs may be repeated and the last one counts.
    std::string jobs;
    if (name == "--jobs") target = &jobs;
    if (target == nullptr) return usage_error("unknown option " + a);
    if (eq == std::string::npos) {
      if (i + 1 >= argc) return usage_error(name + " needs a value");
      // The next argument is taken as it stands, leading dash or not, which is what lets "--json
      // -" work.
      value = argv[++i];
    }
    // An empty value has to be refused, because an empty field reads as "option not given"
    // everywhere else.
    if (value.empty()) return usage_error(name + " needs a value");
    if (!target->empty() && target != &jobs) return usage_error(name + " given twice");
    *target = value;
    if (target == &jobs) {
      char* end = nullptr;
      unsigned long n = std::strtoul(jobs.c_str(), &end, 10);
      // "8x" stops before the end of the text, "abc" gives 0, and "-5" wraps round to a huge
      // number that the upper bound refuses.
      if (*end != '\0' || n == 0 || n > 256)
        return usage_error("--jobs needs a number from 1 to 256");
      o->jobs = static_cast<unsigned>(n);
    }
  }
  if (o->inputs.empty()) return usage_error("no log file or directory given");
  // Each comparison adds 0 or 1. Two documents on one stream would run into each other.
  int to_stdout = (o->json == "-") + (o->csv == "-") + (o->html == "-") + (o->junit == "-");
  if (to_stdout > 1) return usage_error("only one output can go to standard output (-)");
  if (o->summary && o->json.empty()) return usage_error("--summary needs --json");
  return -1;
}

// Both writers of the second read, fed by one parse.
class Tee : public reader::CopySink {
 public:
  // Either pointer may be null, for an output that is not being written. The writers belong to
  // write_copies and must outlive the Tee. Only the JSON writer hears where a command begins and
  // ends; the CSV writer gets just the copies.
  Tee(reader::CsvWriter* csv, reader::JsonCopyWriter* json) : csv_(csv), json_(json) {}
  void command_begin(const reader::MachineLog& log, std::size_t c) override {
    if (json_) json_->command_begin(log, c);
  }
  void copy(const reader::MachineLog& log, std::size_t c, const reader::CopyRecord& r) override {
    if (csv_) csv_->copy(log, c, r);
    if (json_) json_->copy(log, c, r);
  }
  void command_end(const reader::MachineLog& log, std::size_t c) override {
    if (json_) json_->command_end(log, c);
  }

 private:
  reader::CsvWriter* csv_;
  reader::JsonCopyWriter* json_;
};

bool open_output(platform::OutputFile* f, const std::string& path) {
  if (f->open(path)) return true;
  std::fprintf(stderr, "vantor-report: ERROR: cannot write %s\n", f->error().c_str());
  return false;
}

// The callers check no result while they fill a file, so this is where they learn that a write
// failed; its return value has to reach the exit code.
bool close_output(platform::OutputFile* f) {
  if (f->close()) return true;
  std::fprintf(stderr, "vantor-report: ERROR: writing %s\n", f->error().c_str());
  return false;
}

void print_summary(const std::vector<reader::MachineLog>& logs) {
  const reader::Summary s = reader::summarize(logs);
  std::printf(
      "%s  machines %zu  commands %llu  passes %llu  failures %llu  copy errors %llu  error lines %llu\n",
      reader::outcome_name(s.outcome), logs.size(),
      static_cast<unsigned long long>(s.counts.commands),
      static_cast<unsigned long long>(s.counts.passes),
      static_cast<unsigned long long>(s.counts.failures),
      static_cast<unsigned long long>(s.counts.copy_errors),
      static_cast<unsigned long long>(s.counts.errors));
  // summarize() adds one machine per log in the same order, so the index i fits both lists.
  for (std::size_t i = 0; i < logs.size(); ++i) {
    const reader::MachineSummary& m = s.machines[i];
    std::printf("  %-10s %-16s %s  passes %llu  failures %llu  copy errors %llu\n",
                reader::outcome_name(m.outcome), logs[i].id.c_str(), logs[i].path.c_str(),
                static_cast<unsigned long long>(m.counts.passes),
                static_cast<unsigned long long>(m.counts.failures),
                static_cast<unsigned long long>(m.counts.copy_errors));
  }
}

// Each file once, however many names or links reach it.
struct IdHash {
  std::size_t operator()(const platform::FileId& id) const {
    // The device takes part because inode numbers are unique only within one file system. The
    // multiplication spreads the inode's bits before the device is mixed in.
    return std::hash<std::uint64_t>()(id.inode * 0x9E3779B97F4A7C15ull ^ id.device);
  }
};

// The log files the inputs name: files as given, directories searched for *.log.
std::vector<std::string> log_files(const std::vector<std::string>& inputs, bool* unreadable) {
  std::vector<std::string> files;
  std::unordered_set<platform::FileId, IdHash> seen;
  auto add_file = [&](const std::string& path) {
    platform::FileId id;
    std::string ignored;
    // A file whose ID cannot be had is kept all the same, so that the read itself can report what
    // is wrong. For a known ID insert() returns false in .second, and the first path given stays.
    if (platform::file_id(path, &id, &ignored) && !seen.insert(id).second) return;
    files.push_back(path);
  };
  for (const std::string& in : inputs) {
    std::string error;
    platform::PathKind kind = platform::path_kind(in, &error);
    if (kind == platform::PathKind::directory) {
      std::vector<std::string> found;
      if (!platform::list_logs(in, &found, &error)) {
        // The search goes on after an error: the other inputs are still reported, and the flag
        // turns the exit code into 2.
        std::fprintf(stderr, "vantor-report: ERROR: cannot read directory %s\n", error.c_str());
        *unreadable = true;
      } else if (found.empty()) {
        std::fprintf(stderr, "vantor-report: warning: no *.log file under %s\n", in.c_str());
      }
      for (const std::string& f : found) add_file(f);
    } else if (kind == platform::PathKind::missing) {
      std::fprintf(stderr, "vantor-report: ERROR: cannot read %s\n", error.c_str());
      *unreadable = true;
    } else {
      add_file(in);
    }
  }
  return files;
}

// First read: every log on its own thread, in parallel.
std::vector<reader::MachineLog> read_all(const std::vector<std::string>& files, const Options& o) {
  // Sized before the threads start: each thread writes only to the elements whose index it drew,
  // so no lock is needed and the results keep the order of the inputs.
  std::vector<reader::MachineLog> parsed(files.size());
  std::atomic<std::size_t> next{0};
  // hardware_concurrency() may return 0 when the number is unknown, hence the lower bound of 1. On
  // 16 cores with 3 files the default is 8 here and the next step cuts it to 3.
  unsigned jobs =
      o.jobs != 0 ? o.jobs : std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
  jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, std::max<std::size_t>(1, files.size())));
  auto work = [&]() {
    // next++ hands out each index once, so a thread that drew a short log simply takes the next
    // one. The counter ends past the size, once for each thread, which is what stops them.
    for (std::size_t i; (i = next++) < files.size();)
      parsed[i] = reader::read_log(files[i], o.machine, nullptr, KEEP_PER_LOG);
  };
  std::vector<std::thread> threads;
  // Starts at 1 because the calling thread does its share too, in the work() call below.
  for (unsigned t = 1; t < jobs; ++t) threads.emplace_back(work);
  work();
  // The threads use this function's locals by reference, and destroying a std::thread that is not
  // joined ends the program.
  for (std::thread& t : threads) t.join();
  return parsed;
}

// The logs that hold a command; the rest are skipped inputs. Warnings go to
// standard error unless --quiet.
std::vector<reader::MachineLog> keep_logs(std::vector<reader::MachineLog>& parsed, bool quiet,
                                          std::vector<reader::Skipped>* skipped, bool* unreadable) {
  // Logs are moved out of `parsed`, so the caller must not use its elements afterwards.
  std::vector<reader::MachineLog> logs;
  for (reader::MachineLog& log : parsed) {
    if (!log.readable) {
      std::fprintf(stderr, "vantor-report: ERROR: cannot read %s\n", log.read_error.c_str());
      *unreadable = true;
      // A log that failed part way but already gave commands is still reported; the flag set above
      // makes the exit code 2 all the same.
      if (log.commands.empty()) {
        skipped->push_back({log.path, log.read_error});
        continue;
      }
    }
    if (!quiet) {
      for (const std::string& w : log.warnings) std::fprintf(stderr, "%s\n", w.c_str());
      if (log.warnings_omitted > 0)
        std::fprintf(stderr, "%s: %llu more warnings\n", log.path.c_str(),
                     static_cast<unsigned long long>(log.warnings_omitted));
    }
    // A readable file without a command does not set the flag by itself: it is listed as skipped,
    // and the exit code follows the other logs.
    if (log.commands.empty()) {
      skipped->push_back({log.path, "not a vantor log (no command header)"});
      continue;
    }
    logs.push_back(std::move(log));
  }
  // Without any log the outputs are still written, with the skipped inputs where they show them,
  // but the exit code is 2.
  if (logs.empty()) {
    std::fprintf(stderr, "vantor-report: ERROR: no vantor log among the inputs\n");
    *unreadable = true;
  }
  return logs;
}

// Opens `path`, lets `write` fill it and closes it: false, said on standard
// error, when either fails.
template <class Write>
bool write_output(const std::string& path, Write write) {
  // `write` runs only once the file is open, and the file is closed before the result is known.
  platform::OutputFile f;
  if (!open_output(&f, path)) return false;
  write(&f);
  return close_output(&f);
}

// Second read, one log after the other: the copies go straight to the
// writers instead of being held in memory.
bool write_copies(const Options& o, const std::vector<reader::MachineLog>& logs,
                  const std::vector<reader::Skipped>& skipped, bool* unreadable) {
  // The JSON of --summary needs no copies, so write_outputs makes it from the first read alone.
  const bool full_json = !o.json.empty() && !o.summary;
  platform::OutputFile jf, cf;
  bool json_open = full_json && open_output(&jf, o.json);
  bool csv_open = !o.csv.empty() && open_output(&cf, o.csv);
  // Compares "opened" with "asked for": an output nobody wanted gives false == false and is fine,
  // one that failed to open gives false == true. The other output is still written.
  bool ok = json_open == full_json && csv_open == !o.csv.empty();
  reader::JsonCopyWriter json(&jf);
  reader::CsvWriter csv(&cf);
  if (json_open) json.begin(logs);
  if (csv_open) csv.header();
  // With neither file open the logs are not read again.
  for (std::size_t i = 0; i < logs.size() && (json_open || csv_open); ++i) {
    csv.machine(logs[i].id);
    if (json_open) json.begin_machine(logs[i], i == 0);
    Tee tee(csv_open ? &csv : nullptr, json_open ? &json : nullptr);
    // The size of the first read: a log still growing gives the same totals.
    reader::MachineLog again =
        reader::read_log(logs[i].path, o.machine, &tee, SIZE_MAX, logs[i].bytes);
    // A log can vanish or fail between the two reads. The loop goes on, and end_machine below
    // still closes what begin_machine opened.
    if (!again.readable) {
      std::fprintf(stderr, "vantor-report: ERROR: cannot read %s\n", again.read_error.c_str());
      *unreadable = true;
    }
    if (json_open) json.end_machine();
  }
  if (json_open) {
    json.end(skipped);
    // The close stands before && so that it runs even when ok is already false; the CSV file below
    // is treated alike.
    ok = close_output(&jf) && ok;
  }
  if (csv_open) ok = close_output(&cf) && ok;
  return ok;
}

// Every output the options ask for; false when one could not be written.
bool write_outputs(const Options& o, const std::vector<reader::MachineLog>& logs,
                   const std::vector<reader::Skipped>& skipped, bool* unreadable) {
  bool ok = true;
  if (!o.html.empty())
    ok = write_output(o.html, [&](platform::OutputFile* f) {
      f->write(reader::html_report(logs, skipped, VANTOR_VERSION));
    });
  if (!o.json.empty() && o.summary)
    ok = write_output(
             o.json,
             [&](platform::OutputFile* f) { reader::write_summary_json(f, logs, skipped); }) &&
         ok;
  // JSON and CSV share one call so that a run asking for both parses each log just once more.
  if ((!o.json.empty() && !o.summary) || !o.csv.empty())
    ok = write_copies(o, logs, skipped, unreadable) && ok;
  if (!o.junit.empty())
    ok =
        write_output(o.junit, [&](platform::OutputFile* f) { reader::write_junit(f, logs); }) && ok;
  // The printed summary is only for runs without an output option, so it never mixes with a
  // document sent to standard output.
  if (o.html.empty() && o.json.empty() && o.csv.empty() && o.junit.empty()) print_summary(logs);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  // Zero is a real exit code here (--help, --version), so only -1 means go on.
  int early = parse_args(argc, argv, &o);
  if (early >= 0) return early;

  bool unreadable = false;
  const std::vector<std::string> files = log_files(o.inputs, &unreadable);
  // Can only be checked now: one directory may hold many logs, and two names of the same file
  // count as one.
  if (!o.machine.empty() && files.size() > 1)
    return usage_error("--machine names the machine of a single log, but " +
                       std::to_string(files.size()) + " logs were given");
  std::vector<reader::MachineLog> parsed = read_all(files, o);
  std::vector<reader::Skipped> skipped;
  const std::vector<reader::MachineLog> logs = keep_logs(parsed, o.quiet, &skipped, &unreadable);
  const bool ok = write_outputs(o, logs, skipped, &unreadable);
  // Goes before the verdict: logs that all pass still give 2 when another input could not be read
  // or an output could not be written.
  if (!ok || unreadable) return 2;
  return reader::exit_code(reader::overall_outcome(logs));
}
