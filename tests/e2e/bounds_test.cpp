// Sizes and dates at the edges: a terminal of 65,000 rows gets the panel
// without the writer passing its buffer, and a clock past 2038 prints its year.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>

#include "support/e2e_support.h"

namespace {

using namespace e2e;

// Everything the pty's other end writes until it closes.
std::string drain(int fd, int timeout_ms) {
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) break;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child has gone
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

TEST(Bounds, PanelOnATerminalOf65000Rows) {
  TempDir dir;
  fs::create_directory(dir / "d");
  winsize size{};
  size.ws_row = 65000;
  size.ws_col = 80;
  int master = -1;
  const std::string program = vantor_bin();
  const std::string destination = dir / "d";
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    setenv("TERM", "xterm-256color", 1);
    unsetenv("NO_COLOR");
    execl(program.c_str(), program.c_str(), "M", "-t", destination.c_str(), "-s", "1k", "-n", "1",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  const std::string out = drain(master, 30000);
  close(master);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  const std::size_t report = out.find("Sanitizer");
  EXPECT_EQ(report, std::string::npos) << out.substr(report < 200 ? 0 : report - 200);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The console's lines were scrolled out of the panel's rows, then it was painted.
  EXPECT_GE(static_cast<int>(std::count(out.begin(), out.end(), '\n')), 65000);
  EXPECT_NE(out.find("Number of PASS"), std::string::npos);
  EXPECT_EQ(read_whole_file(dir / "d/M"), read_whole_file(dir / "M"));
}

TEST(Bounds, AClockPast2038PrintsItsYear) {
  if (shell("/", "command -v faketime >/dev/null") != 0)
    GTEST_SKIP() << "faketime is not installed";
  TempDir dir;
  fs::create_directory(dir / "d");
  std::string out;
  // The sanitizers' runtime must come first; faketime's library is preloaded before it.
  ASSERT_EQ(shell(dir.path(),
                  "ASAN_OPTIONS=verify_asan_link_order=0 faketime '2038-02-01 00:00:00' " +
                      vantor_bin() + " M -t " + (dir / "d") + " -s 1k -n 1 -v",
                  20s, &out),
            0)
      << out;
  const std::string log = read_whole_file(dir / "vantor.log");
  const std::regex started(R"(Program started - \w{3} Feb  1 00:00:\d\d 2038\r)");
  const std::regex current(R"(Current time    - \w{3} Feb  1 00:00:\d\d 2038\r)");
  EXPECT_EQ(count_matches(log, started), 1) << log;
  EXPECT_EQ(count_matches(log, current), 1) << log;
}

}  // namespace
