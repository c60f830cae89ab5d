#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "support/fault_mount.h"
#include "support/platform_fixture.h"

namespace {

constexpr USHORT OPEN_EXISTING = 0x0001;
constexpr USHORT OPEN_OR_CREATE = 0x0011;
constexpr USHORT CREATE_OR_REPLACE = 0x0012;
// The program's own modes: copy/compare reads, copy writes, the log.
constexpr USHORT READ_DENY_WRITE = 0x00A0;
constexpr USHORT WRITE_DENY_ALL = 0x0091;
constexpr USHORT LOG_MODE = 0x0011;

USHORT open_file(const std::string& path, USHORT flags, USHORT mode, HFILE* handle,
                 USHORT* action = nullptr) {
  USHORT ignored = 0;
  return DosOpen(path.c_str(), handle, action ? action : &ignored, 0, 0, flags, mode, 0);
}

// An opener in another process: opens on construction, holds the file
// until released.
class Holder {
 public:
  Holder(const std::string& path, USHORT flags, USHORT mode) {
    int result_pipe[2], control_pipe[2];
    if (pipe2(result_pipe, O_CLOEXEC) != 0 || pipe2(control_pipe, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(result_pipe[0]);
      close(control_pipe[1]);
      HFILE h = 0;
      USHORT action = 0;
      const USHORT rc = DosOpen(path.c_str(), &h, &action, 0, 0, flags, mode, 0);
      if (write(result_pipe[1], &rc, sizeof rc) != sizeof rc) _exit(2);
      char c;
      while (read(control_pipe[0], &c, 1) > 0) {
      }
      if (rc == NO_ERROR) (void)DosClose(h);
      _exit(0);
    }
    close(result_pipe[1]);
    close(control_pipe[0]);
    control_ = control_pipe[1];
    pollfd p{result_pipe[0], POLLIN, 0};
    if (poll(&p, 1, 5000) == 1 && read(result_pipe[0], &result_, sizeof result_) == sizeof result_)
      answered_ = true;
    close(result_pipe[0]);
  }
  ~Holder() { release(); }
  void release() {
    if (control_ >= 0) close(control_);
    control_ = -1;
    if (pid_ > 0) {
      int status;
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  bool answered() const { return answered_; }
  USHORT result() const { return result_; }

 private:
  pid_t pid_ = -1;
  int control_ = -1;
  USHORT result_ = 0xFFFF;
  bool answered_ = false;
};

class Files : public ::testing::Test {
 protected:
  TempDir dir;
  std::string path(const char* name) const { return dir.operator/(name); }
};

TEST_F(Files, OpenFlagsCreateKeepAndReplace) {
  const std::string f = path("f");
  HFILE h = 0;
  USHORT action = 0;

  // 0x0001 on a missing file: not found, nothing created.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, open_file(f, OPEN_EXISTING, READ_DENY_WRITE, &h));
  EXPECT_FALSE(exists(f));
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, open_file(path("nodir/f"), OPEN_OR_CREATE, LOG_MODE, &h));

  // 0x0012 creates an absent file.
  ASSERT_EQ(NO_ERROR, open_file(f, CREATE_OR_REPLACE, WRITE_DENY_ALL, &h, &action));
  EXPECT_EQ(FILE_CREATED, action);
  USHORT n = 0;
  ASSERT_EQ(NO_ERROR, DosWrite(h, "hello", 5, &n));
  EXPECT_EQ(5, n);
  ASSERT_EQ(NO_ERROR, DosClose(h));

  // 0x0011 keeps the contents; seeking to the end appends.
  ASSERT_EQ(NO_ERROR, open_file(f, OPEN_OR_CREATE, LOG_MODE, &h, &action));
  EXPECT_EQ(FILE_EXISTED, action);
  ULONG pos = 99;
  ASSERT_EQ(NO_ERROR, DosChgFilePtr(h, 0, FILE_END, &pos));
  EXPECT_EQ(5u, pos);
  ASSERT_EQ(NO_ERROR, DosWrite(h, " log", 4, &n));
  ASSERT_EQ(NO_ERROR, DosClose(h));
  EXPECT_EQ("hello log", read_whole_file(f));

  // 0x0012 on an existing file empties it.
  ASSERT_EQ(NO_ERROR, open_file(f, CREATE_OR_REPLACE, WRITE_DENY_ALL, &h, &action));
  EXPECT_EQ(FILE_TRUNCATED, action);
  ASSERT_EQ(NO_ERROR, DosClose(h));
  ASSERT_TRUE(exists(f));
  EXPECT_EQ("", read_whole_file(f));

  // A drive-style name goes through the mapping: "\" becomes "/".
  write_file(f, "x");
  std::string dos_name = dir.path() + "\\f";
  ASSERT_EQ(NO_ERROR, open_file(dos_name, OPEN_EXISTING, READ_DENY_WRITE, &h));
  (void)DosClose(h);
}

// Out-of-range open flags or modes are refused before anything is made.
TEST_F(Files, OutOfRangeRequestsAreRefusedAndMakeNothing) {
  const std::string f = path("f");
  const struct {
    const char* what;
    USHORT flags, mode;
  } cases[] = {
      {"if-exists 3", 0x0013, WRITE_DENY_ALL},
      {"if-new 0x20", 0x0021, WRITE_DENY_ALL},
      {"neither open nor create", 0x0000, WRITE_DENY_ALL},
      {"access 3", OPEN_OR_CREATE, 0x0093},
      {"sharing 5", OPEN_OR_CREATE, 0x0052},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HFILE h = 0;
    EXPECT_EQ(ERROR_INVALID_PARAMETER, open_file(f, c.flags, c.mode, &h));
    EXPECT_FALSE(exists(f));
  }
  USHORT action = 0;
  HFILE h = 0;
  EXPECT_EQ(ERROR_INVALID_PARAMETER,
            DosOpen(nullptr, &h, &action, 0, 0, OPEN_OR_CREATE, WRITE_DENY_ALL, 0));
  EXPECT_EQ(ERROR_INVALID_PARAMETER,
            DosOpen(f.c_str(), nullptr, &action, 0, 0, OPEN_OR_CREATE, WRITE_DENY_ALL, 0));
  EXPECT_FALSE(exists(f));
}

TEST_F(Files, ErrorCodesAreDistinct) {
  HFILE h = 0;
  std::set<USHORT> codes;
  const USHORT not_found = open_file(path("missing"), OPEN_EXISTING, READ_DENY_WRITE, &h);
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, not_found);
  const USHORT path_not_found = open_file(path("missing/f"), OPEN_EXISTING, READ_DENY_WRITE, &h);
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, path_not_found);
  // A directory cannot be opened as a file.
  const USHORT denied = open_file(dir.path(), OPEN_EXISTING, READ_DENY_WRITE, &h);
  EXPECT_EQ(ERROR_ACCESS_DENIED, denied);
  const USHORT too_long =
      open_file(path(std::string(300, 'n').c_str()), OPEN_OR_CREATE, LOG_MODE, &h);
  EXPECT_EQ(ERROR_FILENAME_EXCED_RANGE, too_long);
  write_file(path("f"), "data");
  HFILE first = 0;
  ASSERT_EQ(NO_ERROR, open_file(path("f"), OPEN_OR_CREATE, LOG_MODE, &first));
  const USHORT sharing = open_file(path("f"), OPEN_OR_CREATE, LOG_MODE, &h);
  EXPECT_EQ(ERROR_SHARING_VIOLATION, sharing);
  // Reading from a write-only handle is refused, though the descriptor
  // underneath is read-write for its locks.
  char buf[4];
  USHORT n = 7;
  const USHORT read_denied = DosRead(first, buf, sizeof buf, &n);
  EXPECT_EQ(ERROR_ACCESS_DENIED, read_denied);
  EXPECT_EQ(0, n);
  (void)DosClose(first);
  const USHORT bad_handle = DosClose(first);
  EXPECT_EQ(ERROR_INVALID_HANDLE, bad_handle);
  for (USHORT c : {not_found, path_not_found, denied, too_long, sharing, bad_handle})
    codes.insert(c);
  EXPECT_EQ(6u, codes.size());
  for (USHORT c : codes) EXPECT_NE(NO_ERROR, c);
}

TEST_F(Files, ReadWriteSeekAndSize) {
  const std::string f = path("f");
  write_file(f, std::string(1000, 'a'));
  HFILE h = 0;
  ASSERT_EQ(NO_ERROR, open_file(f, OPEN_EXISTING, READ_DENY_WRITE, &h));
  char buf[800];
  USHORT n = 0;
  ASSERT_EQ(NO_ERROR, DosRead(h, buf, sizeof buf, &n));
  EXPECT_EQ(800, n);
  ASSERT_EQ(NO_ERROR, DosRead(h, buf, sizeof buf, &n));
  EXPECT_EQ(200, n);  // short read: a normal result
  ASSERT_EQ(NO_ERROR, DosRead(h, buf, sizeof buf, &n));
  EXPECT_EQ(0, n);  // end of file
  ULONG pos = 0;
  ASSERT_EQ(NO_ERROR, DosChgFilePtr(h, 10, FILE_BEGIN, &pos));
  EXPECT_EQ(10u, pos);
  ASSERT_EQ(NO_ERROR, DosChgFilePtr(h, 5, FILE_CURRENT, &pos));
  EXPECT_EQ(15u, pos);
  ASSERT_EQ(NO_ERROR, DosChgFilePtr(h, -100, FILE_END, &pos));
  EXPECT_EQ(900u, pos);
  EXPECT_EQ(ERROR_NEGATIVE_SEEK, DosChgFilePtr(h, -2000, FILE_END, &pos));
  EXPECT_EQ(ERROR_ACCESS_DENIED, DosWrite(h, "x", 1, &n));
  EXPECT_EQ(ERROR_ACCESS_DENIED, DosNewSize(h, 0));
  (void)DosClose(h);

  ASSERT_EQ(NO_ERROR, open_file(f, OPEN_OR_CREATE, 0x0012, &h));  // read-write
  ASSERT_EQ(NO_ERROR, DosNewSize(h, 300));
  EXPECT_EQ(NO_ERROR, DosBufReset(h));
  ASSERT_EQ(NO_ERROR, DosChgFilePtr(h, 0, FILE_END, &pos));
  EXPECT_EQ(300u, pos);
  (void)DosClose(h);
  struct stat st {};
  ASSERT_EQ(0, stat(f.c_str(), &st));
  EXPECT_EQ(300, st.st_size);
}

TEST_F(Files, HandlesAreNotInherited) {
  write_file(path("f"), "x");
  HFILE h = 0;
  // Even without the no-inherit bit.
  ASSERT_EQ(NO_ERROR, open_file(path("f"), OPEN_EXISTING, 0x0040, &h));
  const std::string probe = "test -e /proc/self/fd/" + std::to_string(h);
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", probe.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(1, WEXITSTATUS(status)) << "the child saw handle " << h;
  (void)DosClose(h);
}

// Permissions as an ordinary user sees them: a write-only file still gets
// its sharing checked, and a read-only file refuses writers.
TEST_F(Files, PermissionsWriteOnlyFileAndAccessDenied) {
  const std::string wo = path("write-only");
  const std::string ro = path("read-only");
  write_file(wo, "");
  write_file(ro, "keep");
  ASSERT_EQ(0, chmod(wo.c_str(), 0222));
  ASSERT_EQ(0, chmod(ro.c_str(), 0444));
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0777));
  const pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
    HFILE a = 0, b = 0;
    USHORT action = 0;
    if (DosOpen(wo.c_str(), &a, &action, 0, 0, OPEN_OR_CREATE, LOG_MODE, 0) != NO_ERROR) _exit(11);
    if (DosOpen(wo.c_str(), &b, &action, 0, 0, OPEN_OR_CREATE, LOG_MODE, 0) !=
        ERROR_SHARING_VIOLATION)
      _exit(12);
    USHORT n = 0;
    if (DosWrite(a, "w", 1, &n) != NO_ERROR || n != 1) _exit(13);
    (void)DosClose(a);
    if (DosOpen(wo.c_str(), &b, &action, 0, 0, OPEN_OR_CREATE, LOG_MODE, 0) != NO_ERROR) _exit(14);
    (void)DosClose(b);
    if (DosOpen(ro.c_str(), &a, &action, 0, 0, CREATE_OR_REPLACE, WRITE_DENY_ALL, 0) !=
        ERROR_ACCESS_DENIED)
      _exit(15);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status)) << "the step that failed, numbered from 11";
  EXPECT_EQ("keep", read_whole_file(ro));
  EXPECT_EQ("w", read_whole_file(wo));
}

