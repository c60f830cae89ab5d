// The log writers in a real child process writing a real log file: the bytes
// stored, the console copy, and what happens when the log is taken away,
// held by another process, or the medium is full.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/child.h"
#include "support/read_file.h"
#include "support/temp_dir.h"

#include "platform/dos.h"
#include "report/log.h"

namespace {

namespace fs = std::filesystem;

const std::string TEST_PROGRAM = std::string(VANTOR_BIN_DIR) + "/log_writer_testprog";

using testsupport::read_whole_file;
using testsupport::TempDir;

// The writer program, started with its stdout in a file.
class Writer {
 public:
  Writer(const fs::path& log_dir, const fs::path& out, const std::vector<std::string>& actions)
      : child_("", arguments(log_dir, actions), out.string(), out.string() + ".err") {}
  // Waits for the writer to reach the pause named `prefix`.
  bool reached(const std::string& prefix) {
    for (int i = 0; i < 1000; ++i) {
      if (access((prefix + ".ready").c_str(), F_OK) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void resume(const std::string& prefix) { std::ofstream(prefix + ".go").put('\n'); }
  // Exit code, or -1 when it did not end in time or ended by a signal.
  int finish() {
    if (!child_.wait(std::chrono::seconds(10))) return -1;
    return child_.exit_code() >= 128 ? -1 : child_.exit_code();
  }
  std::string console() const { return child_.out(); }

 private:
  static std::vector<std::string> arguments(const fs::path& log_dir,
                                            const std::vector<std::string>& actions) {
    std::vector<std::string> args = {TEST_PROGRAM, log_dir.string(), "vantor.log"};
    args.insert(args.end(), actions.begin(), actions.end());
    return args;
  }
  testsupport::Child child_;
};

struct Case {
  const char* what;
  std::vector<std::string> actions;
  std::string log;
  std::string console;
};

TEST(LogWriter, StoresLineFeedsAsCrLfAndPrintsTheConsoleCopy) {
  const std::string nine_and_lf = "123456789\n";
  const Case cases[] = {
      {"a line feed becomes CR LF", {"p:" + nine_and_lf}, "123456789\r\n", nine_and_lf},
      {"no line end of its own",
       {"p:END of Vantor", "p:next\n"},
       "END of Vantornext\r\n",
       "END of Vantornext\n"},
      {"CR LF becomes CR CR LF", {"p:a\r\nb"}, "a\r\r\nb", "a\r\nb"},
      {"empty message", {"p:a", "p:", "p:b"}, "ab", "ab"},
      {"vnt_log is silent on the console",
       {"l:quiet\n", "p:loud\n", "l:again"},
       "quiet\r\nloud\r\nagain",
       "loud\n"},
      {"number and floating-point conversions", {"f"}, "fmt 42 -7    3.1|", "fmt 42 -7    3.1|"},
      {"user text holding %s stays text", {"p:100%s done\n"}, "100%s done\r\n", "100%s done\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Writer w(dir.path(), dir / "console", c.actions);
    ASSERT_EQ(w.finish(), 0);
    EXPECT_EQ(read_whole_file(dir / "vantor.log"), c.log);
    EXPECT_EQ(w.console(), c.console);
  }
}

TEST(LogWriter, AppendsToAnExistingLog) {
  TempDir dir;
  std::ofstream(dir / "vantor.log", std::ios::binary) << "earlier\r\n";
  Writer w(dir.path(), dir / "console", {"l:later\n"});
  ASSERT_EQ(w.finish(), 0);
  EXPECT_EQ(read_whole_file(dir / "vantor.log"), "earlier\r\nlater\r\n");
}

TEST(LogWriter, LongMessagesAreStoredAndPrintedWhole) {
  std::string text;
  for (int i = 0; text.size() < 5000; ++i) {
    text += std::string(79, static_cast<char>('a' + i % 26));
    text += '\n';
  }
  std::string expanded;
  for (char ch : text) {
    if (ch == '\n') expanded += '\r';
    expanded += ch;
  }
  std::string no_lf(5200, 'x');
  // Around the 300-byte buffers: 299 and a line feed expand to 301 bytes.
  const std::string edges[] = {std::string(299, 'a'), std::string(300, 'b'), std::string(301, 'c'),
                               std::string(299, 'd') + "\n"};
  std::vector<std::string> actions = {"p:" + text, "l:" + text, "p:" + no_lf};
  std::string log = expanded + expanded + no_lf;
  std::string console = text + no_lf;
  for (const std::string& e : edges) {
    actions.push_back("p:" + e);
    log += e.back() == '\n' ? e.substr(0, e.size() - 1) + "\r\n" : e;
    console += e;
  }
  TempDir dir;
  Writer w(dir.path(), dir / "console", actions);
  ASSERT_EQ(w.finish(), 0);
  EXPECT_EQ(read_whole_file(dir / "vantor.log"), log);
  EXPECT_EQ(w.console(), console);
}

TEST(LogWriter, HoldsTheLogExclusivelyAndRecreatesADeletedOne) {
  TempDir dir;
  const fs::path log = dir / "vantor.log";
  const std::string a = (dir / "a");
  const std::string b = (dir / "b");
  Writer w(dir.path(), dir / "console", {"p:one\n", "w:" + a, "p:", "w:" + b, "p:two\n"});

  ASSERT_TRUE(w.reached(a));
  EXPECT_EQ(read_whole_file(log), "one\r\n");
  // Reopened deny-read-write after the message: nobody else may open it.
  HFILE h = 0;
  USHORT action = 0;
  EXPECT_NE(DosOpen(log.c_str(), &h, &action, 0, 0, 0x0001, 0x0040, 0), NO_ERROR);
  ASSERT_EQ(unlink(log.c_str()), 0);
  w.resume(a);

  // Even a message of nothing closes and reopens, which creates the log anew.
  ASSERT_TRUE(w.reached(b));
  EXPECT_TRUE(fs::exists(log));
  EXPECT_EQ(fs::file_size(log), 0u);
  w.resume(b);

  ASSERT_EQ(w.finish(), 0);
  EXPECT_EQ(read_whole_file(log), "two\r\n");
  EXPECT_EQ(w.console(), "one\ntwo\n");
}

TEST(LogWriter, ReopenRefusedByAnotherHolderEndsTheProgram) {
  const struct {
    const char* second;
    const char* console;
  } cases[] = {
      {"p:two\n", "one\ntwo\nERROR: Log File Open Error - vantor.log (in use by another opener)\n"},
      {"l:two\n", "one\nERROR: Log File Open Error - vantor.log (in use by another opener)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    TempDir dir;
    const fs::path log = dir / "vantor.log";
    const std::string a = (dir / "a");
    Writer w(dir.path(), dir / "console", {"p:one\n", "w:" + a, c.second, "p:three\n"});
    ASSERT_TRUE(w.reached(a));
    // Another program takes the name while the writer still holds its old
    // file: the writer's next reopen meets the new holder's sharing mode.
    ASSERT_EQ(rename(log.c_str(), (dir / "old.log").c_str()), 0);
    HFILE held = 0;
    USHORT action = 0;
    ASSERT_EQ(DosOpen(log.c_str(), &held, &action, 0, 0, 0x0011, 0x0011, 0), NO_ERROR);
    w.resume(a);
    EXPECT_EQ(w.finish(), 1);
    EXPECT_EQ(w.console(), c.console);
    // The message was written and committed before the reopen failed.
    EXPECT_EQ(read_whole_file(dir / "old.log"), "one\r\ntwo\r\n");
    (void)DosClose(held);
  }
}

// Fills the file system holding `dir`, then gives back `free_bytes`.
void fill(const fs::path& dir, off_t free_bytes) {
  const fs::path filler = dir / "filler";
  int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  static char block[65536];
  off_t size = 0;
  for (;;) {
    ssize_t n = write(fd, block, sizeof block);
    if (n <= 0) break;
    size += n;
  }
  ASSERT_EQ(errno, ENOSPC);
  if (free_bytes > 0) {
    ASSERT_EQ(ftruncate(fd, size - free_bytes), 0);
  }
  close(fd);
}

TEST(LogWriter, FullMediumEndsTheProgramWithAWriteError) {
  const long page = sysconf(_SC_PAGESIZE);
  // 4200 bytes go in 14 pieces of 300: one free page takes 13 of them and
  // part of the last, which stores fewer bytes than asked with no error code.
  const std::string long_message(4200, 'y');
  const struct {
    const char* what;
    off_t free_bytes;
    std::string message;
    std::size_t stored;
  } cases[] = {
      {"print on a full medium", 0, "p:lost\n", 0},
      {"log on a full medium", 0, "l:lost\n", 0},
      {"print on a medium that fills part-way", page, "p:" + long_message,
       static_cast<std::size_t>(page)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path mnt = dir / "mnt";
    fs::create_directory(mnt);
    if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=256k") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    const std::string a = (dir / "a");
    Writer w(mnt, dir / "console", {"w:" + a, c.message, "p:after\n"});
    if (w.reached(a)) {
      fill(mnt, c.free_bytes);
      w.resume(a);
    }
    int code = w.finish();
    std::uintmax_t stored = fs::file_size(mnt / "vantor.log");
    umount2(mnt.c_str(), MNT_DETACH);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(
        w.console(),
        "ERROR: logfile write error - vantor.log (No space left on device)\nProgram Abort!\n");
    EXPECT_EQ(stored, c.stored);
  }
}

TEST(CrlfExpand, CountsAndStoresEveryLineFeedAsCrLf) {
  char out[32];
  const char in[] = "a\nb\r\n\n";
  std::uint16_t n = crlf_expand(in, out, 6);
  EXPECT_EQ(std::string(out, n), "a\r\nb\r\r\n\r\n");
  EXPECT_EQ(crlf_expand(in, out, 0), 0);
}

}  // namespace
