// vantor-report's command line: usage errors and unreadable input give 2,
// a directory is searched for *.log files.
#include <gtest/gtest.h>

#include "support/reader_fixture.h"

namespace {

using namespace reader_test;

Result report_run(const std::string& dir, const std::vector<std::string>& args) {
  Child child(dir, args, "cli", report_bin());
  child.wait(30s);
  return {child.exit_code(), child.timed_out(), child.seconds(), child.out(), child.err()};
}

TEST(ReportCli, UsageAndInputErrors) {
  TempDir dir;
  fs::create_directories(dir / "D1");
  ASSERT_EQ(run(dir.path(), {"M1", "-t", dir / "D1", "-s", "1k", "-n", "1"}).code, 0);
  fs::copy_file(dir / "vantor.log", dir / "second.log");
  write_file(dir / "notes.txt", "not a log\n");
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* err;  // a piece of standard error
  } cases[] = {
      {{}, 2, "no log file or directory given"},
      {{"--bogus", "vantor.log"}, 2, "unknown option --bogus"},
      {{"--json", "-", "--html", "-", "vantor.log"}, 2, "only one output"},
      {{"--summary", "vantor.log"}, 2, "--summary needs --json"},
      {{"--machine", "X", "vantor.log", "second.log"},
       2,
       "--machine names the machine of a single log"},
      {{"--json", "out.json", "vantor.log", "missing.log"}, 2, "cannot read missing.log"},
      {{"notes.txt"}, 2, "no vantor log among the inputs"},
      {{"--html", dir / "no/such/dir/x.html", "vantor.log"}, 2, "cannot write"},
      {{"vantor.log"}, 0, ""},
  };
  for (const Case& c : cases) {
    Result r = report_run(dir.path(), c.args);
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    EXPECT_EQ(r.code, c.code) << shown << "\n" << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << shown << "\n" << r.err;
  }
  // The missing input did not stop the report of the readable one.
  EXPECT_NE(read_whole_file(dir / "out.json").find("\"vantor-report/1\""), std::string::npos);

  Result v = report_run(dir.path(), {"--version"});
  EXPECT_EQ(v.code, 0);
  EXPECT_TRUE(std::regex_match(v.out, std::regex("vantor-report [0-9]+\\.[0-9]+\\.[0-9]+.*\n")))
      << v.out;
  Result h = report_run(dir.path(), {"--help"});
  EXPECT_EQ(h.code, 0);
  EXPECT_NE(h.out.find("--summary"), std::string::npos);
}

// A directory is searched, subdirectories included, for *.log files only;
// each becomes a machine, named by its directory when the log is vantor.log.
TEST(ReportCli, DirectoryOfFetchedLogs) {
  TempDir dir;
  for (const char* host : {"h1", "h2"}) {
    const std::string home = dir / host;
    fs::create_directories(home + "/D1");
    ASSERT_EQ(run(home, {"M1", "-t", home + "/D1", "-s", "2k", "-n", "1"}).code, 0);
  }
  write_file(dir / "h1/readme.txt", "ignored\n");
  Report r = report(dir.path(), {dir.path()}, {}, true);
  EXPECT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(r.json["machines"].size(), 2u);
  EXPECT_EQ(r.json["machines"][0]["id"], "h1");
  EXPECT_EQ(r.json["machines"][1]["id"], "h2");
  EXPECT_FALSE(r.json["machines"][0]["commands"][0].contains("copies"))
      << "--summary leaves copies out";
  EXPECT_EQ(r.json["summary"]["machines"], 2);
  EXPECT_EQ(r.json["summary"]["passes"], 4);
}

}  // namespace
