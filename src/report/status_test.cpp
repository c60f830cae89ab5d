// The status panel, cell by cell in ctx.panel.screen_cells and on the virtual screen.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/settings.h"
#include "core/text.h"
#include "platform/console.h"
#include "platform/vio.h"
#include "report/status.h"
#include "support/report_fixture.h"
#include "support/test_run.h"

namespace {

// A row takes 160 bytes, two for each column, so the character at row 7, column 2 is byte 1124 and
// its attribute is byte 1125.
std::uint8_t ch(int row, int column) { return ctx.panel.screen_cells[160 * row + 2 * column]; }
std::uint8_t at(int row, int column) { return ctx.panel.screen_cells[160 * row + 2 * column + 1]; }

// The text comes from the panel's buffer, not from the virtual screen, so it can be read even when
// no_vio keeps the panel off the screen. Bytes stay in code page 437: an indicator square is the
// single byte 0xFE.
std::string row_text(int row, int from = 0, int count = 80) {
  std::string s;
  for (int c = from; c < from + count; ++c) s += static_cast<char>(ch(row, c));
  return s;
}

// ctime ends its 24 characters with a newline; the cut drops it, which leaves the exact width of
// the panel's time fields.
std::string ctime_text(std::time_t t) { return std::string(std::ctime(&t)).substr(0, 24); }

// What the panel of the fixture shows. '~' marks cells checked elsewhere (the
// times, the system name, the failure count); '#' on row 1 is the indicator
// square 0xFE.
const char* const PANEL[] = {
    "  Zeko Vantor -- Drelmo, Test Version 1.3b, Nov. 1989.                          ",
    " #Creat #Copy #Compare #Sleep                                                   ",
    " User's Comment -- night run                                                    ",
    " Starting Time  -- ~~~~~~~~~~~~~~~~~~~~~~~~       test file -- PATTERN          ",
    " Current  Time  -- ~~~~~~~~~~~~~~~~~~~~~~~~       Machine running in ~~~~~~~~~~~",
    " Number of PASS --  12352                Number of FAILURE  -- ~                ",
    "  Destination          Bytes transfered   AVR performance  #pass      #failure  ",
    "  server1              1048576            1234.5 Kb/sec    7          0         ",
    "  ..hijklmnopqrstuvwxy 123456789012       512.   Kb/sec    12345      2         ",
    "  d:\\                  0                  0.     Kb/sec    0          1         ",
    "                                                                                ",
};
// Attributes: T title 0x71, . body 0x2A, v value 0x20, s changing field (0x20
// before a failure is counted, 0x47 after), ~ checked elsewhere.
const char* const COLOURS[] = {
    "TTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTT",
    ".vvvvvv.vvvvv.vvvvvvvv.vvvvvv...................................................",
    "...................vvvvvvvvv....................................................",
    "...................vvvvvvvvvvvvvvvvvvvvvvvv....................vvvvvvvvvvvv.....",
    "...................ssssssssssssssssssssssss..........................~~~~~~~~~~~",
    "....................sssss......................................s................",
    "................................................................................",
    "..vvvvvvv..............sssssss............sssssssssssss....s..........s.........",
    "..vvvvvvvvvvvvvvvvvvvv.ssssssssssss.......sssssssssssss....sssss......s.........",
    "..vvv..................s..................sssssssssssss....s..........s.........",
    "................................................................................",
};

// The tests share one ctx, and reset_command does not bring back the indicator colours that
// status_alarm changes. The fixture therefore saves the indicator cells and the caller's NO_COLOR
// before a test and puts both back afterwards, so that the order of the tests does not matter.
class PanelTest : public testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 8; ++i) std::memcpy(saved_indicators_[i], indicators()[i], 4);
    if (const char* v = std::getenv("NO_COLOR")) {
      saved_no_color_ = v;
      had_no_color_ = true;
    }
    // With NO_COLOR set the title would take the body colour, and the pictures expect 0x71 there.
    unsetenv("NO_COLOR");
    // The monochrome test leaves 3 here; the next test must not start from it.
    ctx.panel.display_type = 0;
    vio_reset_screen();
    new_command();
  }
  // The fixture's command: three destinations, the middle one's name too long: its end is shown.
  void new_command() {
    ctx.reset_command();
    ctx.dest_count = 0;
    copy_text(ctx.settings.comment, "night run");
    // The five trailing blanks matter: the kind fills a field of 12 columns, and all 12 carry the
    // value attribute 0x20, as the colour picture shows.
    copy_text(ctx.test_file_kind, "PATTERN     ");
    add_destination(ctx, "server1", 1048576, 1234.5678, 7, 0);
    // The name has 25 characters for a field of 20. Two dots and the last 18 characters are shown,
    // so "abcdefg" is lost and "..hijklmnopqrstuvwxy" remains. The .75 of the byte total must not
    // appear either.
    add_destination(ctx, "abcdefghijklmnopqrstuvwxy", 123456789012.75, 512.0, 12345, 2);
    add_destination(ctx, "d:\\", 0, 0, 0, 1);
    // The sum of the three pass counts: 7 + 12345 + 0.
    ctx.totals.total_passes = 12352;
  }
  void TearDown() override {
    restore_indicators();
    if (had_no_color_) setenv("NO_COLOR", saved_no_color_.c_str(), 1);
  }

  // Idle cells have even indexes and active cells odd ones, in the order creat, copy, compare,
  // sleep. The expected attribute arrays in the tests follow this order, so a change here must be
  // made there too.
  static std::uint8_t* const* indicators() {
    static std::uint8_t* const cells[] = {ctx.panel.ind_creat_idle,   ctx.panel.ind_creat_active,
                                          ctx.panel.ind_copy_idle,    ctx.panel.ind_copy_active,
                                          ctx.panel.ind_compare_idle, ctx.panel.ind_compare_active,
                                          ctx.panel.ind_sleep_idle,   ctx.panel.ind_sleep_active};
    return cells;
  }
  void restore_indicators() {
    for (int i = 0; i < 8; ++i) std::memcpy(indicators()[i], saved_indicators_[i], 4);
  }

  // Every cell of rows 0-10 against the pictures; `state` is the colour the
  // changing fields must have.
  void expect_panel(std::uint8_t state) {
    for (int r = 0; r < 11; ++r) {
      // A picture row edited to the wrong width fails here, before the column loop can index past
      // its end or compare shifted cells.
      ASSERT_EQ(std::strlen(PANEL[r]), 80u) << r;
      ASSERT_EQ(std::strlen(COLOURS[r]), 80u) << r;
      for (int c = 0; c < 80; ++c) {
        SCOPED_TRACE(testing::Message() << "row " << r << " column " << c);
        const char want = PANEL[r][c];
        // The row test is needed because the '#' of "#pass" and "#failure" in the heading on row 6
        // is an ordinary character.
        if (want == '#' && r == 1) {
          EXPECT_EQ(ch(r, c), 0xFE);
        } else if (want != '~') {
          EXPECT_EQ(ch(r, c), static_cast<std::uint8_t>(want));
        }
        const char colour = COLOURS[r][c];
        const int expected = colour == 'T'   ? 0x71
                             : colour == '.' ? 0x2A
                             : colour == 'v' ? 0x20
                             : colour == 's' ? state
                                             : -1;
        // A '~' gives -1, which no attribute byte can equal, and leaves the cell to the calling
        // test.
        if (expected >= 0) {
          EXPECT_EQ(at(r, c), expected);
        }
        // Stops at the first wrong cell, as one shifted field would otherwise report hundreds.
        // HasFailure covers the whole test, so an expectation that failed before this call also
        // ends the comparison after one cell.
        if (HasFailure()) return;
      }
    }
  }

  std::uint8_t saved_indicators_[8][4];
  std::string saved_no_color_;
  // Tells a NO_COLOR that was set to an empty string from one that was not set at all.
  bool had_no_color_ = false;
};

