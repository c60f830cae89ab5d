// Test helpers for real faults: the fault-injecting FUSE file system
// (vantor_faultfs) and a small tmpfs, each mounted for the lifetime of an
// object and unmounted in its destructor, so a failed assertion still cleans up.
//
//   if (!faultfs::FaultMount::available()) GTEST_SKIP() << "needs root and FUSE";
//   testsupport::TempDir tmp;
//   faultfs::FaultMount fs(tmp.path(), faultfs::FaultOptions("write-eio").with_name("box1"));
//   ASSERT_TRUE(fs.ok()) << fs.error();
//   ... fs.mount_path() + "/box1" ...
#pragma once

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.h"

#ifndef VANTOR_BIN_DIR
#error "fault_mount.h needs VANTOR_BIN_DIR (the build directory)"
#endif

extern char** environ;

// Skips a test (gtest) where the fault file system cannot be mounted.
#define REQUIRE_FUSE()                                            \
  do {                                                            \
    if (!faultfs::FaultMount::available())                        \
      GTEST_SKIP() << "needs root, /dev/fuse and vantor_faultfs"; \
  } while (0)

namespace faultfs {

namespace detail {

inline bool wait_child(pid_t pid, int timeout_ms, int* status) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    pid_t r = waitpid(pid, status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno != EINTR) return true;  // already reaped elsewhere
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Runs a helper program quietly with a bounded wait; true when it exits 0.
inline bool run_quiet(std::vector<std::string> args, int timeout_ms = 5000) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  if (!wait_child(pid, timeout_ms, &status)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline bool is_mount_point(const std::string& path) {
  // Resolve only the parent: a stat of the mount point itself would wait on
  // the daemon.
  std::string wanted = path;
  std::size_t slash = path.rfind('/');
  char real[PATH_MAX];
  if (slash != std::string::npos && slash > 0 &&
      ::realpath(path.substr(0, slash).c_str(), real) != nullptr)
    wanted = std::string(real) + path.substr(slash);
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    // The fifth field is the mount point (our temp paths need no unescaping).
    std::size_t begin = 0;
    for (int field = 0; field < 4 && begin != std::string::npos; ++field) {
      begin = line.find(' ', begin);
      if (begin != std::string::npos) ++begin;
    }
    if (begin == std::string::npos) continue;
    std::size_t end = line.find(' ', begin);
    if (line.compare(begin, end == std::string::npos ? std::string::npos : end - begin, wanted) ==
        0)
      return true;
  }
  return false;
}

inline void unmount(const std::string& path, bool fuse) {
  if (!is_mount_point(path)) return;
  if (fuse && run_quiet({"fusermount3", "-u", "-q", path})) return;
  if (::umount(path.c_str()) == 0) return;
  ::umount2(path.c_str(), MNT_DETACH);
}

inline std::string make_dir(const std::string& path) {
  ::mkdir(path.c_str(), 0755);
  return path;
}

}  // namespace detail

// The daemon's options, built in one expression:
//   FaultOptions("write-eio").with_name("box1").with_after_delete()
struct FaultOptions {
  std::string mode = "pass";     // pass, flip, read-eio, write-eio, fsync-eio, close-eio, full,
                                 // slow, nolock, short-read
  std::string name;              // only files with this basename; empty: all files
  bool after_delete = false;     // arm only after the mount's first unlink
  unsigned long long bytes = 0;  // full: bytes that fit before ENOSPC;
                                 // read-eio: bytes at the start that still read;
                                 // short-read: most bytes one read returns
  unsigned delay_ms = 0;         // slow: delay of every operation
  std::string count_reads;       // file that gets "PATH CALLS BYTES" per released read handle
  std::string hold_reads;        // the first armed read waits for this file (after making .held)
  std::string serve;             // serve: how reads are damaged (flip:OFF,..., zero:OFF+LEN, ...)

  FaultOptions() = default;
  explicit FaultOptions(std::string fault_mode) : mode(std::move(fault_mode)) {}
  FaultOptions& with_name(std::string basename) {
    name = std::move(basename);
    return *this;
  }
  FaultOptions& with_after_delete() {
    after_delete = true;
    return *this;
  }
  FaultOptions& with_bytes(unsigned long long n) {
    bytes = n;
    return *this;
  }
  FaultOptions& with_delay_ms(unsigned ms) {
    delay_ms = ms;
    return *this;
  }
  FaultOptions& with_read_count(std::string file) {
    count_reads = std::move(file);
    return *this;
  }
  FaultOptions& with_serve(std::string damage) {
    serve = std::move(damage);
    return *this;
  }
  FaultOptions& with_read_hold(std::string file) {
    hold_reads = std::move(file);
    return *this;
  }
};

// vantor_faultfs mounted on <parent>/mnt<tag> over the backing directory
// <parent>/backing<tag>, both created here (a tag tells several mounts in one
// directory apart). The daemon dies with the test process (PR_SET_PDEATHSIG),
// unmounting on the way.
class FaultMount {
 public:
  static std::string binary() { return VANTOR_BIN_DIR "/tests/faultfs/vantor_faultfs"; }

