// Verdicts and exit codes of vantor-report on logs that real vantor runs
// leave: killed, aborted on a full log disk, stopped by Ctrl-C, failed; and
// the JUnit file of such runs read by a CI consumer and held to the schema.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include "support/fault_mount.h"
#include "support/reader_fixture.h"

namespace {

using namespace reader_test;

// Waits until `path` holds `piece` (the run got that far), for at most `limit`.
bool wait_for_file(const std::string& path, const std::string& piece,
                   std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (read_whole_file(path).find(piece) != std::string::npos) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// A soak: no -n, so only a signal ends it.
std::vector<std::string> soak(const TempDir& dir, const std::string& machine) {
  fs::create_directories(dir / "D1");
  return {machine, "-t", dir / "D1", "-s", "64k", "-v"};
}

// A read-back line starts once the write before it has passed its compare.
::testing::AssertionResult stop_after_first_read_back(const TempDir& dir, Child& child, int sig) {
  if (!wait_for_file(dir / "vantor.log", "\n< ", 30s))
    return ::testing::AssertionFailure() << "no read-back line: " << child.out();
  child.signal(sig);
  if (!child.wait(30s)) return ::testing::AssertionFailure() << "still running after the signal";
  return ::testing::AssertionSuccess();
}

// The verdict as the page's banner, the machine and the summary give it.
void expect_verdict(const TempDir& dir, const Report& rep, const std::string& verdict,
                    const std::string& detail) {
  const std::string page = read_whole_file(dir / "page.html");
  EXPECT_NE(page.find("id=\"verdict\">" + verdict + "<"), std::string::npos);
  EXPECT_NE(page.find(detail), std::string::npos);
  EXPECT_EQ(rep.json["machines"][0]["verdict"], verdict);
  EXPECT_EQ(rep.json["summary"]["verdict"], verdict);
}

TEST(Verdicts, KilledRunIsIncomplete) {
  TempDir dir;
  Child child(dir.path(), soak(dir, "K1"));
  ASSERT_TRUE(stop_after_first_read_back(dir, child, SIGKILL));
  Report rep = report(dir.path(), {dir / "vantor.log"}, {"--html", dir / "page.html"});
  EXPECT_EQ(rep.code, 3) << rep.err;
  expect_verdict(dir, rep, "INCOMPLETE", "INCOMPLETE: 1 of 1 machines did not finish");
  const Json& m = rep.json["machines"][0];
  EXPECT_EQ(m["ended"], "truncated");
  EXPECT_EQ(m["commands"][0]["verdict"], "INCOMPLETE");
  EXPECT_GT(m["passes"].get<int>(), 0) << "the copies before the kill still count";
}

// A soak ended the documented way (Ctrl-C, or SIGTERM/SIGHUP, which end a
// run the same way) is a pass of what ran, shown as STOPPED.
TEST(Verdicts, SoakEndedBySignalIsStopped) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir;
    Child child(dir.path(), soak(dir, "S1"));
    ASSERT_TRUE(stop_after_first_read_back(dir, child, sig));
    ASSERT_EQ(child.exit_code(), 0) << child.out();
    Report rep = report(dir.path(), {dir / "vantor.log"}, {"--html", dir / "page.html"});
    EXPECT_EQ(rep.code, 0) << rep.err;
    expect_verdict(dir, rep, "STOPPED", "STOPPED: 1 of 1 machines ended by Ctrl-C");
    EXPECT_EQ(rep.json["machines"][0]["ended"], "break");
  }
}

TEST(Verdicts, KilledBeforeTheFirstCompareIsIncomplete) {
  TempDir dir;
  fs::create_directories(dir / "D1");
  Child child(dir.path(), {"K2", "-t", dir / "D1", "-s", "64k", "-v"});
  ASSERT_TRUE(wait_for_file(dir / "vantor.log", "checking all the destinations", 30s));
  child.signal(SIGKILL);
  ASSERT_TRUE(child.wait(30s));
  // Keep only what came before the first copy line, as a kill at that moment leaves it.
  std::string log = read_whole_file(dir / "vantor.log");
  std::size_t copy = log.find("\n> ");
  if (copy != std::string::npos) log.resize(copy + 1);
  write_file(dir / "early.log", log);
  Report rep = report(dir.path(), {dir / "early.log"});
  EXPECT_EQ(rep.code, 3) << rep.err;
  EXPECT_EQ(rep.json["machines"][0]["verdict"], "INCOMPLETE");
  EXPECT_EQ(rep.json["machines"][0]["passes"], 0);
}

