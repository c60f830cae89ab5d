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

  const std::regex progress(R"(([0-9]+)/409600 ([0-9]+)% [0-9]+\.[0-9] Kb/sec)");
  std::vector<unsigned long> seen;  // distinct figures, in the order shown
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
      if (done == 409600) {
        EXPECT_EQ(m[2].str(), "100");
      }
    } else if (!seen.empty() && seen.back() == 409600 &&
               rows[1].find("Sleep") != std::string::npos) {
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
  const auto total = std::find(seen.begin(), seen.end(), 409600ul);
  ASSERT_NE(total, seen.end()) << "never reached the total";
  ASSERT_GE(total - seen.begin(), 2) << "the field did not move";
  for (auto it = seen.begin() + 1; it <= total; ++it) EXPECT_GT(*it, *(it - 1));
  EXPECT_TRUE(cleared_after_total);
  const std::vector<std::string> rows = lines_of(last);
  ASSERT_GE(rows.size(), 2u);
  EXPECT_FALSE(std::regex_search(rows[1], progress)) << "left on the screen: " << rows[1];
}

}  // namespace
