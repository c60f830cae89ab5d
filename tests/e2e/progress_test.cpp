// The progress field of a long copy on a real terminal (a private tmux
// server): during a copy to a slow destination it moves, reaches the total,
// and is cleared when the step ends.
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

namespace {

using namespace e2e;
using testsupport::command_output;

TEST(ProgressOnTerminal, MovesReachesTheTotalAndIsCleared) {
  REQUIRE_FUSE();
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tmux";
  TempDir dir;
  // Every request waits 50 ms: 20 blocks of 20 KiB take two seconds to write.
  faultfs::FaultMount fs(dir.path(), faultfs::FaultOptions("slow").with_delay_ms(50));
  ASSERT_TRUE(fs.ok()) << fs.error();
  const std::string socket = "vprog" + std::to_string(getpid());
  const std::string tmux = "tmux -L " + socket + " -f /dev/null ";
  const std::string run = "cd " + dir.path() + " && env -u NO_COLOR TERM=screen " + vantor_bin() +
                          " M1 -t " + fs.mount_path() +
                          " -s 400k -b 20k..20k -n 1 >/dev/null; echo RUN-ENDED; sleep 60";
  ASSERT_EQ(std::system((tmux + "new-session -d -x 80 -y 25 '" + run + "' 2>/dev/null").c_str()),
            0);

  const std::regex progress(R"(dest 1 rep 1/1 ([0-9]+)% [0-9]+\.[0-9] Kb/sec)");
  std::vector<unsigned long> seen;  // distinct percentages, in the order shown
  bool cleared_after_total = false;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    const std::string screen = command_output(tmux + "capture-pane -p 2>/dev/null");
    ended = screen.find("RUN-ENDED") != std::string::npos;
    const std::vector<std::string> rows = lines_of(screen);
    if (rows.size() < 2) continue;
    std::smatch m;
    if (std::regex_search(rows[1], m, progress)) {
      const unsigned long done = std::stoul(m[1].str());
      if (seen.empty() || seen.back() != done) seen.push_back(done);
    } else if (!seen.empty() && seen.back() == 100 && rows[1].find("Sleep") != std::string::npos) {
      cleared_after_total = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  const std::string last = command_output(tmux + "capture-pane -p 2>/dev/null");
  if (std::system((tmux + "kill-server 2>/dev/null").c_str()) != 0) {
    // a server that is already gone is as good
  }
  ASSERT_TRUE(ended) << last;
  // The first long step (the write pass) climbs through figures to its total.
  const auto total = std::find(seen.begin(), seen.end(), 100ul);
  ASSERT_NE(total, seen.end()) << "never reached the total";
  ASSERT_GE(total - seen.begin(), 2) << "the field did not move";
  for (auto it = seen.begin() + 1; it <= total; ++it) EXPECT_GT(*it, *(it - 1));
  EXPECT_TRUE(cleared_after_total);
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
