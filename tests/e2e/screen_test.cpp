// The program on a real terminal (a private tmux server): what the console
// printed before the panel stays in the scrollback, a terminal below 80 x 25
// gets a notice instead of a panel, and UTF-8 names show as themselves.
#include <gtest/gtest.h>

#include "support/e2e_support.h"

namespace {

using namespace e2e;

class Screen : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    socket_ = "vscreen-" + std::to_string(getpid()) + "-" + std::to_string(++count_);
  }
  void TearDown() override {
    if (started_) tmux("kill-server >/dev/null 2>&1");
  }
  int tmux(const std::string& arguments) {
    return std::system(("tmux -L " + socket_ + " -f /dev/null " + arguments).c_str());
  }
  std::string output(const std::string& arguments) {
    std::string text;
    shell(dir.path(), "tmux -L " + socket_ + " " + arguments, 10s, &text);
    return text;
  }
  // Runs `command` in a pane of the given size; the shell then waits.
  void start(const std::string& command, int columns, int rows) {
    std::ofstream(dir / "run.sh") << "cd " << dir.path() << "\necho before-1\necho before-2\n"
                                  << command << "\necho $? > " << (dir / "done") << "\nsleep 60\n";
    ASSERT_EQ(tmux("start-server \\; set -g status off \\; set -g default-shell /bin/sh \\; "
                   "new-session -d -x " +
                   std::to_string(columns) + " -y " + std::to_string(rows) + " -s v 'sh " +
                   (dir / "run.sh") + "'"),
              0);
    started_ = true;
  }
  bool wait_done(std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!exists(dir / "done")) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }
  bool wait_for(const std::string& text, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (visible().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }
  std::string visible() { return output("capture-pane -p -J -t v"); }
  std::string everything() { return output("capture-pane -p -J -S - -t v"); }

  TempDir dir;
  std::string socket_;
  bool started_ = false;
  static inline int count_ = 0;
};

// The panel's first paint scrolls the printed lines up into the scrollback:
// none of them is painted over, and none is lost.
TEST_F(Screen, FirstPaintKeepsWhatWasPrintedInTheScrollback) {
  fs::create_directory(dir / "d");
  start(vantor_bin() + " M -t " + (dir / "d") + " -s 1k -n 2 -l " + (dir / "vantor.log"), 80, 25);
  ASSERT_TRUE(wait_done(20s)) << everything();
  const std::string shown = visible();
  const std::vector<std::string> rows = lines_of(shown);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].find("  Zeko Vantor -- Drelmo, Test Version 1.3b, Nov. 1989."), 0u) << shown;
  EXPECT_EQ(shown.find("INPUT OPTIONS"), std::string::npos) << "scrolled out\n" << shown;
  const std::string all = everything();
  for (const std::string& line :
       {std::string("before-1"), std::string("before-2"), std::string("MACHINE ID     M"),
        "INPUT OPTIONS -t " + (dir / "d") + " -s 1k -n 2 -l " + (dir / "vantor.log") + " ",
        std::string("     CONTINUE     OFF"), "destination      - " + (dir / "d") + ".....OK! "}) {
    EXPECT_TRUE(has_line(all, line)) << line << "\n" << all;
  }
  EXPECT_EQ(count_matches(all, console_copy_line()), 4) << all;
}

// Below 80 x 25 there is no panel, one notice, and the console is intact;
// when the terminal grows the panel comes.
TEST_F(Screen, SmallTerminalGetsANoticeInsteadOfThePanel) {
  fs::create_directory(dir / "d");
  start(vantor_bin() + " M -t " + (dir / "d") + " -s 1k -n 1 -z 2 -l " + (dir / "vantor.log"), 40,
        10);
  ASSERT_TRUE(wait_for("PASS", 20s)) << everything();
  std::string all = everything();
  const std::string notice =
      "Vantor: the terminal is 40x10, the status panel needs 80x25 and is not shown";
  EXPECT_EQ(count_of(all, notice), 1) << all;
  EXPECT_EQ(all.find("Number of PASS"), std::string::npos) << all;
  EXPECT_EQ(all.find("bytes   "), std::string::npos) << all;  // no cells in the text
  ASSERT_EQ(tmux("resize-window -t v -x 80 -y 25"), 0);
  EXPECT_TRUE(wait_for(" Number of PASS --", 10s)) << everything();
  ASSERT_TRUE(wait_done(30s)) << everything();
  all = everything();
  EXPECT_EQ(count_of(all, notice), 1) << all;
  EXPECT_EQ(count_matches(all, console_copy_line()), 2) << all;
}

// A UTF-8 destination name and comment: shown as themselves, cut between
// characters, padded by the columns the characters take.
TEST_F(Screen, Utf8NamesShowAsThemselves) {
  const std::string name =
      "\xE6\x97\xA5\xE6\x9C\xAC"
      "caf\xC3\xA9";  // 日本café
  const std::string dest = dir / name;
  ASSERT_EQ(dir.path().size() + 1, 13u) << "the cuts below assume a 12-character directory";
  fs::create_directory(dest);
  start(
      vantor_bin() + " M -t " + dest + " -s 1k -n 1 -z 1 -C caf\xC3\xA9 -l " + (dir / "vantor.log"),
      80, 25);
  ASSERT_TRUE(wait_for("PASS", 20s)) << everything();
  const std::vector<std::string> rows = lines_of(visible());
  ASSERT_GT(rows.size(), 7u);
  // 20 columns: the directory, 日本 (two columns each) and "caf".
  EXPECT_EQ(rows[7].find("  " + dir.path() +
                         "/\xE6\x97\xA5\xE6\x9C\xAC"
                         "caf "),
            0u)
      << rows[7];
  EXPECT_NE(rows[2].find("-- caf\xC3\xA9"), std::string::npos) << rows[2];
  // 15 columns on the console and in the log: the directory and 日.
  const std::string field = "> " + dir.path() + "/\xE6\x97\xA5     1024 bytes ";
  EXPECT_NE(everything().find(field), std::string::npos) << everything();
  ASSERT_TRUE(wait_done(20s));
  const std::string log = read_file(dir / "vantor.log");
  EXPECT_NE(log.find(field), std::string::npos) << log;
  EXPECT_NE(log.find(dir.path() + "/\xE6\x97\xA5\xE6\x9C\xAC"
                                  "caf 2048"),
            std::string::npos)
      << log;
}

}  // namespace