TEST_F(PanelTest, BuildShowsEveryFieldInItsPlaceAndColour) {
  // The clock may tick while the panel is built, so the times are checked against readings taken
  // on both sides of the call.
  const std::time_t before = std::time(nullptr);
  show_status(ctx);
  const std::time_t after = std::time(nullptr);
  EXPECT_EQ(ctx.panel.status_rows, 3);
  // Seven fixed rows, three destinations and a closing blank row make 11 rows, or 1760 bytes.
  EXPECT_EQ(ctx.panel.status_length, 160 * 11);
  EXPECT_EQ(ctx.totals.display_count, 1);
  expect_panel(0x20);
  // The destinations' own failures add up to 3, yet 0 is shown: this field comes from
  // totals.total_failures, which also decides the colour of the changing fields.
  EXPECT_EQ(ch(5, 63), '0');

  ASSERT_GE(ctx.totals.start_time, before);
  ASSERT_LE(ctx.totals.start_time, after);
  EXPECT_EQ(row_text(3, 19, 24), ctime_text(ctx.totals.start_time));
  const std::string now = row_text(4, 19, 24);
  EXPECT_TRUE(now == ctime_text(before) || now == ctime_text(after)) << now;
  const std::string system = os_name();
  // The system name starts at column 69, so 11 columns are left before the edge.
  ASSERT_LE(system.size(), 11u);
  EXPECT_EQ(row_text(4, 69, static_cast<int>(system.size())), system);
  for (int c = 69; c < 80; ++c) {
    // The value attribute covers just the letters of the name; the rest of the row keeps the body
    // colour.
    EXPECT_EQ(at(4, c), c < 69 + static_cast<int>(system.size()) ? 0x20 : 0x2A) << c;
  }
}

