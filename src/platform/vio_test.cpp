/*
 * Checks the video services at two levels: in process, by writing cells and reading them back from
 * the virtual screen, and from outside, by running a helper program in a tmux pane and examining
 * what the pane shows. The pane tests talk to the helper through files in a temporary directory:
 * it signals its progress by creating files there, and the test answers with a go file or a
 * signal. Plain captures serve to check text and columns, while captures with escape sequences are
 * decoded into cells with colours and flags. Program, tmux and shell run at their own pace, so the
 * tests poll for a state up to a deadline before they compare.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/vio.h"
#include "platform/vio_screen.h"
#include "support/child.h"
#include "support/read_file.h"
#include "support/temp_dir.h"

namespace {

using testsupport::command_output;
using testsupport::read_whole_file;
using testsupport::TempDir;

// In-process checks must not paint on the terminal of whoever runs them.
class VioScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    // TERM has to be set before a test's first write, because that write calls terminal_start,
    // which opens the terminal on first use.
    setenv("TERM", "dumb", 1);
    // The reset blanks the cells and the panel height but leaves the write counter running.
    vio_reset_screen();
  }
};

// Builds the character and attribute pairs that VioWrtCellStr takes. The attribute rises by one
// per cell, so "abc" with 0x21 becomes a/0x21, b/0x22, c/0x23, and a character paired with its
// neighbour's attribute is noticed.
std::vector<char> cells_of(const std::string& text, std::uint8_t first_attribute) {
  std::vector<char> cells;
  for (std::size_t i = 0; i < text.size(); ++i) {
    cells.push_back(text[i]);
    cells.push_back(static_cast<char>(first_attribute + i));
  }
  return cells;
}

TEST_F(VioScreen, CellsLandAtTheirPlaceWrapAndClip) {
  struct Case {
    USHORT row, column;
    std::string text;
    std::vector<std::pair<int, int>> places;  // where each cell must land
  };
  // The third case starts at cell 3 * 80 + 78 = 318 and fills 318 to 321; cell 320 is row 4,
  // column 0, hence the wrap. The last case starts at 1998 of 2000 cells, so two of its five fit.
  const Case cases[] = {
      {0, 0, "abc", {{0, 0}, {0, 1}, {0, 2}}},
      {1, 8, "\xFE", {{1, 8}}},
      {3, 78, "wxyz", {{3, 78}, {3, 79}, {4, 0}, {4, 1}}},
      {24, 78, "12345", {{24, 78}, {24, 79}}},  // cut at the end of the screen
  };
  for (const Case& c : cases) {
    // Without a fresh screen, cells from the previous case would be counted as changed below.
    vio_reset_screen();
    const std::vector<char> cells = cells_of(c.text, 0x21);
    EXPECT_EQ(VioWrtCellStr(cells.data(), static_cast<USHORT>(cells.size()), c.row, c.column, 0),
              NO_ERROR);
    int written = 0;
    for (std::size_t i = 0; i < c.places.size(); ++i) {
      const auto [row, column] = c.places[i];
      EXPECT_EQ(vio_char_at(row, column), static_cast<std::uint8_t>(c.text[i])) << c.text;
      EXPECT_EQ(vio_attr_at(row, column), 0x21 + i) << c.text;
      ++written;
    }
    // Sweeps the whole screen for cells that are no longer blank. The count is exact because the
    // attributes here start at 0x21, so a written cell cannot look like a blank one in 0x07.
    int changed = 0;
    for (int row = 0; row < VIO_ROWS; ++row)
      for (int column = 0; column < VIO_COLUMNS; ++column)
        changed += vio_char_at(row, column) != ' ' || vio_attr_at(row, column) != 0x07;
    EXPECT_EQ(changed, written) << "cells outside the write changed: " << c.text;
  }
}

TEST_F(VioScreen, OddLengthAndBadPlacesWriteNothingExtra) {
  const char cells[] = {'a', 0x2A, 'b', 0x2A, 'c'};
  // Five bytes make 5 / 2 = 2 cells; the trailing 'c' has no attribute byte and is dropped.
  EXPECT_EQ(VioWrtCellStr(cells, 5, 2, 0, 0), NO_ERROR);
  EXPECT_EQ(vio_char_at(2, 1), 'b');
  EXPECT_EQ(vio_char_at(2, 2), ' ');  // half a cell is not a cell

  // Clears the two cells written above, so that the final sweep sees only what the rejected calls
  // did.
  vio_reset_screen();
  const std::uint8_t attribute = 0x4F;
  // Each call has exactly one bad argument, so the expected code does not depend on the order in
  // which the handle, row, column and pointers are checked.
  EXPECT_EQ(VioWrtCellStr(cells, 4, 25, 0, 0), ERROR_VIO_ROW);
  EXPECT_EQ(VioWrtCellStr(cells, 4, 0, 80, 0), ERROR_VIO_COL);
  EXPECT_EQ(VioWrtCellStr(cells, 4, 0, 0, 1), ERROR_VIO_INVALID_HANDLE);
  EXPECT_EQ(VioWrtCharStrAtt("x", 1, 25, 0, &attribute, 0), ERROR_VIO_ROW);
  EXPECT_EQ(VioWrtCharStrAtt("x", 1, 0, 0, nullptr, 0), ERROR_VIO_INVALID_PARMS);
  for (int row = 0; row < VIO_ROWS; ++row)
    for (int column = 0; column < VIO_COLUMNS; ++column)
      ASSERT_EQ(vio_char_at(row, column), ' ') << row << "," << column;
}

TEST_F(VioScreen, CharStrAttUsesOneAttributeAndWraps) {
  const std::uint8_t attribute = 0x4F;
  const std::string text = " Vantor will abort after   ";
  // The text has 27 characters but only 25 are passed, filling columns 30 to 54. The two left over
  // are spaces, so an overrun into column 55 would show in the attribute alone, which is why that
  // is checked below.
  EXPECT_EQ(VioWrtCharStrAtt(text.data(), 25, 11, 30, &attribute, 0), NO_ERROR);
  for (int i = 0; i < 25; ++i) {
    EXPECT_EQ(vio_char_at(11, 30 + i), static_cast<std::uint8_t>(text[i]));
    EXPECT_EQ(vio_attr_at(11, 30 + i), 0x4F);
  }
  EXPECT_EQ(vio_attr_at(11, 29), 0x07);
  EXPECT_EQ(vio_attr_at(11, 55), 0x07);

  // Starts at cell 5 * 80 + 75 = 475: five characters reach the end of row 5 and '5' lands at cell
  // 480, the start of row 6.
  EXPECT_EQ(VioWrtCharStrAtt("0123456789", 10, 5, 75, &attribute, 0), NO_ERROR);
  EXPECT_EQ(vio_char_at(5, 79), '4');
  EXPECT_EQ(vio_char_at(6, 0), '5');
  EXPECT_EQ(vio_char_at(6, 4), '9');
  EXPECT_EQ(vio_attr_at(6, 4), 0x4F);
  EXPECT_EQ(vio_char_at(6, 5), ' ');
}

TEST_F(VioScreen, WriteCountCountsEveryWrite) {
  // The counter belongs to the process and also holds the writes of earlier tests, so only the
  // difference means anything.
  const unsigned long before = vio_write_count();
  const char cell[2] = {static_cast<char>(0xFE), 0x2F};
  const std::uint8_t attribute = 0x4F;
  EXPECT_EQ(NO_ERROR, VioWrtCellStr(cell, 2, 1, 8, 0));
  EXPECT_EQ(NO_ERROR, VioWrtCellStr(cell, 2, 1, 14, 0));
  EXPECT_EQ(NO_ERROR, VioWrtCharStrAtt("x", 1, 10, 30, &attribute, 0));
  EXPECT_EQ(vio_write_count() - before, 3u);
  vio_flush();  // no terminal: nothing to paint, and nothing painted
  EXPECT_EQ(vio_painted_count(), 0u);
}

// The display type is decided from the environment, so each case runs in a
// child process of its own.
TEST_F(VioScreen, ConfigReportsMonochromeUnderNoColor) {
  struct Case {
    const char* no_color;  // nullptr: unset
    USHORT display;
  };
  // The presence of NO_COLOR decides, whatever its value.
  const Case cases[] = {
      {nullptr, VIO_DISPLAY_COLOUR}, {"1", VIO_DISPLAY_MONOCHROME}, {"", VIO_DISPLAY_MONOCHROME}};
  for (const Case& c : cases) {
    // Environment changes made in the child do not reach the parent or the later cases.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (c.no_color)
        setenv("NO_COLOR", c.no_color, 1);
      else
        unsetenv("NO_COLOR");
      VIOCONFIGINFO config{};
      config.cb = 10;
      const USHORT rc = VioGetConfig(0, &config, 0);
      const bool ok = rc == NO_ERROR && config.cb == 10 && config.adapter == VIO_ADAPTER_VGA &&
                      config.memory_size == 256u * 1024u;
      // The display type itself is the exit status (3 or 4), and 100 stands for any other mismatch
      // since it is no display type. _exit leaves without running the exit handlers and buffer
      // flushes the child inherited from the test runner.
      _exit(ok ? config.display : 100);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.display) << (c.no_color ? c.no_color : "(unset)");
  }

  // A short record gets only the fields it has room for.
  VIOCONFIGINFO config{};
  // Six bytes cover cb, adapter and display; memory_size is filled only from cb = 10 on, so the 77
  // put there must survive.
  config.cb = 6;
  config.memory_size = 77;
  EXPECT_EQ(VioGetConfig(0, &config, 0), NO_ERROR);
  EXPECT_EQ(config.adapter, VIO_ADAPTER_VGA);
  const ULONG memory_size = config.memory_size;  // a packed field: read by value
  EXPECT_EQ(memory_size, 77u);
}

TEST(VioColours, TerminalTypesWithoutColoursAreMonochrome) {
  struct Case {
    const char* term;
    bool colours;
    // Set where the expected answer comes from the terminal's terminfo entry; such a case is
    // skipped on a machine without that entry.
    bool needs_terminfo;
  };
  const Case cases[] = {
      {"xterm-256color", true, true},
      {"screen", true, true},
      {"vt100", false, true},
      {"vt220", false, true},
      {"xterm-mono", false, false},
      {"linux-m", false, false},
      {"no-such-terminal-type", true, false},
  };
  for (const Case& c : cases) {
    // Terminfo directories are divided by the first letter of the name, as in x/xterm-256color.
    const std::string first(1, c.term[0]);
    const bool have = std::filesystem::exists("/usr/share/terminfo/" + first + "/" + c.term) ||
                      std::filesystem::exists("/lib/terminfo/" + first + "/" + c.term);
    if (c.needs_terminfo && !have) continue;
    EXPECT_EQ(vio_internal::term_has_colours(c.term), c.colours) << c.term;
  }
}

// ---- A real terminal: the test program inside a private tmux server. ----

bool wait_until(const std::function<bool()>& done, double seconds) {
  // Polls about every 10 ms on a steady clock, so a change of the time of day cannot stretch or
  // cut the wait. The condition is tested before the deadline, so one that already holds succeeds
  // at once, and one that comes true during the last sleep still counts. A slow condition is not
  // interrupted and can overrun the limit.
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Blank lines in the middle are kept as empty strings, but a final newline adds no extra line:
// "a\n\nb\n" gives three.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Owns one tmux server at a time and the directory shared with the program. start must come before
// the helpers that talk to tmux, because it chooses the socket they use.
class TmuxTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    dir_ = temp_.path();
    ASSERT_FALSE(dir_.empty());
    // The process id and the last six characters of the directory name keep the servers of
    // parallel test runs apart. The path must be at least six characters long.
    socket_base_ = "vio-" + std::to_string(getpid()) + "-" + dir_.substr(dir_.size() - 6);
  }

  void TearDown() override {
    // Also reached when SetUp skips the test; started_ is then still false and there is no server
    // to kill.
    if (started_) tmux("kill-server >/dev/null 2>&1");
  }

  int tmux(const std::string& arguments) {
    // The -f /dev/null keeps the user's own tmux configuration out of the test. The arguments pass
    // through a shell, so callers quote for it; the result is 0 on success.
    return std::system(("tmux -L " + socket_ + " -f /dev/null " + arguments).c_str());
  }

  // Runs the program in an 80 x 25 pane; afterwards the shell prints 40 lines,
  // which scroll the whole screen unless a scrolling region was left behind,
  // and the program's exit status. Ctrl-C reaches only the program's handler.
  void start(const std::string& environment, const std::string& mode, const std::string& ending,
             const std::string& redirect = "", const std::string& shell_options = "") {
    const std::string program = std::string(VANTOR_BIN_DIR) + "/vio_panel_testprog";
    // NO_COLOR is removed before the case's own settings are applied, so a case can still set it.
    // The exit status is saved in s at once, because the loop would overwrite $?. The ulimit
    // prevents core files from the endings that crash, and the final sleep keeps the pane open for
    // capturing.
    const std::string script = shell_options + "ulimit -c 0; trap '' INT; env -u NO_COLOR " +
                               environment + " " + program + " " + mode + " " + dir_ + " " +
                               ending + " " + redirect +
                               "; s=$?; i=0; while [ $i -lt 40 ]; do i=$((i+1)); "
                               "echo after$i; done; echo status=$s; sleep 60";
    std::ofstream(dir_ + "/run.sh") << script << "\n";
    // A server of its own each time: a killed one may still hold its socket.
    socket_ = socket_base_ + "-" + std::to_string(++starts_);
    ASSERT_EQ(tmux("start-server \\; set -g status off \\; set -g default-shell /bin/sh \\; "
                   "new-session -d -x 80 -y 25 -s vio 'sh " +
                   dir_ + "/run.sh'"),
              0);
    // Set before the wait, so that TearDown kills the server even when the program never becomes
    // ready.
    started_ = true;
    ASSERT_TRUE(wait_for_file("ready", 10)) << capture(false);
  }

  bool wait_for_file(const char* name, double seconds) {
    const std::string path = dir_ + "/" + name;
    return wait_until([&] { return std::filesystem::exists(path); }, seconds);
  }

  // Creating the file releases a program that is waiting to carry out its ending.
  void go() { std::ofstream(dir_ + "/go") << "\n"; }

  std::string tmux_output(const std::string& arguments) {
    // Messages from tmux itself are discarded so that they cannot mix with the pane's text.
    return command_output("tmux -L " + socket_ + " " + arguments + " 2>/dev/null");
  }

  std::string capture(bool escapes) {
    return tmux_output(std::string("capture-pane -p ") + (escapes ? "-e " : "") + "-t vio");
  }

  std::vector<std::string> rows() {
    std::vector<std::string> rows = lines_of(capture(false));
    // A short or failed capture is filled up with empty strings, so callers may index rows 0 to 24
    // without a check.
    rows.resize(25);
    return rows;
  }

  bool screen_has(const std::string& text, double seconds) {
    return wait_until([&] { return capture(false).find(text) != std::string::npos; }, seconds);
  }

  std::string ready() { return read_whole_file(dir_ + "/ready"); }

  pid_t program() {
    const std::string text = ready();
    // Skips the four characters of "pid="; stoi stops at the first character that is not a digit.
    // The ready file must already hold that entry.
    return std::stoi(text.substr(text.find("pid=") + 4));
  }

  // The pane's scrolling region, "top bottom" (0-based rows).
  std::string region() {
    std::string text =
        tmux_output("display -p -t vio '#{scroll_region_upper} #{scroll_region_lower}'");
    // Without its newline the answer compares directly with texts such as "9 24": rows 0 to 8 kept
    // for the panel, the rest scrolling.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  TempDir temp_;
  std::string dir_;
  std::string socket_base_;
  std::string socket_;
  int starts_ = 0;
  bool started_ = false;
};

// One screen cell of a row captured with escape sequences: its glyph and the
// rendition tmux gives it (colours as SGR numbers, -1 for the default).
struct Shown {
  std::string glyph;
  // Keeps the SGR number as received, 30 to 37 or 90 to 97; apply_sgr stores 1000 for an extended
  // colour, which no test expects but which still differs from the default.
  int foreground = -1;
  int background = -1;
  bool bold = false;
  bool blink = false;
  bool reverse = false;
};

// The renditions that one number turns on or off.
constexpr struct {
  int number;
  // A pointer to member lets one loop in apply_sgr set whichever flag the table row names.
  bool Shown::*flag;
  bool on;
} SGR_FLAGS[] = {
    {1, &Shown::bold, true},   {5, &Shown::blink, true},   {7, &Shown::reverse, true},
    {22, &Shown::bold, false}, {25, &Shown::blink, false}, {27, &Shown::reverse, false},
};

// Applies one sequence's parameters in order on top of the state left by earlier ones: "1;97;42"
// turns bold on, then sets foreground 97 and background 42. Numbers it does not know are ignored.
void apply_sgr(const std::string& parameters, Shown& state) {
  std::vector<int> numbers;
  std::stringstream in(parameters);
  for (std::string number; std::getline(in, number, ';');)
    numbers.push_back(number.empty() ? 0 : std::stoi(number));
  // A sequence without parameters means reset, the same as 0; an empty field between semicolons is
  // read as 0 above.
  if (numbers.empty()) numbers.push_back(0);
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    const int n = numbers[i];
    for (const auto& f : SGR_FLAGS)
      if (f.number == n) state.*f.flag = f.on;
    if (n == 0)
      state = Shown{};
    else if ((n >= 30 && n <= 37) || (n >= 90 && n <= 97))
      state.foreground = n;
    else if (n == 39)
      state.foreground = -1;
    else if ((n >= 40 && n <= 47) || (n >= 100 && n <= 107))
      state.background = n;
    else if (n == 49)
      state.background = -1;
    else if (n == 38 || n == 48) {  // extended colours count as colours too
      (n == 38 ? state.foreground : state.background) = 1000;
      // Jumps over the colour's own parameters, which would otherwise be taken for renditions. In
      // 38;5;208 it moves 2 places to 208, so the 5 does not switch blink on; in 38;2;r;g;b it
      // moves 4 places to b. The loop's increment then steps past.
      i += i + 1 < numbers.size() && numbers[i + 1] == 5 ? 2 : 4;
    }
  }
}

// The rows of a pane captured with escape sequences; tmux carries the
// rendition from one row to the next.
std::vector<std::vector<Shown>> shown_rows(const std::string& line) {
  // Starts with one open row, and each newline opens the next without touching the state. The
  // final resize drops the empty row after the last newline or fills up a short capture.
  std::vector<std::vector<Shown>> rows(1);
  Shown state;
  for (std::size_t i = 0; i < line.size();) {
    if (line[i] == '\n') {
      rows.emplace_back();
      ++i;
      continue;
    }
    if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
      // A sequence runs to its first byte from 0x40 to 0x7E. Only those ending in 'm' change the
      // rendition; the others are skipped and produce no cell. If the text ends inside a sequence,
      // i moves past the end and the loop stops.
      std::size_t end = i + 2;
      while (end < line.size() && !(line[end] >= 0x40 && line[end] <= 0x7E)) ++end;
      if (end < line.size() && line[end] == 'm') apply_sgr(line.substr(i + 2, end - i - 2), state);
      i = end + 1;
      continue;
    }
    // Takes a UTF-8 lead byte with its continuation bytes (10xxxxxx) as one glyph, so the three
    // bytes of "■" make one cell. An index into the row equals the screen column as long as no
    // glyph is two columns wide.
    std::size_t end = i + 1;
    while (end < line.size() && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) ++end;
    Shown cell = state;
    cell.glyph = line.substr(i, end - i);
    rows.back().push_back(cell);
    i = end;
  }
  rows.resize(25);
  return rows;
}

// The screen column at which text starts in a captured row (UTF-8 aware).
int column_of(const std::string& row, const std::string& text) {
  // Counts the bytes before the match that start a character. With "■" at column 8 and "ROW 1" at
  // column 11, the label begins at byte 13, but two of those bytes are continuations, which gives
  // 11. Returns -1 when the text is absent.
  const std::size_t at = row.find(text);
  if (at == std::string::npos) return -1;
  int column = 0;
  for (std::size_t i = 0; i < at; ++i)
    column += (static_cast<unsigned char>(row[i]) & 0xC0) != 0x80;
  return column;
}

// Row r of the program's panel shows "ROW r" at column 10 + r.
void expect_panel(const std::vector<std::string>& rows) {
  // The label moves one column right per row, so a row painted at another row's place or offset is
  // caught. The caller must pass at least nine rows, as rows() does.
  for (int row = 0; row < 9; ++row) {
    const std::string label = "ROW " + std::to_string(row);
    EXPECT_EQ(column_of(rows[row], label), 10 + row) << "row " << row << ": " << rows[row];
  }
  EXPECT_EQ(column_of(rows[1], "■"), 8) << rows[1];
}

TEST_F(TmuxTerminal, PanelStaysInPlaceWhileConsoleLinesScroll) {
  start("TERM=xterm-256color", "panel", "return");
  EXPECT_NE(ready().find("display=4"), std::string::npos) << ready();
  ASSERT_TRUE(wait_for_file("printed", 10));
  // The program may have finished printing before tmux has drawn the lines, so the file alone is
  // not enough to capture on.
  ASSERT_TRUE(screen_has("console line 50", 5)) << capture(false);
  EXPECT_EQ(region(), "9 24");
  const std::vector<std::string> screen = rows();
  expect_panel(screen);
  // The console lines scrolled below the panel: the last 15 fill rows 9-23.
  for (int row = 9; row < 24; ++row) {
    char line[32];
    std::snprintf(line, sizeof line, "console line %02d", row + 27);
    EXPECT_EQ(screen[row], line) << "row " << row;
  }
  // 0x2A: light green on green; 0x2F: bright white on green.
  const std::string coloured = capture(true);
  const std::vector<std::vector<Shown>> shown = shown_rows(coloured);
  ASSERT_GT(shown[0].size(), 10u) << coloured;
  EXPECT_EQ(shown[0][10].glyph, "R");
  // The low half of 0x2A is 10, bright green, which SGR numbers 90 + 2; the high half is 2, giving
  // background 40 + 2.
  EXPECT_EQ(shown[0][10].foreground, 92) << coloured;
  EXPECT_EQ(shown[0][10].background, 42) << coloured;
  ASSERT_GT(shown[1].size(), 8u) << coloured;
  EXPECT_EQ(shown[1][8].glyph, "■");
  EXPECT_EQ(shown[1][8].foreground, 97) << coloured;
  EXPECT_EQ(shown[1][8].background, 42) << coloured;
  EXPECT_EQ(shown[9].at(0).background, -1) << "console lines are not in the panel's colours";
}

TEST_F(TmuxTerminal, StandardOutputGetsOnlyTheProgramsLines) {
  start("TERM=xterm-256color", "panel", "return", "> " + dir_ + "/stdout.txt");
  ASSERT_TRUE(wait_for_file("printed", 10));
  // The status line is printed only after the program has ended, so waiting for it ensures that
  // all its output is in the file before it is read.
  go();
  ASSERT_TRUE(screen_has("status=0", 5)) << capture(false);
  std::string expected;
  for (int line = 1; line <= 50; ++line) {
    char text[32];
    std::snprintf(text, sizeof text, "console line %02d\n", line);
    expected += text;
  }
  // An exact comparison, so a single escape sequence or piece of panel text on standard output
  // fails it.
  EXPECT_EQ(read_whole_file(dir_ + "/stdout.txt"), expected);
}

TEST_F(TmuxTerminal, MonochromeTerminalsGetNoColours) {
  // Two separate routes to monochrome: the user's wish on a terminal with colours, and a terminal
  // type that has none.
  for (const char* environment : {"TERM=xterm-256color NO_COLOR=1", "TERM=vt100"}) {
    SCOPED_TRACE(environment);
    if (started_) {
      tmux("kill-server >/dev/null 2>&1");
      started_ = false;
      // A ready file left from the previous round would end the wait in start at once; printed is
      // removed at the end of the round for the same reason.
      std::filesystem::remove(dir_ + "/ready");
    }
    start(environment, "panel", "wait");
    EXPECT_NE(ready().find("display=3"), std::string::npos) << ready();
    ASSERT_TRUE(wait_for_file("printed", 10));
    ASSERT_TRUE(screen_has("console line 50", 5));
    expect_panel(rows());
    const std::string coloured = capture(true);
    const std::vector<std::vector<Shown>> shown = shown_rows(coloured);
    for (const std::vector<Shown>& row : shown) {
      for (const Shown& cell : row) {
        ASSERT_EQ(cell.foreground, -1) << coloured;
        ASSERT_EQ(cell.background, -1) << coloured;
      }
    }
    // The panel's green background shows as reverse video.
    for (int row = 0; row < 9; ++row) {
      ASSERT_GT(shown[row].size(), 10u + row) << coloured;
      EXPECT_TRUE(shown[row][10 + row].reverse) << "row " << row << ":\n" << coloured;
    }
    std::filesystem::remove(dir_ + "/printed");
  }
}

TEST_F(TmuxTerminal, IndicatorLeftInOneStateShowsWithoutFurtherWrites) {
  start("TERM=xterm-256color", "latency", "wait");
  ASSERT_TRUE(wait_for_file("latency", 10));
  const double latency = std::stod(read_whole_file(dir_ + "/latency"));
  // 0.1 s is the promise; the rest is slack for a loaded machine.
  EXPECT_LT(latency, 0.25) << "painted " << latency << " s after the last write";
  RecordProperty("paint_latency_ms", std::to_string(latency * 1000));
  // The latency is measured by the program; the pane may show the cell slightly later, so this
  // polls again.
  ASSERT_TRUE(wait_until([&] { return column_of(rows()[1], "█") == 8; }, 2)) << capture(false);
  const std::string coloured = capture(true);
  const std::vector<std::vector<Shown>> shown = shown_rows(coloured);
  ASSERT_GT(shown[1].size(), 8u) << coloured;
  // The attribute numbers red as 4 but SGR numbers it 1, hence 41 and not 44.
  EXPECT_EQ(shown[1][8].background, 41) << coloured;  // 0x4F: bright white on red
}

TEST_F(TmuxTerminal, CtrlCNoticeIsDrawnFromTheSignalHandler) {
  start("TERM=xterm-256color", "break", "return");
  ASSERT_TRUE(wait_for_file("printed", 10));
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(tmux("send-keys -t vio C-c"), 0);
    // Ordinary signals do not queue: a second SIGINT arriving while one is pending would be lost.
    // The pause lets each key press be handled on its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(screen_has("Vantor will abort after", 3)) << capture(false);
  const std::vector<std::string> screen = rows();
  // Column 30 is that of the leading space, which belongs to the notice.
  EXPECT_EQ(column_of(screen[11], " Vantor will abort after"), 30) << screen[11];
  EXPECT_EQ(column_of(screen[13], " compare operation......"), 30) << screen[13];
  expect_panel(screen);
  go();
  EXPECT_TRUE(screen_has("status=0", 5)) << capture(false);
}

char process_state(pid_t pid) {
  const std::string stat = read_whole_file("/proc/" + std::to_string(pid) + "/stat");
  // The line reads "pid (name) state ...", and the name may itself contain spaces or parentheses,
  // so the search is for the last ')'. The state letter follows one space later; '?' means that
  // the process is gone or the line is too short.
  const std::size_t end = stat.rfind(')');
  return end == std::string::npos || end + 2 >= stat.size() ? '?' : stat[end + 2];
}

// Ctrl-Z under a job-control shell: the shell goes on with its own lines,
// which scroll the whole screen; continued, the program takes its rows back.
TEST_F(TmuxTerminal, StoppedProgramLeavesTheWholeTerminalToTheShell) {
  // With set -m the shell runs the program as a job, notices when it stops and goes on with the
  // rest of the script, while the stopped process stays alive.
  start("TERM=xterm-256color", "panel", "wait", "", "set -m; ");
  ASSERT_TRUE(wait_for_file("printed", 10));
  ASSERT_TRUE(wait_until([&] { return region() == "9 24"; }, 2)) << region();
  const pid_t pid = program();
  ASSERT_EQ(kill(pid, SIGTSTP), 0);
  EXPECT_TRUE(wait_until([&] { return process_state(pid) == 'T'; }, 2));
  // The number is left open, since the shell reports a stop here and not an exit.
  ASSERT_TRUE(screen_has("status=", 5)) << capture(false);
  EXPECT_EQ(region(), "0 24");
  // The shell's 40 lines exceed the 25 rows, so the panel is gone only if its rows were scrolling
  // too.
  EXPECT_EQ(capture(false).find("ROW "), std::string::npos) << capture(false);

  ASSERT_EQ(kill(pid, SIGCONT), 0);
  EXPECT_TRUE(wait_until([&] { return region() == "9 24"; }, 2)) << region();
  ASSERT_TRUE(screen_has("ROW 8", 2)) << capture(false);
  expect_panel(rows());
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_TRUE(wait_until([&] { return region() == "0 24"; }, 2)) << region();
}

// However the program ends, the terminal scrolls as a whole again afterwards.
struct Ending {
  const char* name;
  const char* how;  // the program's ending, or "wait" for a signal sent to it
  // 0 means that no signal is sent and the program is released with the go file instead.
  int signal_number;
  std::vector<int> statuses;  // exit status the shell sees (with ASan's for a fault)
};

// GoogleTest finds this overload by argument lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

class TerminalRestored : public TmuxTerminal, public ::testing::WithParamInterface<Ending> {};

TEST_P(TerminalRestored, ScrollRegionIsResetWhenTheProgramEnds) {
  const Ending& ending = GetParam();
  start("TERM=xterm-256color", "panel", ending.how);
  ASSERT_TRUE(wait_for_file("printed", 10));
  ASSERT_TRUE(screen_has("console line 50", 5));
  expect_panel(rows());
  // The two branches must match the ending: a program started with "wait" is ended by the signal,
  // the others by the go file.
  if (ending.signal_number != 0) {
    ASSERT_EQ(kill(program(), ending.signal_number), 0);
  } else {
    go();
  }
  ASSERT_TRUE(screen_has("status=", 5)) << capture(false);
  EXPECT_EQ(region(), "0 24");
  const std::string screen = capture(false);
  bool status_seen = false;
  for (const int status : ending.statuses)
    status_seen |= screen.find("status=" + std::to_string(status)) != std::string::npos;
  EXPECT_TRUE(status_seen) << screen;
  const std::vector<std::string> after = rows();
  EXPECT_EQ(screen.find("ROW "), std::string::npos) << "panel rows did not scroll away:\n"
                                                    << screen;
  // The 40 lines and the status line make 41, and with the cursor in the bottom row the last 24 of
  // them remain visible, so the top row shows after18. A scrolling region left at "9 24" would
  // keep the panel there.
  EXPECT_EQ(after[0].rfind("after", 0), 0u) << screen;
  const std::string coloured = capture(true);
  for (const std::vector<Shown>& row : shown_rows(coloured)) {
    for (const Shown& cell : row) {
      ASSERT_TRUE(cell.foreground == -1 && cell.background == -1 && !cell.bold && !cell.reverse)
          << "attributes left set:\n"
          << coloured;
    }
  }
}

// For a death by signal the shell reports 128 plus the signal number: 134 for SIGABRT (6), 139 for
// SIGSEGV (11), 143 for SIGTERM (15). The names become part of the test names, so they must be
// unique and without spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Endings, TerminalRestored,
    ::testing::Values(Ending{"Return", "return", 0, {0}}, Ending{"StdExit", "exit", 0, {3}},
                      Ending{"Abort", "abort", 0, {134}}, Ending{"Segv", "segv", 0, {139, 1}},
                      Ending{"Sigterm", "wait", SIGTERM, {143}},
                      Ending{"Sighup", "wait", SIGHUP, {129}},
                      Ending{"Sigquit", "wait", SIGQUIT, {131}}),
    [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

TEST(VioNoTerminal, OnlyTheVirtualScreenChanges) {
  const TempDir temp;
  const std::string& dir = temp.path();
  ASSERT_FALSE(dir.empty());
  // Created in advance, because std::system blocks until the program has ended and nothing could
  // release it meanwhile.
  std::ofstream(dir + "/go") << "\n";
  // setsid gives the program a session without a controlling terminal, and -w makes it wait and
  // pass on the exit status. TERM names a colour terminal, so the lack of painting cannot be put
  // down to the terminal type.
  const std::string command = "TERM=xterm-256color setsid -w " + std::string(VANTOR_BIN_DIR) +
                              "/vio_panel_testprog panel " + dir + " return </dev/null >" + dir +
                              "/out 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_NE(read_whole_file(dir + "/ready").find("painted=0"), std::string::npos);
  const std::string out = read_whole_file(dir + "/out");
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  // Standard error goes to the same file, so exactly 50 lines also means that no message about the
  // lacking terminal was printed.
  EXPECT_EQ(lines_of(out).size(), 50u) << out;
}

}  // namespace
