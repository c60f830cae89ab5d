// The progress field of a long copy on a real terminal (a private tmux
// server): during a copy to a slow destination it climbs and is cleared when
// the step ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e_support.h"
#include "support/fault_mount.h"
#include "support/read_file.h"

namespace {

using namespace e2e;
using testsupport::command_output;

// Row `row` (0-based) of the panel after each update the program wrote to
// its terminal: the program's own byte stream (tmux pipe-pane) replayed with
// the few sequences its writer uses. Every update counts, however briefly it
// stood on the screen; a busy machine cannot make the test miss one.
using Row = std::vector<std::string>;  // one UTF-8 character per column

std::string columns(const Row& row, std::size_t from) {
  std::string text;
  for (std::size_t c = from; c < row.size(); ++c) text += row[c];
  return text;
}

std::vector<Row> row_after_each_update(const std::string& stream, int row) {
  Row cells(80, " ");
  std::vector<Row> frames;
  int r = 0, c = 0, saved_r = 0, saved_c = 0;
  for (std::size_t i = 0; i < stream.size();) {
    const unsigned char b = static_cast<unsigned char>(stream[i]);
    if (b == 0x1B && i + 1 < stream.size() && stream[i + 1] != '[') {
      if (stream[i + 1] == '7') saved_r = r, saved_c = c;
      if (stream[i + 1] == '8') {
        r = saved_r, c = saved_c;
        frames.push_back(cells);
      }
      i += 2;
    } else if (b == 0x1B) {
      std::size_t j = i + 2;
      while (j < stream.size() && !(stream[j] >= 0x40 && stream[j] <= 0x7E)) ++j;
      const std::string params = stream.substr(i + 2, j - i - 2);
      if (j < stream.size() && stream[j] == 'H') {
        const std::size_t semi = params.find(';');
        r = (params.empty() ? 1 : std::atoi(params.c_str())) - 1;
        c = (semi == std::string::npos ? 1 : std::atoi(params.c_str() + semi + 1)) - 1;
      }
      i = j + 1;
    } else if (b == '\r') {
      c = 0, ++i;
    } else if (b == '\n') {
      ++r, ++i;
    } else {
      std::size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;  // one UTF-8 character
      if (r == row && c >= 0 && c < 80) cells[static_cast<std::size_t>(c)] = stream.substr(i, n);
      ++c, i += n;
    }
  }
  return frames;
}

TEST(ProgressOnTerminal, ClimbsAndIsClearedWhenTheStepEnds) {
  REQUIRE_FUSE();
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tmux";
  TempDir dir;
  // Every request waits 50 ms: 20 blocks of 20 KiB take two seconds to write.
  faultfs::FaultMount fs(dir.path(), faultfs::FaultOptions("slow").with_delay_ms(50));
  ASSERT_TRUE(fs.ok()) << fs.error();
  const std::string socket = "vprog" + std::to_string(getpid());
  const std::string tmux = "tmux -L " + socket + " -f /dev/null ";
  // The run waits for GO, so that the pipe below sees its first byte.
  const std::string run = "cd " + dir.path() + " && while [ ! -e GO ]; do sleep 0.05; done; " +
                          "env -u NO_COLOR TERM=screen " + vantor_bin() + " M1 -t " +
                          fs.mount_path() +
                          " -s 400k -b 20k..20k -n 1 >/dev/null; echo RUN-ENDED; sleep 60";
  ASSERT_EQ(std::system((tmux + "new-session -d -x 80 -y 25 '" + run + "' 2>/dev/null").c_str()),
            0);
  const std::string stream_file = dir / "stream";
  ASSERT_EQ(std::system((tmux + "pipe-pane -o 'cat >> " + stream_file + "'").c_str()), 0);
  dir.write("GO", "");

  bool ended = false;
  std::string last;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    last = command_output(tmux + "capture-pane -p 2>/dev/null");
    ended = last.find("RUN-ENDED") != std::string::npos;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (std::system((tmux + "kill-server 2>/dev/null").c_str()) != 0) {
    // a server that is already gone is as good
  }
  ASSERT_TRUE(ended) << last;

  const std::regex progress(R"(dest 1 rep 1/1 ([0-9]+)% [0-9]+\.[0-9] Kb/sec)");
  // The first long step (the write pass): the distinct percentages it
  // painted, up to the frame where its field went blank again. The panel's
  // painter thread shows the screen as it finds it, so a figure that stood
  // for less than one of its rounds (often the step's last, 100%) may never
  // reach the terminal; that the step ends at its total is the unit tests'.
  std::vector<unsigned long> seen;
  bool cleared = false;
  const std::string stream = testsupport::read_whole_file(stream_file);
  for (const Row& cells : row_after_each_update(stream, 1)) {
    const std::string row = columns(cells, 0);
    std::smatch m;
    if (std::regex_search(row, m, progress)) {
      const unsigned long done = std::stoul(m[1].str());
      if (seen.empty() || seen.back() != done) seen.push_back(done);
    } else if (!seen.empty() &&
               columns(cells, 30).find_first_not_of(' ') == std::string::npos) {
      cleared = true;
      break;
    }
  }
  ASSERT_GE(seen.size(), 3u) << "the field did not move; stream:\n" << stream;
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]);
  EXPECT_LE(seen.back(), 100u);
  EXPECT_GE(seen.back(), 50u) << "the step's figures stopped short of its second half";
  EXPECT_TRUE(cleared) << "the field was never blank again after the step";
  const std::vector<std::string> rows = lines_of(last);
  ASSERT_GE(rows.size(), 2u);
  EXPECT_FALSE(std::regex_search(rows[1], progress)) << "left on the screen: " << rows[1];
}