TEST_F(PanelTest, RowsAndLengthFollowTheDestinationCount) {
  struct Case {
    int destinations;
    int rows;
    // The length is 160 * (7 + rows + 1): one destination gives 9 rows and 1440 bytes, ten give 18
    // rows and 2880. Twelve are cut to ten, because the buffer holds STATUS_MAX_ROWS = 18 rows.
    int length;
  } cases[] = {{1, 1, 1440}, {10, 10, 2880}, {12, 10, 2880}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destinations);
    ctx.reset_command();
    ctx.dest_count = 0;
    for (int i = 0; i < c.destinations; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "dest%d", i);
      add_destination(ctx, name, i, i, 0, 0);
    }
    // The filler shows two things: a panel cell the build did not set would still hold 0xEE, and
    // so must the first byte after the panel.
    std::memset(ctx.panel.screen_cells, 0xEE, sizeof ctx.panel.screen_cells);
    vio_reset_screen();
    const unsigned long writes = vio_write_count();
    show_status(ctx);
    EXPECT_EQ(ctx.panel.status_rows, c.rows);
    EXPECT_EQ(ctx.panel.status_length, c.length);
    // One cell-string write carries the whole panel, and nothing below it.
    EXPECT_EQ(vio_write_count(), writes + 1);
    const int panel_rows = c.length / 160;
    for (int r = 0; r < 25; ++r) {
      for (int col = 0; col < 80; ++col) {
        if (r < panel_rows) {
          ASSERT_EQ(vio_char_at(r, col), ch(r, col)) << r << "," << col;
          ASSERT_EQ(vio_attr_at(r, col), at(r, col)) << r << "," << col;
        } else {
          // Rows under the panel keep the 0x07 of the reset screen, since they belong to the
          // console lines.
          ASSERT_EQ(vio_attr_at(r, col), 0x07) << r << "," << col;
        }
      }
    }
    for (int i = 0; i < c.rows; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "dest%d", i);
      EXPECT_EQ(row_text(7 + i, 2, static_cast<int>(std::strlen(name))), name);
    }
    // The last row is blank, and the buffer beyond the panel is left alone.
    EXPECT_EQ(row_text(panel_rows - 1), std::string(80, ' '));
    // With 18 rows the panel fills the buffer, and c.length would index one past its end.
    if (panel_rows < 18) {
      EXPECT_EQ(ctx.panel.screen_cells[c.length], 0xEE);
    }
  }
}

