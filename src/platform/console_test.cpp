#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <utility>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "support/platform_fixture.h"

namespace {

const std::string TEST_PROGRAM = std::string(VANTOR_BIN_DIR) + "/plat_testprog";

// Reads until end of output or the deadline.
std::string drain(int fd, int timeout_ms) {
  std::string out;
  char buf[512];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) break;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;  // EOF, or EIO once the pty's child is gone
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

struct ProgRun {
  std::string output;
  int status = -1;
};

struct Locale {
  const char* lc_all;  // nullptr: unset
  const char* lc_ctype;
  const char* lang;
};

// The test program with pipes for standard input and output, in `locale`.
ProgRun run_with_pipes(const char* mode, const std::string& input,
                       const Locale& locale = {"C", nullptr, nullptr}) {
  int in[2], out[2];
  ProgRun run;
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return run;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    const std::pair<const char*, const char*> variables[] = {
        {"LC_ALL", locale.lc_all}, {"LC_CTYPE", locale.lc_ctype}, {"LANG", locale.lang}};
    for (const auto& [name, value] : variables) {
      if (value != nullptr)
        setenv(name, value, 1);
      else
        unsetenv(name);
    }
    execl(TEST_PROGRAM.c_str(), TEST_PROGRAM.c_str(), mode, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
  }
  close(in[1]);
  run.output = drain(out[0], 5000);
  close(out[0]);
  waitpid(pid, &run.status, 0);
  return run;
}

// A pipe or file gets the glyphs as UTF-8 in a UTF-8 locale, the bytes as
// written in any other; the variables count in the C library's order.
TEST(Console, PipeGetsUtf8GlyphsOnlyInAUtf8Locale) {
  const std::string raw("A\x01\xB0\xC9\xCD\xBB\n");
  const std::string utf8("A\x01\xE2\x96\x91\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\n");
  const struct {
    Locale locale;
    const std::string& expected;
  } cases[] = {
      {{"C", nullptr, nullptr}, raw},        {{nullptr, nullptr, nullptr}, raw},
      {{nullptr, nullptr, "POSIX"}, raw},    {{nullptr, nullptr, "de_DE.ISO-8859-1"}, raw},
      {{nullptr, nullptr, "C.UTF-8"}, utf8}, {{nullptr, nullptr, "en_US.utf8@euro"}, utf8},
      {{"", "C.utf8", "C"}, utf8},  // an empty LC_ALL counts as unset
      {{"C", nullptr, "C.UTF-8"}, raw},      {{nullptr, "C", "C.UTF-8"}, raw},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.locale.lc_all ? c.locale.lc_all : "-") + " " +
                 (c.locale.lc_ctype ? c.locale.lc_ctype : "-") + " " +
                 (c.locale.lang ? c.locale.lang : "-"));
    EXPECT_EQ(c.expected, run_with_pipes("write", "", c.locale).output);
  }
}

