// A program under test run as a child process: started from a directory of
// its choosing with stdin from /dev/null and stdout and stderr in files,
// every wait bounded, killed by the destructor when still running.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/read_file.h"

namespace testsupport {

class Child {
 public:
  // Runs argv[0] with `argv` from `dir` (the test's own directory when empty),
  // in a process group of its own, so a signal for it reaches nothing else.
  // A sanitizer report in it exits 86, never passing for the program's own 1.
  Child(const std::string& dir, const std::vector<std::string>& argv, std::string out_path,
        std::string err_path);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Waits at most `limit`; returns false (and kills the child) when it ran out.
  bool wait(std::chrono::milliseconds limit);
  // Waits until stdout holds `piece`; false when the child ended or time ran out first.
  bool wait_for_output(const std::string& piece, std::chrono::milliseconds limit);
  // True once the child has ended; never waits.
  bool finished();

  void signal(int sig) const;
  pid_t pid() const { return pid_; }
  // The exit status, 128 + the signal when a signal ended it, -1 while
  // running or when it was killed for running out of time.
  int exit_code() const { return exit_code_; }
  bool timed_out() const { return timed_out_; }
  double seconds() const { return std::chrono::duration<double>(elapsed_).count(); }
  std::string out() const { return read_whole_file(out_path_); }
  std::string err() const { return read_whole_file(err_path_); }

 private:
  bool reap(bool block);

  std::string out_path_;
  std::string err_path_;
  pid_t pid_ = -1;
  bool done_ = false;
  bool timed_out_ = false;
  int exit_code_ = -1;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::duration elapsed_{};
};

// Everything a shell command prints on its standard output.
std::string command_output(const std::string& command);

}  // namespace testsupport