TEST_F(PanelTest, NumberTexts) {
  struct Rate {
    double value;
    const char* text;
  } rates[] = {{1234.5678, "1234.5"},
               {512, "512."},
               {0, "0."},
               {99.96, "99.9"},
               {0.25, "0.2"},
               {12345678.9, "12345678.9"},
               {123456789.75, "123456789."}};
  // Digits are cut, not rounded: 99.96 gives "99.9" and 0.25 gives "0.2". A whole number keeps its
  // point without a zero. The text has room for ten characters, so nine digits before the point
  // leave no place for a decimal.
  for (const Rate& r : rates) {
    char text[11];
    format_rate(r.value, text);
    EXPECT_STREQ(text, r.text) << r.value;
  }
  struct Bytes {
    double value;
    const char* text;
  } bytes[] = {{1048576, "1048576"},
               {1234.9, "1234"},
               {0, "0"},
               {123456789012.75, "123456789012"},
               {999999999999999.0, "999999999999999"}};
  // The largest value has 15 digits, which with the ending zero byte fill the 16 bytes exactly.
  for (const Bytes& b : bytes) {
    char text[16];
    format_bytes(b.value, text);
    EXPECT_STREQ(text, b.text) << b.value;
  }
}

TEST_F(PanelTest, LongRateIsOverwrittenByItsUnitAndFallingRateLeavesNoDigits) {
  ctx.dest_table[0].avg_rate = 123456789.75;
  show_status(ctx);
  // The rate starts at column 42 and its unit at column 49, so seven characters of "123456789."
  // survive.
  EXPECT_EQ(row_text(7, 42, 13), "1234567Kb/sec");
  ctx.dest_table[0].avg_rate = 5.5;
  show_status(ctx);
  // The refresh must blank the rest of the seven columns; otherwise digits of the longer rate
  // would stay behind "5.5".
  EXPECT_EQ(row_text(7, 42, 13), "5.5    Kb/sec");
}

TEST_F(PanelTest, FailureTurnsFieldsThenWholePanelRed) {
  show_status(ctx);
  ctx.totals.total_failures = 1;
  show_status(ctx);
  // A counted failure alone reddens only the changing fields.
  expect_panel(0x47);
  EXPECT_EQ(row_text(5, 63, 2), "1 ");

  status_alarm(ctx);
  show_status(ctx);
  for (int r = 0; r < 11; ++r) {
    for (int c = 0; c < 80; ++c) {
      // The columns of the four indicator squares, as in the *_COLUMN constants of the header.
      const bool square = r == 1 && (c == 1 || c == 8 || c == 14 || c == 23);
      ASSERT_EQ(at(r, c), square ? 0x40 : 0x47) << r << "," << c;
      if (square) {
        ASSERT_EQ(ch(r, c), 0xFE);
      }
    }
  }
  EXPECT_EQ(vio_attr_at(9, 79), 0x47);
  EXPECT_EQ(vio_attr_at(1, 14), 0x40);

  // The alarm changes the background from 2 to 4 and keeps the other bits: 0x2F becomes 0x4F, and
  // 0xAF becomes 0xCF with its top bit still set.
  const std::uint8_t after_alarm[8] = {0x40, 0x4F, 0x40, 0x4F, 0x40, 0x4F, 0x40, 0xCF};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(indicators()[i][0], 0xFE) << i;
    EXPECT_EQ(indicators()[i][1], after_alarm[i]) << i;
  }
  show_indicator(ctx, ctx.panel.ind_sleep_active, SLEEP_COLUMN);
  EXPECT_EQ(vio_attr_at(1, 23), 0xCF);

  // The next command builds a green panel; the indicator cells stay red.
  new_command();
  show_status(ctx);
  // The squares are 0x20 again although the idle indicator cells now hold 0x40, so a build does
  // not take their colour from those cells.
  expect_panel(0x20);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(indicators()[i][1], after_alarm[i]) << i;
}