TEST(Verdicts, FullLogDiskIsIncomplete) {
  if (!faultfs::TmpfsMount::available()) GTEST_SKIP() << "needs root to mount a tmpfs";
  TempDir dir;
  faultfs::TmpfsMount disk(dir.path(), 16 * 1024, false, "logdisk");
  ASSERT_TRUE(disk.ok()) << disk.error();
  fs::create_directories(dir / "D1");
  // The test file and the destination elsewhere: only the log fills the disk.
  write_file(dir / "F1.dat", std::string(4096, 'x'));
  Result r = run(disk.path(), {"F1", "-t", dir / "D1", "-f", dir / "F1.dat", "-v"}, 120s);
  ASSERT_EQ(r.code, 1) << r.out;
  ASSERT_NE(r.out.find("Program Abort!"), std::string::npos) << r.out;
  fs::copy_file(disk.path() + "/vantor.log", dir / "full.log");
  Report rep = report(dir.path(), {dir / "full.log"});
  EXPECT_EQ(rep.code, 3) << rep.err;
  EXPECT_EQ(rep.json["machines"][0]["verdict"], "INCOMPLETE");
  EXPECT_EQ(rep.json["machines"][0]["failures"], 0);
}

// Runs the JUnit checker (junitparser and the schema); its counts as JSON.
Json check_junit(const std::string& dir, const std::string& file) {
  std::string out;
  int code = shell(dir,
                   std::string("/usr/bin/python3 ") + VANTOR_SOURCE_DIR +
                       "/tests/junit/check_junit.py " + file + " 2>&1",
                   60s, &out);
  EXPECT_EQ(code, 0) << out;
  return Json::parse(out, nullptr, false);
}

// One failed compare in a -c run among passes: FAIL, exit 1, and the JUnit
// file names that one testcase with a <failure> and passes both checks.
TEST(Verdicts, ContinueRunWithOneFailureFails) {
  REQUIRE_FUSE();
  if (!have_program("/usr/bin/python3") ||
      shell("/", "/usr/bin/python3 -c 'import junitparser, lxml'") != 0)
    GTEST_SKIP() << "needs python3-junitparser and python3-lxml";
  TempDir dir;
  faultfs::FaultMount mount(dir.path(), flipping("J1"));
  ASSERT_TRUE(mount.ok()) << mount.error();
  Result r = run_flipped(dir, mount, "J1", "1");
  ASSERT_EQ(r.code, 1) << r.out;
  fs::create_directories(dir / "J2");
  ASSERT_EQ(run(dir / "J2", {"J2", "-t", dir / "good", "-s", "8k", "-n", "2", "-v"}, 60s).code, 0);

  Report rep = report(dir.path(), {dir / "vantor.log", dir / "J2/vantor.log"},
                      {"--junit", dir / "junit.xml"});
  EXPECT_EQ(rep.code, 1) << rep.err;
  EXPECT_EQ(rep.json["machines"][0]["verdict"], "FAIL");
  EXPECT_EQ(rep.json["machines"][0]["failures"], 1);
  EXPECT_EQ(rep.json["machines"][1]["verdict"], "PASS");
  EXPECT_EQ(rep.json["summary"]["verdict"], "FAIL");

  Json j = check_junit(dir.path(), dir / "junit.xml");
  ASSERT_FALSE(j.is_discarded());
  ASSERT_EQ(j["suites"].size(), 2u);
  const Json& bad = j["suites"][0];
  EXPECT_EQ(bad["name"], "J1");
  EXPECT_EQ(bad["tests"], 2) << "one testcase per destination of the one command";
  EXPECT_EQ(bad["failures"], 1);
  EXPECT_FALSE(bad["timestamp"].is_null());
  // The failure's message gives the offsets when the log has the difference details.
  const bool details =
      read_whole_file(dir / "vantor.log").find("first difference") != std::string::npos;
  EXPECT_TRUE(details) << "vantor logs where the copy differs";
  for (const Json& c : bad["cases"]) {
    bool failure = false;
    for (const Json& res : c["results"]) {
      if (res["tag"] != "failure") continue;
      failure = true;
      if (details) {
        EXPECT_EQ(res["message"].get<std::string>().rfind(
                      "the copy differs: first difference at byte ", 0),
                  0u)
            << res.dump();
      }
    }
    EXPECT_EQ(failure, c["name"] == mount.mount_path()) << c.dump();
    EXPECT_GT(c["time"].get<double>(), 0.0) << "the time the log gives the copies";
  }
  const Json& good = j["suites"][1];
  EXPECT_EQ(good["name"], "J2");
  EXPECT_EQ(good["failures"], 0);
  EXPECT_EQ(good["errors"], 0);
  EXPECT_EQ(good["tests"], 1);
}

}  // namespace