// Access (0 read, 1 write, 2 read-write) x sharing (1 deny read-write,
// 2 deny write, 3 deny read, 4 deny none), in that order. Row: first opener;
// column: second opener; Y where the second open succeeds.
constexpr const char* SHARING_TABLE[12] = {
    //  R: DRW DW DR DN  W: ...     RW: ...
    "NNNN"
    "NNNN"
    "NNNN",  // R  deny read-write
    "NYNY"
    "NNNN"
    "NNNN",  // R  deny write
    "NNNN"
    "NYNY"
    "NNNN",  // R  deny read
    "NYNY"
    "NYNY"
    "NYNY",  // R  deny none
    "NNNN"
    "NNNN"
    "NNNN",  // W  deny read-write
    "NNYY"
    "NNNN"
    "NNNN",  // W  deny write
    "NNNN"
    "NNYY"
    "NNNN",  // W  deny read
    "NNYY"
    "NNYY"
    "NNYY",  // W  deny none
    "NNNN"
    "NNNN"
    "NNNN",  // RW deny read-write
    "NNNY"
    "NNNN"
    "NNNN",  // RW deny write
    "NNNN"
    "NNNY"
    "NNNN",  // RW deny read
    "NNNY"
    "NNNY"
    "NNNY",  // RW deny none
};

