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
  // "PASS" alone is on the panel before any copy; the copy line is what is waited for.
  ASSERT_TRUE(wait_for("Compare..PASS", 20s)) << everything();
  const std::vector<std::string> rows = lines_of(visible());
  ASSERT_GT(rows.size(), 7u);
  // 21 columns for 20: ".." and the last 18 columns, 日本 two each.
  EXPECT_EQ(rows[7].find("  .." + dir.path().substr(3) +
                         "/\xE6\x97\xA5\xE6\x9C\xAC"
                         "caf\xC3\xA9 "),
            0u)
      << rows[7];
  EXPECT_NE(rows[2].find("-- caf\xC3\xA9"), std::string::npos) << rows[2];
  // 15 columns on the console and in the log: the directory and 日.
  const std::string field = "> " + dir.path() + "/\xE6\x97\xA5     1024 bytes ";
  EXPECT_NE(everything().find(field), std::string::npos) << everything();
  ASSERT_TRUE(wait_done(20s));
  const std::string log = read_whole_file(dir / "vantor.log");
  EXPECT_NE(log.find(field), std::string::npos) << log;
  EXPECT_NE(log.find(dir.path() + "/\xE6\x97\xA5\xE6\x9C\xAC"
                                  "caf 2048"),
            std::string::npos)
      << log;
}

// Names longer than the panel's 20 columns show their end after "..", so
// names that share a long start can be told apart there; the console and the
// log keep their columns of each name's start.
TEST_F(Screen, LongNamesShowTheirEndOnThePanel) {
  ASSERT_EQ(dir.path().size(), 12u) << "the cuts below assume a 12-character directory";
  const std::string wide = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";  // 日本語, six columns
  const std::string d = dir.path();
  const struct {
    std::string name;   // under the directory
    std::string panel;  // the 20 columns on the panel; "~" stands for the directory
    std::string copy;   // the 15 columns of a copy line
    std::string table;  // the 20 columns of the statistics table
  } cases[] = {
      {"/s", "~/s      ", "~/s ", "~/s      "},
      {"/1234567", "~/1234567", "~/12", "~/1234567"},
      {"/12345678", ".." + d.substr(3) + "/12345678", "~/12", "~/1234567"},
      {"/lab/mnt/smb/share", "../lab/mnt/smb/share", "~/la", "~/lab/mnt"},
      {"/lab/mnt/dav", ".." + d.substr(6) + "/lab/mnt/dav", "~/la", "~/lab/mnt"},
      // A wide character that would straddle the cut is left out whole.
      {"/" + wide + wide + wide + "a", ".." + wide.substr(3) + wide + wide + "a ",
       "~/" + wide.substr(0, 3), "~/" + wide + " "},
  };
  const auto expand = [&](std::string text) {
    for (std::size_t at = text.find('~'); at != std::string::npos; at = text.find('~'))
      text.replace(at, 1, dir.path());
    return text;
  };
  std::string list;
  for (const auto& c : cases) {
    fs::create_directories(dir.path() + c.name);
    list += dir.path() + c.name + " ";
  }
  start(vantor_bin() + " M -t '" + list + "' -s 1k -n 1 -l " + (dir / "vantor.log"), 80, 25);
  // The panel stays on the screen after the run.
  ASSERT_TRUE(wait_done(30s)) << everything();
  const std::vector<std::string> rows = lines_of(visible());
  ASSERT_GT(rows.size(), 7u + std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string& row = rows[7 + i];
    EXPECT_EQ(row.rfind("  " + expand(cases[i].panel) + " ", 0), 0u) << row;
  }
  const std::string log = read_whole_file(dir / "vantor.log");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(log.find("\n> " + expand(c.copy)), std::string::npos) << log;
    EXPECT_NE(log.find("\r\n" + expand(c.table)), std::string::npos) << log;
    EXPECT_EQ(log.find(".." + dir.path().substr(3)), std::string::npos) << log;
  }
}

}  // namespace