struct ClockCase {
  const char* times;  // the -n switch, or none
  const char* rep;    // the repetition as the field shows it
};

// A 10 s copy on an 80x25 terminal: the panel's clock moves while it runs,
// and the progress field names the destination and the repetition and, from
// two seconds on, the time left. The run is ended once both were seen.
class ClockOnTerminal : public ::testing::TestWithParam<ClockCase> {};

TEST_P(ClockOnTerminal, TicksDuringACopyBesideDestinationRepAndTimeLeft) {
  REQUIRE_FUSE();
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tmux";
  const ClockCase& c = GetParam();
  TempDir dir;
  // 200 writes of 20 KiB, each held 50 ms: the write pass takes 10 s.
  faultfs::FaultMount fs(dir.path(), faultfs::FaultOptions("slow").with_delay_ms(50));
  ASSERT_TRUE(fs.ok()) << fs.error();
  const std::string socket = "vclock" + std::to_string(getpid());
  const std::string tmux = "tmux -L " + socket + " -f /dev/null ";
  const std::string run = "cd " + dir.path() + " && env -u NO_COLOR TERM=screen " + vantor_bin() +
                          " M1 -t " + fs.mount_path() + " -s 4000k -b 20k..20k " + c.times +
                          " >/dev/null; echo RUN-ENDED; sleep 60";
  ASSERT_EQ(std::system((tmux + "new-session -d -x 80 -y 25 '" + run + "' 2>/dev/null").c_str()),
            0);

  const std::regex field(std::string(R"(dest 1 )") + c.rep +
                         R"( ([0-9]+)% [0-9]+\.[0-9] Kb/sec( [0-9:]+ left)?)");
  const std::regex clock(R"(Current  Time  -- (.{24}))");
  std::vector<std::string> ticks;  // distinct clock texts while the field showed
  bool time_left = false;
  std::string screen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((ticks.size() < 5 || !time_left) && std::chrono::steady_clock::now() < deadline) {
    screen = command_output(tmux + "capture-pane -p 2>/dev/null");
    if (screen.find("RUN-ENDED") != std::string::npos) break;
    const std::vector<std::string> rows = lines_of(screen);
    std::smatch f, t;
    if (rows.size() >= 5 && std::regex_search(rows[1], f, field) &&
        std::regex_search(rows[4], t, clock)) {
      if (ticks.empty() || ticks.back() != t[1].str()) ticks.push_back(t[1].str());
      if (f[2].matched) time_left = true;
      // Within its 80 columns: the field ends before the row does.
      EXPECT_LE(rows[1].size(), 80u) << rows[1];
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (std::system((tmux + "kill-server 2>/dev/null").c_str()) != 0) {
    // a server that is already gone is as good
  }
  EXPECT_GE(ticks.size(), 5u) << "the clock stood still during the copy\n" << screen;
  EXPECT_TRUE(time_left) << "no time left shown\n" << screen;
}

INSTANTIATE_TEST_SUITE_P(Repetitions, ClockOnTerminal,
                         ::testing::Values(ClockCase{"-n 10", "rep 1/10"}, ClockCase{"", "rep 1"}),
                         [](const auto& info) {
                           return std::string(info.param.times[0] ? "Counted" : "Endless");
                         });

}  // namespace