USHORT mode_of(int index) { return static_cast<USHORT>((index / 4) | ((index % 4 + 1) << 4)); }

TEST_F(Files, SharingMatrixWithinOneProcess) {
  const std::string f = path("shared");
  write_file(f, "content");
  for (int first = 0; first < 12; ++first) {
    for (int second = 0; second < 12; ++second) {
      HFILE a = 0, b = 0;
      ASSERT_EQ(NO_ERROR, open_file(f, OPEN_EXISTING, mode_of(first), &a));
      const USHORT rc = open_file(f, OPEN_EXISTING, mode_of(second), &b);
      const bool expected = SHARING_TABLE[first][second] == 'Y';
      EXPECT_EQ(expected, rc == NO_ERROR)
          << "first mode " << std::hex << mode_of(first) << " second mode " << mode_of(second);
      if (!expected) {
        EXPECT_EQ(ERROR_SHARING_VIOLATION, rc);
      }
      if (rc == NO_ERROR) (void)DosClose(b);
      (void)DosClose(a);
    }
  }
  EXPECT_EQ("content", read_whole_file(f));
}

TEST_F(Files, SharingMatrixBetweenProcesses) {
  const std::string f = path("shared");
  write_file(f, "content");
  for (int first = 0; first < 12; ++first) {
    Holder other(f, OPEN_EXISTING, mode_of(first));
    ASSERT_TRUE(other.answered());
    ASSERT_EQ(NO_ERROR, other.result());
    for (int second = 0; second < 12; ++second) {
      HFILE b = 0;
      const USHORT rc = open_file(f, OPEN_EXISTING, mode_of(second), &b);
      EXPECT_EQ(SHARING_TABLE[first][second] == 'Y', rc == NO_ERROR)
          << "first mode " << std::hex << mode_of(first) << " second mode " << mode_of(second);
      if (rc == NO_ERROR) (void)DosClose(b);
    }
  }
  EXPECT_EQ("content", read_whole_file(f));
}

