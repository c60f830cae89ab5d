/*
 * Forks and executes a program with its output in files, then polls for its end with waitpid. The
 * waits, signals and destructor share done_: once it is set, by reaping the child or by a failed
 * fork, none of them touches the pid again, since the system may reuse it. Output is read back
 * from the files, so a poll sees only what the child has flushed.
 */
#include "support/child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace testsupport {

namespace {

void distinct_sanitizer_exit() {
  // The pair is appended last because the later of two equal options wins; the caller's other
  // options stay.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    const char* old = std::getenv(name);
    std::string value = old != nullptr ? std::string(old) + ":exitcode=86" : "exitcode=86";
    setenv(name, value.c_str(), 1);
  }
}

}  // namespace

Child::Child(const std::string& dir, const std::vector<std::string>& argv, std::string out_path,
             std::string err_path)
    : out_path_(std::move(out_path)), err_path_(std::move(err_path)) {
  // execv wants writable pointers, so args points into this copy, which must not change before the
  // exec.
  std::vector<std::string> text = argv;
  std::vector<char*> args;
  for (std::string& a : text) args.push_back(a.data());
  args.push_back(nullptr);
  start_ = std::chrono::steady_clock::now();
  pid_ = fork();
  if (pid_ == 0) {
    // Must precede the opens: relative output paths resolve from dir here, but out() resolves them
    // from the parent's directory.
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    setpgid(0, 0);
    distinct_sanitizer_exit();
    execv(args[0], args.data());
    _exit(127);
  }
  // With no child to reap, wait() returns true at once and the exit code stays -1.
  if (pid_ < 0) done_ = true;
}

Child::~Child() {
  if (pid_ > 0 && !done_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool Child::reap(bool block) {
  int status = 0;
  if (waitpid(pid_, &status, block ? 0 : WNOHANG) != pid_) return false;
  done_ = true;
  elapsed_ = std::chrono::steady_clock::now() - start_;
  // A child ended by SIGKILL (9) gives 137.
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

bool Child::wait(std::chrono::milliseconds limit) {
  if (done_) return true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Polled before the deadline check, so even a zero limit notices an ended child.
    if (reap(false)) return true;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      done_ = true;
      timed_out_ = true;
      exit_code_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool Child::wait_for_output(const std::string& piece, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (out().find(piece) != std::string::npos) return true;
    // The child may write the piece after the read above and then exit, so the file is read once
    // more.
    if (done_ || reap(false)) return out().find(piece) != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

bool Child::finished() { return done_ || reap(false); }

void Child::signal(int sig) const {
  if (pid_ > 0 && !done_) kill(pid_, sig);
}

std::string command_output(const std::string& command) {
  std::string text;
  if (std::FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) text.append(buffer, n);
    pclose(p);
  }
  return text;
}

}  // namespace testsupport