TEST_F(PanelTest, IndicatorsStartIdleGreenAndActiveBright) {
  const std::uint8_t start[8] = {0x20, 0x2F, 0x20, 0x2F, 0x20, 0x2F, 0x20, 0xAF};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(indicators()[i][0], 0xFE);
    EXPECT_EQ(indicators()[i][1], start[i]);
    EXPECT_EQ(indicators()[i][2], 0);
    EXPECT_EQ(indicators()[i][3], 0);
  }
  show_indicator(ctx, ctx.panel.ind_copy_active, COPY_COLUMN);
  EXPECT_EQ(vio_char_at(1, 8), 0xFE);
  EXPECT_EQ(vio_attr_at(1, 8), 0x2F);
  // One cell is written: the neighbour still has the attribute of the reset screen.
  EXPECT_EQ(vio_attr_at(1, 9), 0x07);
  ctx.settings.no_vio = 1;
  const unsigned long writes = vio_write_count();
  show_indicator(ctx, ctx.panel.ind_copy_idle, COPY_COLUMN);
  EXPECT_EQ(vio_write_count(), writes);
}

TEST_F(PanelTest, MonochromeDisplayKeepsTheTitleInTheBodyColour) {
  setenv("NO_COLOR", "1", 1);
  show_status(ctx);
  // Unset here because TearDown sets the variable again only if it existed before the test, and
  // would otherwise leave it for later ones.
  unsetenv("NO_COLOR");
  EXPECT_EQ(ctx.panel.display_type, 3);
  for (int c = 0; c < 80; ++c) ASSERT_EQ(at(0, c), 0x2A) << c;
  EXPECT_EQ(row_text(0, 0, 15), "  Zeko Vantor -");
}

TEST_F(PanelTest, WithoutScreenTheStartTimeIsRecordedAndNothingIsWritten) {
  ctx.settings.no_vio = 1;
  ctx.panel.display_type = 3;  // no configuration query may replace it
  const unsigned long writes = vio_write_count();
  const std::time_t before = std::time(nullptr);
  // The first call builds the panel and the second refreshes it; neither may write to the screen.
  show_status(ctx);
  show_status(ctx);
  EXPECT_EQ(vio_write_count(), writes);
  EXPECT_EQ(ctx.panel.display_type, 3);
  EXPECT_GE(ctx.totals.start_time, before);
  EXPECT_LE(ctx.totals.start_time, std::time(nullptr));
  // The cells are still filled in the buffer; no_vio suppresses the drawing, not the build.
  EXPECT_EQ(row_text(7, 2, 7), "server1");
  EXPECT_EQ(vio_attr_at(0, 0), 0x07);
}

TEST_F(PanelTest, StartTimeStaysUntilTheCounterWrapsAndRebuilds) {
  show_status(ctx);
  // A marker no real clock reading would give, so a newly recorded time is easy to tell from a
  // kept one.
  ctx.totals.start_time = 12345;  // a later refresh must not record it again
  ctx.totals.total_failures = 1;
  status_alarm(ctx);
  show_status(ctx);
  EXPECT_EQ(ctx.totals.start_time, 12345);
  // Row 2, column 0 is fixed text, which turns red through the alarm and not through the failure
  // count. It therefore shows whether a call refreshed the red panel or built a new green one.
  EXPECT_EQ(at(2, 0), 0x47);

  ctx.totals.display_count = 0xFFFF;
  show_status(ctx);  // the 65,536th call: a refresh, the counter wraps to 0
  // The call that wraps the counter is still a refresh; the next one finds 0 and rebuilds.
  EXPECT_EQ(ctx.totals.display_count, 0);
  EXPECT_EQ(at(2, 0), 0x47);
  EXPECT_EQ(ctx.totals.start_time, 12345);

  ctx.dest_count = 12;  // the rebuild takes the table as it is now
  show_status(ctx);
  EXPECT_EQ(ctx.totals.display_count, 1);
  EXPECT_NE(ctx.totals.start_time, 12345);
  EXPECT_EQ(ctx.panel.status_rows, 10);
  EXPECT_EQ(at(2, 0), 0x2A);
  EXPECT_EQ(at(0, 0), 0x71);
  EXPECT_EQ(at(1, 1), 0x20);
  // Column 20 of row 5 is the pass count, a changing field: it stays red in the green panel while
  // total_failures is 1.
  EXPECT_EQ(at(5, 20), 0x47);  // the failure is still counted
}

// A terminal cell as tmux shows it: its glyph and ANSI colour numbers.
struct TermCell {
  std::string glyph;
  // 39 and 49 are the ANSI numbers of the terminal's default foreground and background.
  int fg = 39;
  int bg = 49;
};
using TermRows = std::vector<std::vector<TermCell>>;