// Destination = source: the copy must not empty its own source, whichever
// name reaches the file and whichever process holds it.
TEST_F(Files, CopyOntoItsOwnSourceChangesNothing) {
  const std::string f = path("source");
  const std::string link = path("alias");
  write_file(f, "precious data");
  ASSERT_EQ(0, ::link(f.c_str(), link.c_str()));
  HFILE src = 0, dst = 0;
  ASSERT_EQ(NO_ERROR, open_file(f, OPEN_EXISTING, READ_DENY_WRITE, &src));
  EXPECT_EQ(ERROR_SHARING_VIOLATION, open_file(f, CREATE_OR_REPLACE, WRITE_DENY_ALL, &dst));
  EXPECT_EQ(ERROR_SHARING_VIOLATION, open_file(link, CREATE_OR_REPLACE, WRITE_DENY_ALL, &dst));
  EXPECT_EQ(ERROR_SHARING_VIOLATION, open_file(f, OPEN_OR_CREATE, LOG_MODE, &dst));
  EXPECT_EQ("precious data", read_whole_file(f));
  char buf[32];
  USHORT n = 0;
  ASSERT_EQ(NO_ERROR, DosRead(src, buf, sizeof buf, &n));
  EXPECT_EQ(13, n);
  (void)DosClose(src);

  {
    Holder reader(f, OPEN_EXISTING, READ_DENY_WRITE);
    ASSERT_TRUE(reader.answered());
    ASSERT_EQ(NO_ERROR, reader.result());
    EXPECT_EQ(ERROR_SHARING_VIOLATION, open_file(link, CREATE_OR_REPLACE, WRITE_DENY_ALL, &dst));
    EXPECT_EQ("precious data", read_whole_file(f));
  }
  // Once the reader is gone the replace goes ahead.
  ASSERT_EQ(NO_ERROR, open_file(f, CREATE_OR_REPLACE, WRITE_DENY_ALL, &dst));
  (void)DosClose(dst);
  ASSERT_TRUE(exists(f));
  EXPECT_EQ("", read_whole_file(f));
}

TEST_F(Files, LogOpenedDenyAllKeepsOutOtherWriters) {
  const std::string log = path("vantor.log");
  HFILE h = 0, other = 0;
  ASSERT_EQ(NO_ERROR, open_file(log, OPEN_OR_CREATE, LOG_MODE, &h));
  USHORT n = 0;
  ASSERT_EQ(NO_ERROR, DosWrite(h, "line\r\n", 6, &n));
  EXPECT_EQ(ERROR_SHARING_VIOLATION, open_file(log, OPEN_OR_CREATE, LOG_MODE, &other));
  {
    Holder second(log, OPEN_OR_CREATE, LOG_MODE);
    ASSERT_TRUE(second.answered());
    EXPECT_EQ(ERROR_SHARING_VIOLATION, second.result());
  }
  ASSERT_EQ(NO_ERROR, DosClose(h));
  // Closing releases it, for this process and for others.
  {
    Holder second(log, OPEN_OR_CREATE, LOG_MODE);
    ASSERT_TRUE(second.answered());
    EXPECT_EQ(NO_ERROR, second.result());
    EXPECT_EQ(ERROR_SHARING_VIOLATION, open_file(log, OPEN_OR_CREATE, LOG_MODE, &other));
  }
  ASSERT_EQ(NO_ERROR, open_file(log, OPEN_OR_CREATE, LOG_MODE, &other));
  (void)DosClose(other);
  EXPECT_EQ("line\r\n", read_whole_file(log));
}

