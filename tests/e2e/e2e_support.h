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

namespace e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string vantor_bin() { return std::string(VANTOR_BIN_DIR) + "/vantor"; }

// A fresh directory under /tmp with a short name, removed with its contents.
// Short, so that a destination in it stays within the 15 columns of a copy line.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/vXXXXXX";
    char* made = mkdtemp(tmpl);
    if (made != nullptr) path_ = made;
  }
  ~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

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

inline bool has_line(const std::string& text, const std::string& line) {
  for (const std::string& l : lines_of(text)) {
    if (l == line || l == line + "\r") return true;
  }
  return false;
}

inline int count_matches(const std::string& text, const std::regex& re) {
  int n = 0;
  for (const std::string& l : lines_of(text)) {
    if (std::regex_match(l, re)) ++n;
  }
  return n;
}

inline int count_of(const std::string& text, const std::string& piece) {
  int n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos;
       at = text.find(piece, at + piece.size())) {
    ++n;
  }
  return n;
}

// One child process started from a directory; stdout and stderr go to files there.
class Child {
 public:
  Child(const std::string& dir, const std::vector<std::string>& args,
        const std::string& tag = "run", const std::string& program = vantor_bin())
      : out_path_(dir + "/." + tag + ".out"), err_path_(dir + "/." + tag + ".err") {
    std::vector<std::string> argv_text;
    argv_text.push_back(program);
    for (const std::string& a : args) argv_text.push_back(a);
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    start_ = std::chrono::steady_clock::now();
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir.c_str()) != 0) _exit(126);
      int in = open("/dev/null", O_RDONLY);
      int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0 || err < 0) _exit(126);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      setpgid(0, 0);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~Child() {
    if (pid_ > 0 && !done_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Waits at most `limit`; returns false (and kills the child) when it ran out.
  bool wait(std::chrono::milliseconds limit) {
    if (done_) return true;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      int status = 0;
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        done_ = true;
        elapsed_ = std::chrono::steady_clock::now() - start_;
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        done_ = true;
        timed_out_ = true;
        exit_code_ = -1;
        return false;
      }
      std::this_thread::sleep_for(5ms);
    }
  }

  // Waits until stdout holds `piece`; false when the child ended or time ran out first.
  bool wait_for_output(const std::string& piece, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (out().find(piece) != std::string::npos) return true;
      int status = 0;
      if (!done_ && waitpid(pid_, &status, WNOHANG) == pid_) {
        done_ = true;
        elapsed_ = std::chrono::steady_clock::now() - start_;
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return out().find(piece) != std::string::npos;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // True once the child has ended; never waits.
  bool finished() {
    if (done_) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    done_ = true;
    elapsed_ = std::chrono::steady_clock::now() - start_;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }

  void signal(int sig) const { kill(pid_, sig); }
  pid_t pid() const { return pid_; }
  int exit_code() const { return exit_code_; }
  bool timed_out() const { return timed_out_; }
  double seconds() const { return std::chrono::duration<double>(elapsed_).count(); }
  std::string out() const { return read_file(out_path_); }
  std::string err() const { return read_file(err_path_); }

 private:
  std::string out_path_;
  std::string err_path_;
  pid_t pid_ = -1;
  bool done_ = false;
  bool timed_out_ = false;
  int exit_code_ = -1;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::duration elapsed_{};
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
  static const std::regex re(
      R"(([<>]) (.{15}) ([ 0-9]{7}[0-9]) bytes BufSize([ 0-9]{4}[0-9]) )"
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