// The test program with a pseudo-terminal as its controlling terminal and
// standard input and output.
pid_t start_on_pty(const char* mode, int* master) {
  const pid_t pid = forkpty(master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    setenv("TERM", "xterm-256color", 1);
    execl(TEST_PROGRAM.c_str(), TEST_PROGRAM.c_str(), mode, static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// The test program on a pseudo-terminal, run to its end.
ProgRun run_on_pty(const char* mode) {
  ProgRun run;
  int master = -1;
  const pid_t pid = start_on_pty(mode, &master);
  if (pid < 0) return run;
  run.output = drain(master, 5000);
  close(master);
  waitpid(pid, &run.status, 0);
  return run;
}

// The master reports the terminal's mode: waits until the key read set it.
bool wait_for_raw_mode(int master) {
  for (int i = 0; i < 500; ++i) {
    struct termios t {};
    if (tcgetattr(master, &t) == 0 && !(t.c_lflag & (ECHO | ICANON))) return true;
    usleep(10000);
  }
  return false;
}

TEST(Console, TerminalShowsCodePage437AsUtf8) {
  const ProgRun run = run_on_pty("write");
  // Light shade, then double-line corners and bar; the terminal adds CR.
  EXPECT_EQ(std::string("A\x01\xE2\x96\x91\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\r\n"), run.output);
}

TEST(ReadKey, OneByteOfInputOrEndAtOnce) {
  ProgRun run = run_with_pipes("key", "xyz");
  EXPECT_EQ("key=120\n", run.output);
  struct timespec a, b;
  clock_gettime(CLOCK_MONOTONIC, &a);
  run = run_with_pipes("key", "");
  clock_gettime(CLOCK_MONOTONIC, &b);
  EXPECT_EQ("key=-1\n", run.output);
  EXPECT_LT(b.tv_sec - a.tv_sec, 3);
}

TEST(ReadKey, TerminalKeyWithoutEchoThenModeRestored) {
  int master = -1;
  const pid_t pid = start_on_pty("key", &master);
  ASSERT_GE(pid, 0);
  ASSERT_TRUE(wait_for_raw_mode(master));
  ASSERT_EQ(1, write(master, "q", 1));
  const std::string out = drain(master, 5000);
  close(master);
  waitpid(pid, nullptr, 0);
  EXPECT_EQ("key=113\r\necho=1 icanon=1\r\n", out);
}

// Ended by a signal while it waits for the key: echo comes back all the same.
TEST(ReadKey, SignalDuringTheWaitRestoresTheMode) {
  for (const int signal_number : {SIGTERM, SIGQUIT}) {
    int master = -1;
    const pid_t pid = start_on_pty("key", &master);
    ASSERT_GE(pid, 0);
    ASSERT_TRUE(wait_for_raw_mode(master));
    ASSERT_EQ(0, kill(pid, signal_number));
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
    struct termios t {};
    ASSERT_EQ(0, tcgetattr(master, &t));
    EXPECT_TRUE((t.c_lflag & ECHO) && (t.c_lflag & ICANON)) << "signal " << signal_number;
    close(master);
  }
}

// What the painter sends: a cell written again and again with the value it
// shows costs no terminal output; a cell left in a new state shows without
// a flush.
TEST(PainterOnPty, UnchangedCellsAreNeverRepainted) {
  const ProgRun run = run_on_pty("steady");
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
  const std::string& out = run.output;
  const std::size_t a = out.find("<A>"), b = out.find("<B>"), c = out.find("<C>");
  ASSERT_TRUE(a != std::string::npos && b != std::string::npos && c != std::string::npos) << out;
  EXPECT_NE(std::string::npos, out.substr(0, a).find("\xE2\x96\xA0")) << out;  // the square
  EXPECT_EQ("", out.substr(a + 3, b - a - 3));
  EXPECT_NE(std::string::npos, out.substr(b, c - b).find("\xE2\x96\x88")) << out;  // full block
}

class Printer : public ::testing::Test {
 protected:
  TempDir dir;
  std::string saved_path;
  void SetUp() override {
    const char* p = std::getenv("PATH");
    saved_path = p ? p : "";
  }
  void TearDown() override { setenv("PATH", saved_path.c_str(), 1); }
  void stand_in_lp(const std::string& body) {
    const std::string script = dir.operator/("lp");
    write_file(script, "#!/bin/sh\n" + body);
    chmod(script.c_str(), 0755);
    setenv("PATH", (dir.path() + ":" + saved_path).c_str(), 1);
  }
};

TEST_F(Printer, BytesReachLpOnItsStandardInput) {
  const std::string job = dir.operator/("job");
  const std::string args = dir.operator/("args");
  stand_in_lp("echo \"$@\" > " + args + "\nexec /bin/cat > " + job + "\n");
  std::FILE* prn = printer_open();
  ASSERT_NE(nullptr, prn);
  std::fputs("FAILURE REPORT\n", prn);
  std::fprintf(prn, "%s %d\n", "line", 2);
  EXPECT_EQ(0, printer_close(prn));
  EXPECT_EQ("FAILURE REPORT\nline 2\n", read_whole_file(job));
  EXPECT_EQ("-s\n", read_whole_file(args));
}

TEST_F(Printer, LpThatQuitsEarlyCostsNoSignal) {
  stand_in_lp("exit 3\n");
  std::FILE* prn = printer_open();
  ASSERT_NE(nullptr, prn);
  usleep(100000);  // lp is gone before we write
  static char block[65536];
  std::memset(block, 'p', sizeof block);
  std::fwrite(block, 1, sizeof block, prn);
  EXPECT_EQ(3, printer_close(prn));
}

// A Ctrl-C typed while the report prints reaches the whole foreground
// process group, lp with it: lp must finish the job all the same.
TEST_F(Printer, CtrlCToTheProcessGroupLeavesTheJobWhole) {
  const std::string job = dir.operator/("job");
  stand_in_lp("sleep 0.3\nexec /bin/cat > " + job + "\n");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setpgid(0, 0);
    struct sigaction noted {};
    noted.sa_handler = [](int) {};
    sigaction(SIGINT, &noted, nullptr);
    std::FILE* prn = printer_open();
    if (prn == nullptr) _exit(2);
    kill(0, SIGINT);
    std::fputs("FAILURE REPORT\n", prn);
    _exit(printer_close(prn) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status)) << "lp did not end normally";
  EXPECT_EQ("FAILURE REPORT\n", read_whole_file(job));
}

TEST_F(Printer, NoLpOnPathOpensNothing) {
  setenv("PATH", dir.path().c_str(), 1);  // an empty directory
  EXPECT_EQ(nullptr, printer_open());
}

}  // namespace