// Reads `capture-pane -p -e -N` output: SGR sequences and UTF-8 glyphs.
TermRows parse_capture(const std::string& text) {
  TermRows rows(1);
  // The colours live outside the loop, so they carry over from one line to the next until a
  // sequence changes them.
  int fg = 39, bg = 49;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      rows.emplace_back();
      ++i;
    } else if (c == 0x1B && i + 1 < text.size() && text[i + 1] == '[') {
      // A sequence ends at its letter. Those ending in 'm' set colours; others are skipped whole,
      // so that their bytes do not count as cells.
      const std::size_t end = text.find_first_of("ABCDEFGHJKSTfmlhr", i + 2);
      if (end == std::string::npos) break;
      if (text[end] == 'm') {
        std::vector<int> params;
        std::string p = text.substr(i + 2, end - i - 2);
        // An SGR sequence without parameters means a reset, the same as 0.
        if (p.empty()) p = "0";
        for (std::size_t at = 0; at <= p.size();) {
          const std::size_t semi = p.find(';', at);
          // For "1;31" the first pass takes "1". In the second no semicolon is found, and the
          // count reaches past the end, so substr returns all that is left, "31".
          params.push_back(std::atoi(p.substr(at, semi - at).c_str()));
          if (semi == std::string::npos) break;
          at = semi + 1;
        }
        for (std::size_t k = 0; k < params.size(); ++k) {
          const int v = params[k];
          if (v == 0) {
            fg = 39;
            bg = 49;
          } else if ((v >= 30 && v <= 37) || (v >= 90 && v <= 97) || v == 39) {
            fg = v;
          } else if ((v >= 40 && v <= 47) || v == 49) {
            bg = v;
          } else if (v == 38 || v == 48) {
            k += params[k + 1] == 5 ? 2 : 4;
          }
        }
      }
      i = end + 1;
    } else {
      // The first byte of a UTF-8 character gives its length, so a square of three bytes still
      // becomes one cell and cell indexes remain screen columns.
      std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      rows.back().push_back(TermCell{text.substr(i, n), fg, bg});
      i += n;
    }
  }
  return rows;
}

std::string plain(const std::vector<TermCell>& row) {
  // The result is UTF-8 bytes, so after a square its offsets no longer match columns. Tests look
  // for text here and check colours by cell index.
  std::string s;
  for (const TermCell& cell : row) s += cell.glyph;
  return s;
}

// A private tmux server with the panel test program in an 80 x 25 window.
class Tmux {
 public:
  Tmux() {
    static int serial = 0;
    // The process id and a serial number keep servers apart, both between test processes and
    // within one.
    socket_ = "vrep" + std::to_string(getpid()) + "n" + std::to_string(++serial);
  }
  // Also runs when a failed assertion leaves the test early, so no server outlives it.
  ~Tmux() { run("kill-server"); }

  bool start(const std::string& command) {
    // The command stands in single quotes for the shell and so must not contain one.
    return run("new-session -d -x 80 -y 25 '" + command + "'") == 0;
  }
  int run(const std::string& arguments) {
    // The empty configuration file keeps the user's own tmux settings out of the test.
    const std::string line = "tmux -L " + socket_ + " -f /dev/null " + arguments + " 2>/dev/null";
    return std::system(line.c_str());
  }
  std::string capture() {
    // -e keeps the colours as SGR sequences and -N the trailing blanks, without which rows would
    // have fewer than 80 cells.
    return command_output("tmux -L " + socket_ + " capture-pane -p -e -N 2>/dev/null");
  }
  // Captures until `ready` holds for the pane (at most 10 s).
  TermRows wait_for(const std::function<bool(const TermRows&)>& ready) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    TermRows rows;
    do {
      rows = parse_capture(capture());
      // The size is tested first, so `ready` may index the panel's rows. After the time limit the
      // last capture is returned as it is, and callers must check again for what they waited for.
      if (rows.size() >= 25 && ready(rows)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < end);
    return rows;
  }

 private:
  std::string socket_;
};