// Two processes racing to create the same file deny-all: exactly one wins
// every round, and the winner's file stays.
TEST_F(Files, RacingCreatorsExactlyOneWins) {
  for (int round = 0; round < 20; ++round) {
    const std::string f = path(("race" + std::to_string(round)).c_str());
    int go[2], results[2], done[2];
    ASSERT_EQ(0, pipe2(go, O_CLOEXEC));
    ASSERT_EQ(0, pipe2(results, O_CLOEXEC));
    ASSERT_EQ(0, pipe2(done, O_CLOEXEC));
    pid_t pids[2];
    for (pid_t& pid : pids) {
      pid = fork();
      if (pid == 0) {
        close(go[1]);
        close(done[1]);
        char c;
        while (read(go[0], &c, 1) > 0) {
        }
        HFILE h = 0;
        USHORT action = 0;
        const USHORT rc =
            DosOpen(f.c_str(), &h, &action, 0, 0, CREATE_OR_REPLACE, WRITE_DENY_ALL, 0);
        if (write(results[1], &rc, sizeof rc) != sizeof rc) _exit(2);
        // Hold the file until both have answered.
        while (read(done[0], &c, 1) > 0) {
        }
        _exit(0);
      }
    }
    close(go[0]);
    close(results[1]);
    close(go[1]);  // both start now
    int winners = 0, answers = 0;
    USHORT rc;
    pollfd p{results[0], POLLIN, 0};
    while (answers < 2 && poll(&p, 1, 5000) == 1 && read(results[0], &rc, sizeof rc) == sizeof rc) {
      ++answers;
      if (rc == NO_ERROR)
        ++winners;
      else
        EXPECT_EQ(ERROR_SHARING_VIOLATION, rc);
    }
    close(results[0]);
    close(done[0]);
    close(done[1]);
    for (pid_t pid : pids) waitpid(pid, nullptr, 0);
    EXPECT_EQ(2, answers);
    EXPECT_EQ(1, winners) << "round " << round;
    EXPECT_TRUE(exists(f));
  }
}

// An opener that is refused must leave nothing behind that refuses the next
// opener: a running program that closes and reopens its file (the log after
// every message) keeps getting it while another process keeps being refused.
// Here the file is held readable deny-write for the whole test, so every
// writer in the other process is refused, and the reopens must all succeed.
TEST_F(Files, RefusedOpenerNeverRefusesTheReopenOfTheHolder) {
  constexpr USHORT READ_DENY_WRITE_OPEN = 0x0020;
  constexpr USHORT WRITE_ONLY_DENY_NONE = 0x0041;
  const std::string f = path("held");
  HFILE keep = 0;
  ASSERT_EQ(NO_ERROR, open_file(f, OPEN_OR_CREATE, READ_DENY_WRITE_OPEN, &keep));
  const pid_t writer = fork();
  if (writer == 0) {
    const struct timespec until = [] {
      struct timespec t {};
      clock_gettime(CLOCK_MONOTONIC, &t);
      t.tv_sec += 2;
      return t;
    }();
    for (;;) {
      struct timespec now {};
      clock_gettime(CLOCK_MONOTONIC, &now);
      if (now.tv_sec > until.tv_sec || (now.tv_sec == until.tv_sec && now.tv_nsec > until.tv_nsec))
        _exit(0);
      HFILE h = 0;
      if (open_file(f, OPEN_EXISTING, WRITE_ONLY_DENY_NONE, &h) == NO_ERROR) _exit(3);
    }
  }
  int refused_reopens = 0, reopens = 0;
  int status = 0;
  while (waitpid(writer, &status, WNOHANG) == 0) {
    HFILE h = 0;
    ++reopens;
    if (open_file(f, OPEN_EXISTING, READ_DENY_WRITE_OPEN, &h) != NO_ERROR) {
      ++refused_reopens;
      continue;
    }
    (void)DosClose(h);
  }
  (void)DosClose(keep);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status)) << "a writer got past a deny-write holder";
  EXPECT_GT(reopens, 100);
  EXPECT_EQ(0, refused_reopens) << "of " << reopens << " reopens";
}

