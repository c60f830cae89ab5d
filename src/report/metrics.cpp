/*
 * Keeps running totals for each destination and renders them as Prometheus text, which is handed
 * to replace_file whole on each write. metrics_prepare has to accept a path before metrics_begin
 * can start anything, and the counting calls do nothing until metrics_begin has run. From then on
 * each of them updates one destination's record and goes through changed(), which limits the
 * writes, while an exit handler writes the closing figures. All of this shares one State without a
 * lock, so calls must not overlap between threads.
 */
#include "report/metrics.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/utf8.h"
#include "platform/replace_file.h"

namespace {

// These values index the two-element arrays of DestFigures, so they must stay 0 and 1.
enum Direction { WRITE = 0, READ = 1 };

struct DestFigures {
  std::string name;
  std::uint64_t bytes[2] = {0, 0};
  std::uint64_t copies[2] = {0, 0};
  std::uint64_t compares = 0;
  std::uint64_t compare_failures = 0;
  std::uint64_t copy_errors = 0;
  double last_rate[2] = {0.0, 0.0};  // bytes per second
};

struct State {
  std::string path;
  std::string machine;
  bool begun = false;
  double start_time = 0.0;
  double last_change = 0.0;
  // Negative until the first write. Zero could not serve as the mark, because a steady clock may
  // itself read close to zero.
  double last_write = -1.0;  // steady seconds
  std::vector<DestFigures> dests;
};

State& state() {
  static auto* s = new State;  // never destroyed: the exit handler writes from it
  return *s;
}

double unix_now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Used only to space the writes: setting the system clock back must not hold them up.
double steady_now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A label value: valid UTF-8 (a stray byte becomes U+FFFD), with \, " and
// line feeds escaped.
std::string label(const std::string& text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    std::uint32_t cp = 0;
    const int n = utf8_sequence(text.data() + at, text.size() - at, &cp);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Skips just the one bad byte, so valid text after it survives: 'a', a stray 0xFF and 'b'
      // give 'a', U+FFFD, 'b'.
      ++at;
      continue;
    }
    if (cp == '\\')
      out += "\\\\";
    else if (cp == '"')
      out += "\\\"";
    else if (cp == '\n')
      out += "\\n";
    else
      out.append(text, at, static_cast<std::size_t>(n));
    at += static_cast<std::size_t>(n);
  }
  return out;
}

// Finds the record by name, or adds one with zero figures, so destinations of the same name share
// a record. The reference holds only until another new name is added, since push_back may move the
// vector.
DestFigures& figures(const char* dest) {
  for (DestFigures& d : state().dests)
    if (d.name == dest) return d;
  state().dests.push_back(DestFigures{dest});
  return state().dests.back();
}

void write_now(bool running) {
  State& s = state();
  const std::string text = metrics_text(unix_now(), running);
  // A file that cannot be replaced costs the run nothing; the next change tries again.
  (void)replace_file(s.path.c_str(), text.data(), text.size());
  // Set even when the replace failed, so a file that cannot be written is also tried at most once
  // a second.
  s.last_write = steady_now();
}

// At most one write a second; a change inside that second waits for the next.
void changed() {
  State& s = state();
  if (!s.begun) return;
  s.last_change = unix_now();
  // No timer stands behind this. After a write at 10.0 s, changes at 10.4 and 10.9 stay in memory,
  // and one at 11.0 writes all three; if none follows, the exit handler writes them.
  if (s.last_write < 0.0 || steady_now() - s.last_write >= 1.0) write_now(true);
}

// Bypasses the one-second limit, so changes still held back reach the file, now with
// vantor_running 0. A process ended by a signal or _exit does not come through here and leaves the
// last text as it was.
void write_at_exit() {
  if (state().begun) write_now(false);
}

}  // namespace

// The path is stored only when the target is ready; an empty stored path is what keeps
// metrics_begin from starting. A refusal is returned in a static buffer that the next refusal
// overwrites.
const char* metrics_prepare(const char* path) {
  static char why[600];
  const char* reason = nullptr;
  switch (prepare_replace_target(path)) {
    case ReplaceTarget::ready: state().path = path; return nullptr;
    case ReplaceTarget::link: reason = "is a symbolic link"; break;
    case ReplaceTarget::not_regular: reason = "is not a regular file"; break;
    case ReplaceTarget::failed: reason = "cannot be opened or made"; break;
  }
  // The path is cut at 500 bytes, so that the reason and the line feed always fit in the buffer.
  std::snprintf(why, sizeof why, "ERROR: --metrics %.500s %s\n", path, reason);
  return why;
}

const char* metrics_path() { return state().path.c_str(); }

