// A real SIGINT during a slow copy: the copy finishes, the run ends with the
// statistics and the Ctrl-C note, exit code 0.
#include <gtest/gtest.h>

#include "support/e2e_support.h"
#include "support/fault_mount.h"

namespace {

using namespace e2e;

TEST(CtrlC, SlowCopyFinishesThenTheRunEnds) {
  if (!faultfs::FaultMount::available()) GTEST_SKIP() << "needs root, /dev/fuse and vantor_faultfs";
  TempDir dir;
  faultfs::FaultMount fs(dir.path(),
                         faultfs::FaultOptions("slow").with_name("M1").with_delay_ms(50));
  ASSERT_TRUE(fs.ok()) << fs.error();
  const std::string mnt = fs.mount_path();
  // 20 writes of 20k, each slowed by 50 ms: the copy takes about a second.
  Child child(dir.path(), {"M1", "-t", mnt, "-s", "400k", "-b", "20k..20k", "-n", "5", "-v"});
  ASSERT_TRUE(child.wait_for_output("\n> ", 20s)) << child.out();
  std::this_thread::sleep_for(200ms);
  child.signal(SIGINT);
  ASSERT_TRUE(child.wait(30s)) << "no end within 30 s after SIGINT\n" << child.out();
  EXPECT_EQ(child.exit_code(), 0) << child.out();

  const std::string out = child.out();
  EXPECT_NE(out.find("  Vantor will abort after the current  "), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("END of Vantor")) << out;

  const std::string log = read_file(dir / "vantor.log");
  EXPECT_TRUE(log.ends_with("Vantor abort by CNTL-C, END of Vantor")) << log;
  std::size_t table = log.rfind("<<<<<  VANTOR DESTINATION STATISTIC  >>>>>");
  ASSERT_NE(table, std::string::npos);
  EXPECT_EQ(
      count_matches(log.substr(table), std::regex(".{20} 409600 .* Kb/sec      0        0\r")), 1)
      << log;
  // The interrupted copy ran to its end, then nothing more: no compare, no time stamp.
  std::regex interrupted("\r\n> " + field15(mnt) +
                         "   409600 bytes BufSize20480 "
                         "( *[0-9]+\\.[0-9] Kb/sec | {14})\r\n\r\n");
  EXPECT_TRUE(std::regex_search(log, interrupted)) << log;
  EXPECT_EQ(read_file(fs.backing_path() + "/M1").size(), 409600u);
  EXPECT_EQ(out.find("Compare.."), std::string::npos) << out;
}

// Ctrl-C while the compare reads the destination: the compare ends, its pass
// is stamped in the log and counted in the statistics table, then the run ends.
// The fault file system holds that read until the signal has been sent.
TEST(CtrlC, DuringTheCompareThePassIsCounted) {
  REQUIRE_FUSE();
  TempDir dir;
  const std::string go = dir / "go";
  faultfs::FaultMount fs(dir.path(),
                         faultfs::FaultOptions("pass").with_name("M1").with_read_hold(go));
  ASSERT_TRUE(fs.ok()) << fs.error();
  const std::string mnt = fs.mount_path();
  fs::create_directory(dir / "work");
  Child child(dir / "work", {"M1", "-t", mnt, "-s", "64k", "-n", "3", "-v"});
  ASSERT_TRUE(child.wait_for_output("Compare..", 20s)) << child.out();
  const auto limit = std::chrono::steady_clock::now() + 20s;
  while (!exists(go + ".held") && !child.finished() && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(exists(go + ".held")) << "the compare never read the destination\n" << child.out();
  EXPECT_EQ(count_substrings(child.out(), "PASS"), 0) << child.out();
  child.signal(SIGINT);
  write_file(go, "");
  ASSERT_TRUE(child.wait(30s)) << child.out();
  EXPECT_EQ(child.exit_code(), 0) << child.out();

  const std::string log = read_file(dir / "work/vantor.log");
  EXPECT_TRUE(log.ends_with("Vantor abort by CNTL-C, END of Vantor")) << log;
  const int stamped = count_matches(log, log_copy_line());
  EXPECT_EQ(stamped, 1) << log;
  const std::size_t table = log.rfind("<<<<<  VANTOR DESTINATION STATISTIC  >>>>>");
  ASSERT_NE(table, std::string::npos) << log;
  const std::regex row(padded(mnt, 20) + " +65536 +[0-9.]+ +Kb/sec +([0-9]+) +([0-9]+)\r");
  std::smatch m;
  const std::string rest = log.substr(table);
  ASSERT_TRUE(std::regex_search(rest, m, row)) << rest;
  EXPECT_EQ(std::stoi(m[1]), stamped) << "#pass against the PASS stamps\n" << rest;
  EXPECT_EQ(m[2], "0") << rest;
}

}  // namespace