bool shows(const TermRows& rows, const std::string& text) {
  for (const auto& row : rows)
    if (plain(row).find(text) != std::string::npos) return true;
  return false;
}

TEST(PanelOnTerminal, GreenThenRedAboveScrollingConsoleLines) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tmux";
  Tmux tmux;
  ASSERT_TRUE(tmux.start("env -u NO_COLOR TERM=screen " VANTOR_BIN_DIR "/rep_panel_testprog"));

  const std::string square = "\u25A0";  // code page 437 0xFE
  const std::string title = "  Zeko Vantor -- Drelmo, Test Version 1.3b, Nov. 1989.";
  TermRows rows = tmux.wait_for([&](const TermRows& r) {
    // Waits for both the console marker and the panel, since a capture can fall between the two
    // writes.
    return shows(r, "PHASE-ONE") && plain(r[7]).find("server1") != std::string::npos;
  });
  ASSERT_GE(rows.size(), 25u);
  ASSERT_TRUE(shows(rows, "PHASE-ONE")) << plain(rows[24]);
  EXPECT_EQ(plain(rows[0]).substr(0, title.size()), title);
  const std::string labels =
      " " + square + "Creat " + square + "Copy " + square + "Compare " + square + "Sleep";
  EXPECT_EQ(plain(rows[1]).substr(0, labels.size()), labels);
  EXPECT_NE(plain(rows[7]).find("server1              1048576            1234.5 Kb/sec    7"),
            std::string::npos);
  ASSERT_EQ(rows[0].size(), 80u);
  // Panel attributes and ANSI number red and blue the other way round: in 0x71, blue is 1 and
  // becomes 34, while the background 7 becomes 47.
  for (const TermCell& cell : rows[0]) EXPECT_TRUE(cell.fg == 34 && cell.bg == 47);
  for (int r = 1; r <= 10; ++r) {
    ASSERT_EQ(rows[r].size(), 80u) << r;
    for (const TermCell& cell : rows[r]) ASSERT_EQ(cell.bg, 42) << r;
  }
  EXPECT_EQ(rows[1][1].fg, 30);   // idle indicator, black on green
  EXPECT_EQ(rows[1][2].fg, 30);   // label
  EXPECT_EQ(rows[7][2].fg, 30);   // destination name
  EXPECT_EQ(rows[7][23].fg, 30);  // byte total
  EXPECT_EQ(rows[6][2].fg, 92);   // fixed text, light green
  // The console scrolled under the panel: its first lines are gone, its last shown.
  EXPECT_TRUE(shows(rows, "green line 30 of the console"));
  EXPECT_FALSE(shows(rows, "green line 1 of the console"));
  for (int r = 11; r < 25; ++r) {
    for (const TermCell& cell : rows[r]) ASSERT_EQ(cell.bg, 49) << r;
  }

  tmux.run("send-keys Enter");
  rows = tmux.wait_for([&](const TermRows& r) {
    // A row may be captured while still short, so its size is checked before column 2 is read.
    return shows(r, "PHASE-TWO") && r[7].size() > 2 && r[7][2].bg == 41;
  });
  ASSERT_TRUE(shows(rows, "PHASE-TWO"));
  EXPECT_EQ(plain(rows[0]).substr(0, title.size()), title);
  EXPECT_NE(plain(rows[5]).find("Number of FAILURE  -- 1"), std::string::npos);
  for (int r = 0; r <= 10; ++r) {
    ASSERT_EQ(rows[r].size(), 80u) << r;
    for (int c = 0; c < 80; ++c) {
      const bool square_cell = r == 1 && (c == 1 || c == 8 || c == 14 || c == 23);
      ASSERT_EQ(rows[r][c].bg, 41) << r << "," << c;
      // The alarm's 0x40 is black on red, 30 on 41, for the squares; 0x47 is white on red, 37 on
      // 41, for the rest.
      ASSERT_EQ(rows[r][c].fg, square_cell ? 30 : 37) << r << "," << c;
    }
  }
  EXPECT_TRUE(shows(rows, "red line 30 of the console"));
  EXPECT_FALSE(shows(rows, "green line 30 of the console"));
}

}  // namespace
