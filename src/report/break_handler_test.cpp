// Ctrl-C: a real SIGINT, twice, to a child that installed the handler.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/settings.h"
#include "platform/vio.h"
#include "report/break_handler.h"
#include "report/status.h"
#include "support/report_fixture.h"
#include "support/test_run.h"

extern char** environ;

namespace {

// The child with its standard input and output on pipes.
class Child {
 public:
  explicit Child(const char* mode) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string program = std::string(VANTOR_BIN_DIR) + "/rep_break_testprog";
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(mode), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_child_ = in[1];
    from_child_ = out[0];
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (to_child_ >= 0) close(to_child_);
    if (from_child_ >= 0) close(from_child_);
  }

  bool started() const { return pid_ > 0; }
  void interrupt() { kill(pid_, SIGINT); }
  void send(const char* text) { ASSERT_GT(write(to_child_, text, strlen(text)), 0); }

  // Reads until `marker` has arrived (or end of output, or 10 s).
  bool read_until(const std::string& marker) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (output_.find(marker) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{from_child_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[512];
      const ssize_t n = read(from_child_, buffer, sizeof buffer);
      if (n <= 0) return false;
      output_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }

  // The exit code, or -1 when the child was killed or did not end in 10 s.
  int wait() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) != pid_) {
      if (std::chrono::steady_clock::now() > end) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = 0;
    if (WIFSIGNALED(status)) return -100 - WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = 0;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string output_;
};

std::uint8_t at_panel(int row, int column) {
  return ctx.panel.screen_cells[160 * row + 2 * column + 1];
}

const std::string BAR = "\xDE" + std::string(39, '\xDB') + "\xDD\n";
const std::string TEXT_NOTICE = "\n" + BAR + "\xDE  Vantor will abort after the current  \xDD\n" +
                                "\xDE  copy or compare operation.......     \xDD\n" + BAR;

// Two real SIGINTs to the child in `mode`; after each the flag must be set and
// the notice shown. The child checks the screen form itself (exit 2 no flag,
// 3/7 notice wrong after the first/second signal).
void interrupt_twice(const char* mode, const std::string& output) {
  Child child(mode);
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.read_until("ready\n")) << child.output();
  child.interrupt();
  ASSERT_TRUE(child.read_until("flag\n")) << child.output();
  child.interrupt();
  child.send("go\n");
  child.read_until("ok\n");
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(child.output(), output);
}

TEST(BreakHandler, SigintSetsTheFlagAndShowsTheNoticeOnScreenTwice) {
  interrupt_twice("screen", "ready\nflag\nok\n");
}

TEST(BreakHandler, WithoutScreenTheFramedTextGoesToStandardOutput) {
  // Raw code page 437 blocks on a pipe in the C locale; the second Ctrl-C
  // may show it again.
  const char* before = std::getenv("LC_ALL");
  const std::string saved = before != nullptr ? before : "";
  setenv("LC_ALL", "C", 1);
  interrupt_twice("text", "ready\n" + TEXT_NOTICE + "flag\n" + TEXT_NOTICE + "ok\n");
  if (before != nullptr)
    setenv("LC_ALL", saved.c_str(), 1);
  else
    unsetenv("LC_ALL");
}

// The notice goes to the screen and not into the panel's cells, so the next
// panel write covers it where the panel reaches: ten destinations fill rows
// 0-17, two only rows 0-9.
TEST(BreakHandler, NextPanelCoversTheNoticeOnlyWithinItsRows) {
  for (int destinations : {2, 10}) {
    SCOPED_TRACE(destinations);
    ctx.reset_command();
    ctx.dest_count = 0;
    for (int i = 0; i < destinations; ++i) add_destination(ctx, "d:", 0, 0, 0, 0);
    vio_reset_screen();
    show_status(ctx);
    std::uint8_t cells[sizeof ctx.panel.screen_cells];
    std::memcpy(cells, ctx.panel.screen_cells, sizeof cells);
    break_flag = 0;
    break_handler(0, 1);
    EXPECT_EQ(break_flag, 1);
    EXPECT_EQ(std::memcmp(cells, ctx.panel.screen_cells, sizeof cells), 0);
    EXPECT_EQ(vio_char_at(11, 31), 'V');
    EXPECT_EQ(vio_attr_at(14, 54), 0x4F);
    show_status(ctx);
    const bool covered = destinations == 10;
    for (int row = 10; row <= 14; ++row) {
      for (int column = 30; column < 55; ++column) {
        ASSERT_EQ(vio_attr_at(row, column), covered ? at_panel(row, column) : 0x4F)
            << row << "," << column;
      }
    }
    EXPECT_EQ(vio_char_at(11, 31), covered ? ' ' : 'V');
  }
  break_flag = 0;
}

// Ctrl-C typed on a real terminal: the tty raises SIGINT, and the frame shows
// as block glyphs, not as raw code page 437 bytes.
TEST(BreakHandler, CtrlCOnATerminalShowsTheFrameAsBlockGlyphs) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tmux";
  const std::string tmux = "tmux -L vrepbrk" + std::to_string(getpid()) + " -f /dev/null ";
  struct Server {
    std::string tmux;
    // Best effort: a server that is already gone needs no stopping.
    ~Server() { (void)!std::system((tmux + "kill-server 2>/dev/null").c_str()); }
  } server{tmux};
  ASSERT_EQ(
      std::system((tmux + "new-session -d -x 80 -y 25 '" VANTOR_BIN_DIR "/rep_break_testprog text'")
                      .c_str()),
      0);
  const std::string bar = "\u2590" + [] {
    std::string s;
    for (int i = 0; i < 39; ++i) s += "\u2588";
    return s;
  }() + "\u258C";
  const std::string expected = bar + "\n\u2590  Vantor will abort after the current  \u258C\n" +
                               "\u2590  copy or compare operation.......     \u258C\n" + bar + "\n";
  std::string screen;
  bool sent = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    screen = command_output(tmux + "capture-pane -p 2>/dev/null");
    if (!sent && screen.find("ready") != std::string::npos) {
      sent = std::system((tmux + "send-keys C-c").c_str()) == 0;
    }
    if (screen.find("flag") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(screen.find(expected + "flag"), std::string::npos) << screen;
}

}  // namespace
