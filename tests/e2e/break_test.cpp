// A real SIGINT during a slow copy: the copy finishes, the run ends with the
// statistics and the Ctrl-C note, exit code 0.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <thread>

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
  EXPECT_TRUE(out.ends_with("END of Vantor\n")) << out;

  const std::string log = read_whole_file(dir / "vantor.log");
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
  EXPECT_EQ(read_whole_file(fs.backing_path() + "/M1").size(), 409600u);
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

  const std::string log = read_whole_file(dir / "work/vantor.log");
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

struct PipeCase {
  const char* locale;
  const char* filter;  // what the console output is piped through
  const char* notice;  // the notice's first text line as it must arrive
};

// `vantor ... -v </dev/null | FILTER` stopped by SIGINT mid-run: in a UTF-8
// locale the code page 437 frame of the notice reaches the pipe as UTF-8
// (iconv takes it), in the C locale as the bytes they are; the output ends
// with a line feed either way.
class CtrlCPipe : public ::testing::TestWithParam<PipeCase> {};

TEST_P(CtrlCPipe, NoticeInTheLocalesEncoding) {
  const PipeCase& c = GetParam();
  TempDir dir;
  ASSERT_EQ(shell(dir.path(), "mkdir dest"), 0);
  const std::string line =
      "(LC_ALL=" + std::string(c.locale) + " exec " + vantor_bin() +
      " M1 -t $PWD/dest -s 4m -b 20k..20k -n 30000 -v </dev/null & echo $! >pid;"
      " wait) | " +
      c.filter + " >out";
  Child pipeline(dir.path(), {"-c", line}, "sh", "/bin/sh");
  // The log is written unbuffered: a copy line there means the run is under way.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (read_whole_file(dir / "vantor.log").find(" Kb/sec ") == std::string::npos) {
    ASSERT_FALSE(pipeline.finished()) << read_whole_file(dir / "out");
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no copy line in the log";
    std::this_thread::sleep_for(10ms);
  }
  const pid_t pid = std::stoi(read_whole_file(dir / "pid"));
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  ASSERT_TRUE(pipeline.wait(30s));
  EXPECT_EQ(pipeline.exit_code(), 0) << c.filter << " failed: " << pipeline.err();
  const std::string out = read_whole_file(dir / "out");
  EXPECT_NE(out.find(c.notice), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("END of Vantor\n")) << out;
  // The log keeps the program's own bytes whatever the locale.
  EXPECT_TRUE(
      read_whole_file(dir / "vantor.log").ends_with("Vantor abort by CNTL-C, END of Vantor"));
}

INSTANTIATE_TEST_SUITE_P(
    Locales, CtrlCPipe,
    ::testing::Values(PipeCase{"C.UTF-8", "iconv -f UTF-8 -t UTF-8",
                               "\xE2\x96\x90  Vantor will abort after the current  \xE2\x96\x8C\n"},
                      PipeCase{"C", "cat", "\xDE  Vantor will abort after the current  \xDD\n"}),
    [](const auto& info) { return std::string(info.param.filter).substr(0, 4); });

}  // namespace