// A foreign lock over the whole file (flock emulated on NFS looks like
// this) must not hang an opener: it gives up with a sharing conflict.
TEST_F(Files, ForeignWholeFileLockIsAConflictNotAHang) {
  const std::string f = path("locked");
  write_file(f, "data");
  const int fd = open(f.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct flock whole {};
  whole.l_type = F_RDLCK;
  whole.l_whence = SEEK_SET;  // from 0 to the end of all offsets
  ASSERT_EQ(0, fcntl(fd, F_OFD_SETLK, &whole));
  HFILE h = 0;
  struct timespec a, b;
  clock_gettime(CLOCK_MONOTONIC, &a);
  EXPECT_EQ(ERROR_SHARING_VIOLATION, open_file(f, CREATE_OR_REPLACE, WRITE_DENY_ALL, &h));
  clock_gettime(CLOCK_MONOTONIC, &b);
  EXPECT_LT(b.tv_sec - a.tv_sec, 5);
  EXPECT_EQ("data", read_whole_file(f));
  // The foreign lock covers every marker, so it counts as an opener that
  // denies everything; a reader finds that out without waiting.
  EXPECT_EQ(ERROR_SHARING_VIOLATION, open_file(f, OPEN_EXISTING, READ_DENY_WRITE, &h));
  close(fd);
  ASSERT_EQ(NO_ERROR, open_file(f, CREATE_OR_REPLACE, WRITE_DENY_ALL, &h));
  (void)DosClose(h);
}

// The short-write rule on a real full medium.
TEST_F(Files, FullDiskShortWriteThenDiskFull) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  const std::string mnt = path("mnt");
  ASSERT_EQ(0, mkdir(mnt.c_str(), 0700));
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "tmpfs mount failed: " << std::strerror(errno);
  struct Unmount {
    std::string where;
    ~Unmount() { umount2(where.c_str(), MNT_DETACH); }
  } unmount{mnt};

  HFILE h = 0;
  ASSERT_EQ(NO_ERROR, open_file(mnt + "/big", CREATE_OR_REPLACE, WRITE_DENY_ALL, &h));
  static char block[20480];
  std::memset(block, 'v', sizeof block);
  USHORT n = 0;
  unsigned long total = 0;
  int writes = 0;
  do {
    ASSERT_EQ(NO_ERROR, DosWrite(h, block, sizeof block, &n)) << "after " << total;
    total += n;
    ASSERT_LT(++writes, 10);
  } while (n == sizeof block);
  EXPECT_GT(n, 0) << "the medium should fill part-way through a block";
  EXPECT_EQ(65536u, total);
  EXPECT_EQ(ERROR_DISK_FULL, DosWrite(h, block, sizeof block, &n));
  EXPECT_EQ(0, n);
  (void)DosClose(h);
  struct stat st {};
  ASSERT_EQ(0, stat((mnt + "/big").c_str(), &st));
  EXPECT_EQ(static_cast<off_t>(total), st.st_size);

  // A file system that refuses writing altogether: write protect.
  ASSERT_EQ(0, mount("tmpfs", mnt.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"));
  EXPECT_EQ(ERROR_WRITE_PROTECT, open_file(mnt + "/big", OPEN_OR_CREATE, LOG_MODE, &h));
  EXPECT_EQ(ERROR_WRITE_PROTECT, open_file(mnt + "/new", OPEN_OR_CREATE, LOG_MODE, &h));
  ASSERT_EQ(NO_ERROR, open_file(mnt + "/big", OPEN_EXISTING, READ_DENY_WRITE, &h));
  (void)DosClose(h);
}

// A medium that fails: read, write and commit faults are non-zero codes,
// through FUSE, where the sharing check works as well.
TEST_F(Files, InputOutputErrorsAreReadAndWriteFaults) {
  if (!faultfs::FaultMount::available()) GTEST_SKIP() << "needs root and FUSE";
  {
    faultfs::FaultMount fs(dir.path(), faultfs::FaultOptions("write-eio").with_name("out"), "w");
    ASSERT_TRUE(fs.ok()) << fs.error();
    const std::string out = fs.mount_path() + "/out";
    HFILE h = 0, other = 0;
    ASSERT_EQ(NO_ERROR, open_file(out, CREATE_OR_REPLACE, WRITE_DENY_ALL, &h));
    EXPECT_EQ(ERROR_SHARING_VIOLATION, open_file(out, OPEN_EXISTING, READ_DENY_WRITE, &other));
    USHORT n = 9;
    EXPECT_EQ(ERROR_WRITE_FAULT, DosWrite(h, "data", 4, &n));
    EXPECT_EQ(0, n);
    (void)DosClose(h);
  }
  {
    faultfs::FaultMount fs(dir.path(), faultfs::FaultOptions("read-eio").with_name("in"), "r");
    ASSERT_TRUE(fs.ok()) << fs.error();
    write_file(fs.backing_path() + "/in", std::string(8192, 'i'));
    HFILE h = 0;
    ASSERT_EQ(NO_ERROR, open_file(fs.mount_path() + "/in", OPEN_EXISTING,
                                  READ_DENY_WRITE | OPEN_FLAGS_NO_CACHE, &h));
    char buf[4096];
    USHORT n = 9;
    EXPECT_EQ(ERROR_READ_FAULT, DosRead(h, buf, sizeof buf, &n));
    EXPECT_EQ(0, n);
    (void)DosClose(h);
  }
  {
    // DosBufReset really asks the medium, and says so when it cannot commit.
    faultfs::FaultMount fs(dir.path(), faultfs::FaultOptions("fsync-eio").with_name("log"), "s");
    ASSERT_TRUE(fs.ok()) << fs.error();
    HFILE h = 0;
    ASSERT_EQ(NO_ERROR, open_file(fs.mount_path() + "/log", OPEN_OR_CREATE, LOG_MODE, &h));
    USHORT n = 0;
    ASSERT_EQ(NO_ERROR, DosWrite(h, "line\r\n", 6, &n));
    EXPECT_EQ(ERROR_WRITE_FAULT, DosBufReset(h));
    (void)DosClose(h);
    ASSERT_EQ(NO_ERROR, open_file(fs.mount_path() + "/other", OPEN_OR_CREATE, LOG_MODE, &h));
    EXPECT_EQ(NO_ERROR, DosBufReset(h));
    (void)DosClose(h);
  }
}

// A read that returns less than asked in the middle of a file (a pipe that
// gets its bytes in pieces, a signal in between, a FUSE file system that
// serves 4 KiB per read) is read on to the count or the end of the file.
void on_alarm(int) {}

TEST_F(Files, ReadsGoOnToTheCountOrTheEnd) {
  const std::string fifo = path("fifo");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  const pid_t writer = fork();
  if (writer == 0) {
    const int fd = open(fifo.c_str(), O_WRONLY);
    const struct timespec pause { 0, 150'000'000 };
    if (write(fd, std::string(100, 'a').data(), 100) != 100) _exit(1);
    nanosleep(&pause, nullptr);  // the reader waits here and meets the signal
    if (write(fd, std::string(100, 'b').data(), 100) != 100) _exit(1);
    _exit(0);
  }
  ASSERT_GT(writer, 0);
  HFILE h = 0;
  ASSERT_EQ(NO_ERROR, open_file(fifo, OPEN_EXISTING, READ_DENY_WRITE, &h));
  struct sigaction alarm_action {
  }, saved{};
  alarm_action.sa_handler = on_alarm;  // no SA_RESTART: read() sees EINTR
  sigaction(SIGALRM, &alarm_action, &saved);
  const struct itimerval once {
    {0, 0}, { 0, 50'000 }
  };
  setitimer(ITIMER_REAL, &once, nullptr);
  char buf[300];
  USHORT n = 0;
  EXPECT_EQ(NO_ERROR, DosRead(h, buf, sizeof buf, &n));
  sigaction(SIGALRM, &saved, nullptr);
  EXPECT_EQ(200, n);
  EXPECT_EQ(std::string(100, 'a') + std::string(100, 'b'), std::string(buf, n));
  EXPECT_EQ(NO_ERROR, DosRead(h, buf, sizeof buf, &n));
  EXPECT_EQ(0, n);
  EXPECT_EQ(NO_ERROR, DosClose(h));
  int status = 0;
  waitpid(writer, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  if (!faultfs::FaultMount::available()) GTEST_SKIP() << "needs root and FUSE";
  faultfs::FaultMount fs(dir.path(), faultfs::FaultOptions("short-read"));
  ASSERT_TRUE(fs.ok()) << fs.error();
  std::string data(50000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
  write_file(fs.backing_path() + "/in", data);
  const std::string in = fs.mount_path() + "/in";
  // The fault is real: a plain read gets one 4 KiB piece.
  const int fd = open(in.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  static char big[20480];
  EXPECT_EQ(4096, read(fd, big, sizeof big));
  close(fd);
  ASSERT_EQ(NO_ERROR, open_file(in, OPEN_EXISTING, READ_DENY_WRITE | OPEN_FLAGS_NO_CACHE, &h));
  std::string got;
  for (USHORT want : {20480, 20480, 20480, 20480}) {
    ASSERT_EQ(NO_ERROR, DosRead(h, big, want, &n));
    got.append(big, n);
    if (got.size() < data.size()) {
      EXPECT_EQ(want, n);
    }
  }
  EXPECT_EQ(0, n);
  EXPECT_EQ(data, got);
  EXPECT_EQ(NO_ERROR, DosClose(h));
}

// A file system that refuses byte-range locks: opens go ahead unchecked
// instead of failing, so such a destination can still be tested.
TEST_F(Files, LocksRefusedOpensGoAheadUnchecked) {
  if (!faultfs::FaultMount::available()) GTEST_SKIP() << "needs root and FUSE";
  faultfs::FaultMount fs(dir.path(), faultfs::FaultOptions("nolock"));
  ASSERT_TRUE(fs.ok()) << fs.error();
  const std::string f = fs.mount_path() + "/f";
  write_file(fs.backing_path() + "/f", "data");
  {
    const int fd = open(f.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = 1;
    EXPECT_NE(0, fcntl(fd, F_OFD_SETLK, &lock)) << "the mount should refuse locks";
    close(fd);
  }
  // Within this process the modes still hold: a copy onto its own source is
  // refused and the source keeps its bytes.
  HFILE reader = 0, second_reader = 0, writer = 0, log = 0;
  ASSERT_EQ(NO_ERROR, open_file(f, OPEN_EXISTING, READ_DENY_WRITE, &reader));
  EXPECT_EQ(ERROR_SHARING_VIOLATION, open_file(f, CREATE_OR_REPLACE, WRITE_DENY_ALL, &writer));
  EXPECT_EQ("data", read_whole_file(f));
  EXPECT_EQ(NO_ERROR, open_file(f, OPEN_EXISTING, READ_DENY_WRITE, &second_reader));
  (void)DosClose(second_reader);
  (void)DosClose(reader);
  ASSERT_EQ(NO_ERROR, open_file(f, CREATE_OR_REPLACE, WRITE_DENY_ALL, &writer));
  (void)DosClose(writer);
  ASSERT_TRUE(exists(f));
  EXPECT_EQ("", read_whole_file(f)) << "closed handles no longer count";
  // Another process's opens go unchecked on such a file system.
  const std::string other = fs.mount_path() + "/log";
  ASSERT_EQ(NO_ERROR, open_file(other, OPEN_OR_CREATE, LOG_MODE, &log));
  {
    Holder second(other, OPEN_OR_CREATE, LOG_MODE);
    ASSERT_TRUE(second.answered());
    EXPECT_EQ(NO_ERROR, second.result());
  }
  (void)DosClose(log);
}

int resident_pages(const std::string& file, std::size_t size) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return -1;
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> vec((size + page - 1) / page);
  int count = -1;
  if (mincore(map, size, vec.data()) == 0) {
    count = 0;
    for (unsigned char v : vec) count += v & 1;
  }
  munmap(map, size);
  return count;
}

TEST_F(Files, NoCacheDropsCachedPagesAndWriteThroughSyncs) {
  const std::string f = path("verify");
  constexpr std::size_t SIZE = 256 * 1024;
  HFILE h = 0;
  ASSERT_EQ(NO_ERROR,
            open_file(f, CREATE_OR_REPLACE, WRITE_DENY_ALL | OPEN_FLAGS_WRITE_THROUGH, &h));
  EXPECT_TRUE(fcntl(h, F_GETFL) & O_DSYNC);
  static char block[16384];
  std::memset(block, 'c', sizeof block);
  for (std::size_t done = 0; done < SIZE; done += sizeof block) {
    USHORT n = 0;
    ASSERT_EQ(NO_ERROR, DosWrite(h, block, sizeof block, &n));
    ASSERT_EQ(sizeof block, n);
  }
  (void)DosClose(h);

  struct statfs fs {};
  ASSERT_EQ(0, statfs(dir.path().c_str(), &fs));
  const bool page_cache_is_storage = fs.f_type == 0x01021994;  // tmpfs
  if (!page_cache_is_storage) {
    EXPECT_GT(resident_pages(f, SIZE), 0);
  }

  ASSERT_EQ(NO_ERROR, open_file(f, OPEN_EXISTING, READ_DENY_WRITE | OPEN_FLAGS_NO_CACHE, &h));
  if (!page_cache_is_storage) {
    EXPECT_EQ(0, resident_pages(f, SIZE));
  }
  char buf[4096];
  USHORT n = 0;
  ASSERT_EQ(NO_ERROR, DosRead(h, buf, sizeof buf, &n));
  EXPECT_EQ(sizeof buf, n);
  EXPECT_EQ(0, std::memcmp(buf, block, sizeof buf));
  (void)DosClose(h);
}

}  // namespace

namespace {

// Opens that write never go through a link at the name and take only a
// regular file: a FIFO does not even block the open.
TEST_F(Files, WritesNeverFollowALinkAndTakeOnlyRegularFiles) {
  const std::string target = path("target");
  write_file(target, "user data");
  ASSERT_EQ(0, symlink(target.c_str(), path("link").c_str()));
  ASSERT_EQ(0, symlink(path("absent").c_str(), path("dangling").c_str()));
  ASSERT_EQ(0, mkfifo(path("fifo").c_str(), 0644));
  const struct {
    const char* name;
    USHORT flags;
    USHORT mode;
  } refused[] = {
      {"link", CREATE_OR_REPLACE, WRITE_DENY_ALL},
      {"link", OPEN_OR_CREATE, LOG_MODE | OPEN_FLAGS_APPEND},
      {"dangling", CREATE_OR_REPLACE, WRITE_DENY_ALL},
      {"dangling", OPEN_OR_CREATE, LOG_MODE},
      {"fifo", CREATE_OR_REPLACE, WRITE_DENY_ALL},
      {"/dev/null", OPEN_OR_CREATE, LOG_MODE},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    HFILE h = 0;
    const std::string name = c.name[0] == '/' ? c.name : path(c.name);
    EXPECT_EQ(ERROR_ACCESS_DENIED, open_file(name, c.flags, c.mode, &h));
  }
  EXPECT_EQ("user data", read_whole_file(target));
  EXPECT_FALSE(exists(path("absent")));
  // Reading through a link is fine: a user's file may be one.
  HFILE h = 0;
  ASSERT_EQ(NO_ERROR, open_file(path("link"), OPEN_EXISTING, READ_DENY_WRITE, &h));
  char buffer[16];
  USHORT n = 0;
  EXPECT_EQ(NO_ERROR, DosRead(h, buffer, sizeof buffer, &n));
  EXPECT_EQ(9, n);
  (void)DosClose(h);
}

// The log's mode appends: a write lands at the end even after someone else
// has made the file longer behind the handle's back.
TEST_F(Files, AppendModeWritesAtTheEndWhateverThePosition) {
  const std::string f = path("log");
  HFILE h = 0;
  ASSERT_EQ(NO_ERROR, open_file(f, OPEN_OR_CREATE, LOG_MODE | OPEN_FLAGS_APPEND, &h));
  USHORT n = 0;
  ASSERT_EQ(NO_ERROR, DosWrite(h, "one\n", 4, &n));
  const int other = open(f.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(6, write(other, "other\n", 6));
  close(other);
  ASSERT_EQ(NO_ERROR, DosWrite(h, "two\n", 4, &n));
  (void)DosClose(h);
  EXPECT_EQ("one\nother\ntwo\n", read_whole_file(f));
}

TEST_F(Files, DeleteRemovesALinkNotItsTargetAndNeverADirectory) {
  write_file(path("target"), "kept");
  ASSERT_EQ(0, symlink(path("target").c_str(), path("link").c_str()));
  ASSERT_EQ(0, mkdir(path("dir").c_str(), 0755));
  EXPECT_EQ(NO_ERROR, DosDelete(path("link").c_str()));
  EXPECT_FALSE(exists(path("link")));
  EXPECT_EQ("kept", read_whole_file(path("target")));
  EXPECT_NE(NO_ERROR, DosDelete(path("dir").c_str()));
  EXPECT_TRUE(exists(path("dir")));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, DosDelete(path("absent").c_str()));
}

}  // namespace