void metrics_begin(const char* machine, const DestEntry* dests, int count) {
  State& s = state();
  if (s.path.empty()) return;
  // Runs before the begun test, so a later call can still add destinations, with zero figures,
  // without resetting the start time or registering the exit handler twice.
  for (int i = 0; i < count; ++i) (void)figures(dests[i].name);
  if (s.begun) return;
  s.begun = true;
  s.machine = machine;
  s.start_time = s.last_change = unix_now();
  std::atexit(write_at_exit);
  write_now(true);
}

void metrics_copied(const char* dest, bool write, std::uint64_t bytes, double rate_kb_per_s) {
  if (!state().begun) return;
  // The reference stays good to the end, as changed() adds no destination.
  DestFigures& d = figures(dest);
  const int dir = write ? WRITE : READ;
  d.bytes[dir] += bytes;
  ++d.copies[dir];
  // A copy too quick to time has no rate; the last measured one stands.
  if (rate_kb_per_s != 0.0) d.last_rate[dir] = rate_kb_per_s * 1000.0;
  changed();
}

// A failed compare counts in both totals, so failures never exceed compares.
void metrics_compared(const char* dest, bool failed) {
  if (!state().begun) return;
  DestFigures& d = figures(dest);
  ++d.compares;
  if (failed) ++d.compare_failures;
  changed();
}

void metrics_copy_error(const char* dest) {
  if (!state().begun) return;
  ++figures(dest).copy_errors;
  changed();
}

// Builds the text from the state alone and writes nothing; `now` matters only when `running` is
// false.
std::string metrics_text(double now, bool running) {
  const State& s = state();
  const std::string machine = "machine=\"" + label(s.machine) + "\"";
  std::string out;
  char line[1024];
  auto head = [&](const char* name, const char* type, const char* help) {
    std::snprintf(line, sizeof line, "# HELP %s %s\n# TYPE %s %s\n", name, help, name, type);
    out += line;
  };
  auto sample = [&](const char* name, const std::string& labels, double value) {
    // 17 significant digits carry a double without loss, so large byte counts and fractional times
    // are not rounded further here.
    std::snprintf(line, sizeof line, "%s{%s} %.17g\n", name, labels.c_str(), value);
    out += line;
  };
  // Writes the header once and then all samples of that metric, because the text format wants a
  // metric's lines in one group. `value` picks the figure from each record.
  auto per_dest = [&](const char* name, const char* type, const char* help, auto value) {
    head(name, type, help);
    for (const DestFigures& d : s.dests)
      sample(name, machine + ",destination=\"" + label(d.name) + "\"", value(d));
  };
  auto per_direction = [&](const char* name, const char* type, const char* help, auto value) {
    head(name, type, help);
    for (const DestFigures& d : s.dests)
      for (int dir : {WRITE, READ})
        sample(name,
               machine + ",destination=\"" + label(d.name) + "\",direction=\"" +
                   (dir == WRITE ? "write" : "read") + "\"",
               value(d, dir));
  };
  per_direction("vantor_bytes_total", "counter",
                "Bytes copied to the destination (write) and back from it (read).",
                [](const DestFigures& d, int dir) { return static_cast<double>(d.bytes[dir]); });
  per_direction("vantor_copies_total", "counter", "Copies that ended without an error.",
                [](const DestFigures& d, int dir) { return static_cast<double>(d.copies[dir]); });
  per_dest("vantor_compares_total", "counter", "Byte-for-byte compares of a copy.",
           [](const DestFigures& d) { return static_cast<double>(d.compares); });
  per_dest("vantor_compare_failures_total", "counter", "Compares that found a difference.",
           [](const DestFigures& d) { return static_cast<double>(d.compare_failures); });
  per_dest("vantor_copy_errors_total", "counter", "Copies that ended with an error.",
           [](const DestFigures& d) { return static_cast<double>(d.copy_errors); });
  per_direction("vantor_last_rate_bytes_per_second", "gauge",
                "Rate of the last timed copy (WRITE or READ), in bytes per second.",
                [](const DestFigures& d, int dir) { return d.last_rate[dir]; });
  head("vantor_running", "gauge", "1 while the run goes on, 0 once it has ended.");
  sample("vantor_running", machine, running ? 1.0 : 0.0);
  head("vantor_start_time_seconds", "gauge", "Start of the run, in Unix seconds.");
  sample("vantor_start_time_seconds", machine, s.start_time);
  head("vantor_last_update_time_seconds", "gauge",
       "Last change of these figures, in Unix seconds.");
  // During the run this is the time of the last change; at the end it is the time of the closing
  // write. With a last change at 100 and an exit at 130, the file ends with 130.
  sample("vantor_last_update_time_seconds", machine, running ? s.last_change : now);
  return out;
}