  static bool available() {
    return ::geteuid() == 0 && ::access("/dev/fuse", R_OK | W_OK) == 0 &&
           ::access(binary().c_str(), X_OK) == 0;
  }

  explicit FaultMount(const std::string& parent, const FaultOptions& options = FaultOptions(),
                      const std::string& tag = "")
      : backing_(detail::make_dir(parent + "/backing" + tag)),
        mount_(detail::make_dir(parent + "/mnt" + tag)) {
    struct stat before {};
    if (::stat(mount_.c_str(), &before) != 0) {
      error_ = "cannot create " + mount_;
      return;
    }
    std::vector<std::string> args = {binary(), "--backing", backing_, "--mode", options.mode};
    if (!options.name.empty()) args.insert(args.end(), {"--name", options.name});
    if (options.after_delete) args.push_back("--after-delete");
    if (options.bytes != 0) args.insert(args.end(), {"--bytes", std::to_string(options.bytes)});
    if (options.delay_ms != 0)
      args.insert(args.end(), {"--delay-ms", std::to_string(options.delay_ms)});
    if (!options.count_reads.empty())
      args.insert(args.end(), {"--count-reads", options.count_reads});
    if (!options.hold_reads.empty()) args.insert(args.end(), {"--hold-reads", options.hold_reads});
    if (!options.serve.empty()) args.insert(args.end(), {"--serve", options.serve});
    args.push_back(mount_);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t parent_pid = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      // Out of the test's process group (a Ctrl-C for the program under test
      // must not reach the daemon), and gone when the test process dies.
      ::setpgid(0, 0);
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent_pid) ::_exit(127);
      int null_fd = ::open("/dev/null", O_RDWR);
      if (null_fd >= 0) {
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
      }
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    if (pid_ < 0) {
      error_ = "fork failed";
      return;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      struct stat now {};
      if (detail::is_mount_point(mount_) && ::stat(mount_.c_str(), &now) == 0 &&
          now.st_dev != before.st_dev) {
        mounted_ = true;
        return;
      }
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        error_ = "vantor_faultfs exited before mounting";
        return;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        error_ = "vantor_faultfs did not mount within 5 s";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  ~FaultMount() { stop(); }
  FaultMount(const FaultMount&) = delete;
  FaultMount& operator=(const FaultMount&) = delete;

  // Unmounts and reaps the daemon; safe to call more than once.
  void stop() {
    detail::unmount(mount_, true);
    mounted_ = false;
    if (pid_ <= 0) return;
    int status = 0;
    if (!detail::wait_child(pid_, 2000, &status)) {
      ::kill(pid_, SIGTERM);
      if (!detail::wait_child(pid_, 2000, &status)) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
      detail::unmount(mount_, true);
    }
    pid_ = -1;
  }

  bool ok() const { return mounted_; }
  const std::string& error() const { return error_; }
  const std::string& mount_path() const { return mount_; }
  const std::string& backing_path() const { return backing_; }
  pid_t daemon_pid() const { return pid_; }

 private:
  std::string backing_;
  std::string mount_;
  std::string error_;
  pid_t pid_ = -1;
  bool mounted_ = false;
};

// A tmpfs of `size_bytes` on <parent>/<name> (created here), unmounted by the
// destructor. A small size gives a real full disk; read_only a real EROFS.
class TmpfsMount {
 public:
  static bool available() { return ::geteuid() == 0; }

  TmpfsMount(const std::string& parent, unsigned long long size_bytes, bool read_only = false,
             const std::string& name = "tmpfs")
      : path_(detail::make_dir(parent + "/" + name)) {
    std::string opts = "size=" + std::to_string(size_bytes) + ",mode=0755";
    unsigned long flags = MS_NOSUID | MS_NODEV | (read_only ? MS_RDONLY : 0);
    if (::mount("tmpfs", path_.c_str(), "tmpfs", flags, opts.c_str()) == 0) {
      mounted_ = true;
    } else {
      error_ = std::string("mount -t tmpfs: ") + std::strerror(errno);
    }
  }
  ~TmpfsMount() {
    if (mounted_) detail::unmount(path_, false);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool ok() const { return mounted_; }
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string error_;
  bool mounted_ = false;
};

}  // namespace faultfs
