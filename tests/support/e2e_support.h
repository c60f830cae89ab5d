// Running the built vantor binary as a child process in a directory of its
// own, with its output captured in files and every wait bounded.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
// libstdc++'s regex trips -Wmaybe-uninitialized under the sanitizers' inlining.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child.h"
#include "support/read_file.h"
#include "support/temp_dir.h"
#include "support/text_count.h"

namespace e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string vantor_bin() { return std::string(VANTOR_BIN_DIR) + "/vantor"; }

using testsupport::TempDir;

using testsupport::read_whole_file;

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Lines split on "\n"; a CR before it stays in the line.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      if (start < text.size()) lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A line of `text` is `line` (a CR before the line feed aside).
inline bool has_line(const std::string& text, const std::string& line) {
  return testsupport::count_of(text, line) > 0;
}

inline int count_matches(const std::string& text, const std::regex& re) {
  int n = 0;
  for (const std::string& l : lines_of(text)) {
    if (std::regex_match(l, re)) ++n;
  }
  return n;
}

using testsupport::count_of;
using testsupport::count_substrings;

// The program (vantor unless told) started from `dir`; stdout and stderr go
// to files there named after `tag`.
class Child : public testsupport::Child {
 public:
  Child(const std::string& dir, const std::vector<std::string>& args,
        const std::string& tag = "run", const std::string& program = vantor_bin())
      : testsupport::Child(dir, with_program(program, args), dir + "/." + tag + ".out",
                           dir + "/." + tag + ".err") {}

 private:
  static std::vector<std::string> with_program(const std::string& program,
                                               std::vector<std::string> args) {
    args.insert(args.begin(), program);
    return args;
  }
};

struct Result {
  int code = -1;
  bool timed_out = false;
  double seconds = 0;
  std::string out;
  std::string err;
};

inline Result run(const std::string& dir, const std::vector<std::string>& args,
                  std::chrono::milliseconds limit = 20s) {
  Child child(dir, args);
  Result r;
  child.wait(limit);
  r.code = child.exit_code();
  r.timed_out = child.timed_out();
  r.seconds = child.seconds();
  r.out = child.out();
  r.err = child.err();
  return r;
}

// Runs a helper command (a shell line) with a bound; returns its exit code, -1 on timeout.
inline int shell(const std::string& dir, const std::string& line,
                 std::chrono::milliseconds limit = 20s, std::string* output = nullptr) {
  Child child(dir, {"-c", line}, "sh", "/bin/sh");
  child.wait(limit);
  if (output != nullptr) *output = child.out() + child.err();
  return child.exit_code();
}

inline bool is_root() { return geteuid() == 0; }

inline bool have_program(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// Splits a command line text on blanks, as a shell would without quoting.
inline std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// Matches one console line of a passed copy.
inline const std::regex& console_copy_line() {
  static const std::regex re(R"(([<>]) (.{15}) ([ 0-9]{7}[0-9]) bytes BufSize([ 0-9]{4}[0-9]) )"
                             R"(( *[0-9]+\.[0-9] Kb/sec (WRITE|READ ) | {20})Compare\.\.PASS)");
  return re;
}

// Matches one log line of a passed copy, CR included.
inline const std::regex& log_copy_line() {
  static const std::regex re(
      R"(([<>]) (.{15}) ([ 0-9]{7}[0-9]) bytes BufSize([ 0-9]{4}[0-9]) )"
      R"(( *[0-9]+\.[0-9] Kb/sec | {14}))"
      R"((Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) )"
      R"([ 123][0-9] [012][0-9]:[0-5][0-9]:[0-5][0-9]\r)");
  return re;
}

// A name cut or padded to `width` columns, as "%-15.15s" and "%-20.20s" print it.
inline std::string padded(const std::string& name, std::size_t width) {
  std::string f = name.substr(0, width);
  f.resize(width, ' ');
  return f;
}

inline std::string field15(const std::string& name) { return padded(name, 15); }

}  // namespace e2e
