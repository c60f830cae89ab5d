// vantor-report on logs that real vantor runs write here: passing runs of
// every kind, a corrupting file system, a full disk, Ctrl-C and a cut log.
// Each report's totals are held against the log's own statistics tables.
#include <gtest/gtest.h>

#include "support/fault_mount.h"
#include "support/reader_fixture.h"

namespace {

using namespace reader_test;

// One set of runs that must pass. The runs of a case write to the same vantor.log, so `commands`
// is the count over the whole set. The name also becomes part of the test's name, which GoogleTest
// limits to letters, digits and underscores.
struct PassingCase {
  const char* name;
  std::vector<std::string> runs;  // vantor arguments; D1.. become directories
  std::size_t commands;
  bool copies;  // false: -L keeps copy lines out of the log
};

// Splits a run into arguments and turns a D followed by a digit into a directory under `dir`,
// created on the way: D2 becomes dir/D2. Other words pass unchanged, so a word of that form cannot
// serve as a plain value, for instance in a comment.
std::vector<std::string> expand(const std::string& dir, const std::string& run) {
  std::vector<std::string> args;
  for (std::string w : words(run)) {
    if (w.size() >= 2 && w[0] == 'D' && std::isdigit(static_cast<unsigned char>(w[1]))) {
      fs::create_directories(dir + "/" + w);
      w = dir + "/" + w;
    }
    args.push_back(w);
  }
  return args;
}

// GoogleTest finds this by argument-dependent lookup and prints the name in its messages instead
// of the struct's raw bytes.
void PrintTo(const PassingCase& c, std::ostream* os) { *os << c.name; }

class Passing : public ::testing::TestWithParam<PassingCase> {};

TEST_P(Passing, TotalsEqualTheLogsTablesAndEveryCopyIsARow) {
  const PassingCase& c = GetParam();
  TempDir dir;
  std::string twelve;
  // Gives D1 to D12 with single spaces between them and none in front. It replaces the word TWELVE
  // before expand splits the run, so the twelve directories are created there.
  for (int i = 1; i <= 12; ++i) twelve += (i > 1 ? " " : "") + std::string("D") + std::to_string(i);
  // An options file: comment lines, a continued line, a -L command.
  write_file(dir / "cmds.txt", "# nightly set\n-t " + dir.path() +
                                   "/D1 -s 8k -n 2 -C first\n"
                                   "-t " +
                                   dir.path() + "/D1 " + dir.path() +
                                   "/D2 -r 1k..9k +\n-n 2 -b 100..900\n"
                                   "-t " +
                                   dir.path() + "/D2 -s 4k -n 3 -L\n");
  // The options file holds full paths and its text does not go through expand, so these two
  // directories have to be made by hand before the run.
  fs::create_directories(dir / "D1");
  fs::create_directories(dir / "D2");
  // Taken by value, because TWELVE is replaced in place and the parameter is const.
  for (std::string args : c.runs) {
    if (args.find("TWELVE") != std::string::npos) args.replace(args.find("TWELVE"), 6, twelve);
    Result r = run(dir.path(), expand(dir.path(), args), 60s);
    ASSERT_EQ(r.code, 0) << args << "\n" << r.out;
  }
  const std::string log = read_whole_file(dir / "vantor.log");
  // Passing runs write no failure record, so without --machine the ID would be the name of the
  // temporary directory that holds vantor.log.
  Report rep = report(dir.path(), {dir / "vantor.log"}, {"--machine", "M1"});
  ASSERT_EQ(rep.code, 0) << rep.err;
  EXPECT_EQ(rep.err, "") << "no warnings on a log vantor wrote";
  ASSERT_FALSE(rep.json.is_discarded());
  EXPECT_EQ(rep.json["schema"], "vantor-report/1");
  EXPECT_EQ(rep.json["summary"]["verdict"], "PASS");
  const Json& m = rep.json["machines"][0];
  EXPECT_EQ(m["id"], "M1");
  EXPECT_EQ(m["verdict"], "PASS");
  EXPECT_EQ(m["finished"], true);
  ASSERT_EQ(m["commands"].size(), c.commands);
  for (const Json& cmd : m["commands"]) {
    EXPECT_EQ(cmd["ended"], "end");
    EXPECT_FALSE(cmd["start"].is_null());
    std::size_t passes = 0;
    for (const Json& copy : cmd["copies"]) {
      EXPECT_EQ(copy["verdict"], "PASS");
      EXPECT_FALSE(copy["time"].is_null());
      passes += copy["verdict"] == "PASS";
    }
    // Both conditions are needed: c.copies speaks for the whole case, but the options file mixes
    // two commands that log their copies with a third that has -L. A command with no_pass_log has
    // passes and no pass lines to count them by.
    if (c.copies && !cmd["settings"].contains("no_pass_log")) {
      EXPECT_EQ(passes, cmd["passes"].get<std::size_t>());
    }
  }
  expect_totals_match(m, log);
  expect_one_row_per_copy_line(rep, log);
  EXPECT_EQ(rep.json["summary"]["passes"], m["passes"]);
  // With pass lines kept out of the log and nothing failed, no copy is left to make a CSV row.
  if (!c.copies) {
    EXPECT_EQ(rep.csv.size(), 0u);
  }
}

// continue_stop expects two commands because it is two runs. options_file is a single run that
// gives three: the comment line makes none, and the line ending in + is joined with the next.
INSTANTIATE_TEST_SUITE_P(
    Runs, Passing,
    ::testing::Values(
        PassingCase{"plain", {"M1 -t D1 D2 -s 32k -b 512..8k -n 3 -C plain run"}, 1, true},
        PassingCase{"continue_stop",
                    {"M1 -t D1 -r 1k..20k -n 2 -N 2 -c -S", "M1 -t D1 D2 -s 2k -n 1"},
                    2,
                    true},
        PassingCase{"no_pass_log", {"M1 -t D1 D2 -s 16k -n 3 -L"}, 1, false},
        PassingCase{"twelve", {"M1 -t TWELVE -s 4k -n 2"}, 1, true},
        PassingCase{"options_file", {"M1 -o cmds.txt"}, 3, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A flipped byte at the destination: every write pass there fails its
// compare; the report names each failure with its time and error.
TEST(Faults, CorruptedDestinationGivesCompareFailures) {
  REQUIRE_FUSE();
  TempDir dir;
  faultfs::FaultMount mount(dir.path(), flipping("M7"));
  ASSERT_TRUE(mount.ok()) << mount.error();
  Result r = run_flipped(dir, mount, "M7", "3");
  ASSERT_EQ(r.code, 1) << "a run with failed compares exits 1, -c or not\n" << r.out;
  // A second command in the same log, without -c, so that the log holds one command that went on
  // after a failure and one that ended at its first.
  r = run(dir.path(), {"M7", "-t", mount.mount_path(), "-s", "8k", "-n", "3", "-v"}, 60s);
  ASSERT_EQ(r.code, 1) << "without -c the first failure ends the command\n" << r.out;
  const std::string log = read_whole_file(dir / "vantor.log");

  Report rep = report(dir.path(), {dir / "vantor.log"});
  EXPECT_EQ(rep.code, 1) << rep.err;
  EXPECT_EQ(rep.err, "");
  const Json& m = rep.json["machines"][0];
  EXPECT_EQ(m["id"], "M7");
  // No --machine was given here; the ID comes from the records that the failed compares left in
  // the log.
  EXPECT_EQ(m["id_source"], "failure record");
  EXPECT_EQ(m["verdict"], "FAIL");
  // Three from the first command and one from the second. A copy that arrived with changed data is
  // a failed compare, not a copy error, so the other count stays 0.
  EXPECT_EQ(m["failures"], 4);
  EXPECT_EQ(m["copy_errors"], 0);
  expect_totals_match(m, log);
  expect_one_row_per_copy_line(rep, log);
  std::size_t failed_copies = 0;
  for (const Json& cmd : m["commands"]) {
    for (const Json& f : cmd["failures"]) {
      EXPECT_EQ(f["kind"], "compare");
      EXPECT_EQ(f["destination"], mount.mount_path());
      EXPECT_EQ(f["machine"], "M7");
      EXPECT_FALSE(f["time"].is_null());
      EXPECT_NE(f["error"].get<std::string>().find("source and dest files are different"),
                std::string::npos);
      // The error text names the file, which is the mount path plus the machine name; the
      // destination field holds the mount path alone.
      EXPECT_NE(f["error"].get<std::string>().find(mount.mount_path() + "/M7"), std::string::npos);
    }
    for (const Json& copy : cmd["copies"]) {
      // The failed copies are all expected in direction out: the verdict of the compare is put on
      // the copy to the destination.
      if (copy["verdict"] != "FAIL") continue;
      ++failed_copies;
      EXPECT_EQ(copy["destination"], mount.mount_path());
      EXPECT_EQ(copy["direction"], "out");
      EXPECT_FALSE(copy["time"].is_null()) << "the time of its failure report";
    }
  }
  // Keeps the loop above from passing without having checked a failed copy, and ties the copies to
  // the four failures.
  EXPECT_EQ(failed_copies, 4u);
  EXPECT_EQ(m["commands"][0]["failures"].size(), 3u);
  EXPECT_EQ(m["commands"][1]["failures"].size(), 1u);
}

// Markup in a comment and in destination names (a passing one and a failing
// one, so the failure table shows them too) reaches the page as text only.
TEST(Faults, MarkupInACommentAndInDestinationsIsEscapedOnThePage) {
  REQUIRE_FUSE();
  TempDir dir;
  faultfs::FaultMount bad(dir.path(),
                          faultfs::FaultOptions("flip").with_name("M5").with_after_delete(),
                          "<zz>x=\"1\"<zz>");
  ASSERT_TRUE(bad.ok()) << bad.error();
  // This name has angle brackets and single quotes, the mount's has angle brackets and double
  // quotes. Together they cover the characters that could open a tag or end an attribute value.
  const std::string good = dir / "d<yy>'y'<yy>";
  fs::create_directories(good);
  const std::string comment = "<script>alert(1)</script>";
  Result r = run(
      dir.path(),
      {"M5", "-t", good + " " + bad.mount_path(), "-s", "8k", "-n", "1", "-c", "-v", "-C", comment},
      60s);
  ASSERT_EQ(r.code, 1) << r.out;
  Report rep = report(dir.path(), {dir / "vantor.log"}, {"--html", dir / "page.html"});
  ASSERT_EQ(rep.code, 1) << rep.err;
  ASSERT_EQ(rep.json["machines"][0]["commands"][0]["failures"].size(), 1u);
  const std::string page = read_whole_file(dir / "page.html");
  // These strings do not occur in the page's own markup, so a single hit means that the comment or
  // a name was written unescaped.
  for (const std::string& raw : {comment, std::string("<yy>"), std::string("<zz>"),
                                 std::string("x=\"1\""), std::string("'y'")})
    EXPECT_EQ(page.find(raw), std::string::npos) << raw;
  EXPECT_EQ(count_substrings(page, "<script"), 1) << "the page's own script only";
  // The escaped forms must be there, at least twice each. Without these checks a page that left
  // the comment and the names out would pass the loop above.
  EXPECT_GE(count_substrings(page, "&lt;script&gt;alert(1)&lt;/script&gt;"), 2);
  EXPECT_GE(count_substrings(page, "d&lt;yy&gt;&#39;y&#39;&lt;yy&gt;"), 2);
  EXPECT_GE(count_substrings(page, "mnt&lt;zz&gt;x=&quot;1&quot;&lt;zz&gt;"), 2);
}

// A full disk fails copies, not compares: the table counts no failure, the
// report counts copy errors, in the copy-line form and in the -L form.
TEST(Faults, FullDiskGivesCopyErrors) {
  if (!faultfs::TmpfsMount::available()) GTEST_SKIP() << "needs root to mount a tmpfs";
  TempDir dir;
  // "good" and "gone" look alike in a copy line's 15 columns.
  faultfs::TmpfsMount full(dir.path(), 48 * 1024, false, "gone");
  // The tmpfs holds 48 KiB and the test file has 64 KiB, so no copy to it can fit, in either
  // command.
  ASSERT_TRUE(full.ok()) << full.error();
  fs::create_directories(dir / "good");
  // The order matters: further down, destinations[0] is taken as the good one and destinations[1]
  // as the full one.
  const std::string dests = (dir / "good") + " " + full.path();
  // Copy errors make the exit code 1, -c or not.
  ASSERT_EQ(run(dir.path(), {"M9", "-t", dests, "-s", "64k", "-n", "2", "-c", "-v"}, 60s).code, 1);
  ASSERT_EQ(
      run(dir.path(), {"M9", "-t", dests, "-s", "64k", "-n", "2", "-c", "-L", "-v"}, 60s).code, 1);
  const std::string log = read_whole_file(dir / "vantor.log");
  // Two commands of two passes each give four write errors. They are counted in the raw log first,
  // so that an unexpected run is not taken for an error of the report.
  const int write_errors =
      count_substrings(log, "ERROR: destination file write error - " + full.path() + "/M9");
  ASSERT_EQ(write_errors, 4) << log;

  Report rep = report(dir.path(), {dir / "vantor.log"});
  EXPECT_EQ(rep.code, 1) << rep.err;
  EXPECT_EQ(rep.err, "");
  const Json& m = rep.json["machines"][0];
  EXPECT_EQ(m["failures"], 0);
  EXPECT_EQ(m["copy_errors"], 4);
  expect_totals_match(m, log);
  expect_one_row_per_copy_line(rep, log);
  for (const Json& cmd : m["commands"]) {
    // The list holds copy errors too, told apart by their kind, while the machine's failures total
    // counts compares only. So each command lists two entries although that total is 0.
    ASSERT_EQ(cmd["failures"].size(), 2u);
    for (const Json& f : cmd["failures"]) {
      EXPECT_EQ(f["kind"], "copy");
      EXPECT_EQ(f["destination"], full.path());
      EXPECT_NE(f["error"].get<std::string>().find("destination file write error"),
                std::string::npos);
    }
    EXPECT_EQ(cmd["destinations"][1]["copy_errors"], 2);
    EXPECT_EQ(cmd["destinations"][0]["copy_errors"], 0);
  }
  std::size_t error_copies = 0;
  // Looks only at the command without -L, whose failed copies have copy lines of their own.
  for (const Json& copy : m["commands"][0]["copies"]) {
    if (copy["verdict"] != "ERROR") continue;
    ++error_copies;
    EXPECT_TRUE(copy["bytes"].is_null()) << "a failed copy reports no byte count";
  }
  EXPECT_EQ(error_copies, 2u);
  EXPECT_EQ(rep.json["summary"]["copy_errors"], 4);
}

// Ctrl-C during a slow copy: the copy is logged without a verdict, the
// command ends by the break, the machine has not finished.
TEST(Breaks, CtrlCEndsTheCommandUnfinished) {
  REQUIRE_FUSE();
  TempDir dir;
  faultfs::FaultMount mount(dir.path(),
                            faultfs::FaultOptions("slow").with_name("M5").with_delay_ms(40));
  ASSERT_TRUE(mount.ok()) << mount.error();
  // Runs vantor in the background, so that the test can send a signal while a copy is under way.
  Child child(dir.path(), {"M5", "-t", mount.mount_path(), "-s", "200k", "-b", "20k..20k", "-v"});
  // Wait for the first passed copy, then interrupt the next one.
  ASSERT_TRUE(child.wait_for_output("PASS", 30s)) << child.out();
  // The pause lets the next copy start, and the mount's delay keeps that copy from being over
  // before the signal arrives.
  std::this_thread::sleep_for(100ms);
  child.signal(SIGINT);
  ASSERT_TRUE(child.wait(60s));
  ASSERT_EQ(child.exit_code(), 0) << child.out();
  const std::string log = read_whole_file(dir / "vantor.log");
  // The break line is the very last text of the log, with no line end after it, so the reader
  // meets it as an unterminated line that is nevertheless whole.
  ASSERT_TRUE(log.ends_with("Vantor abort by CNTL-C, END of Vantor"));

  Report rep = report(dir.path(), {dir / "vantor.log"});
  // A stopped run exits 0 like a pass; the verdict and the finished flag tell the two apart.
  EXPECT_EQ(rep.code, 0) << rep.err;
  EXPECT_EQ(rep.err, "");
  const Json& m = rep.json["machines"][0];
  EXPECT_EQ(m["finished"], false);
  EXPECT_EQ(m["verdict"], "STOPPED") << "a soak ended by Ctrl-C is a pass of what ran";
  EXPECT_EQ(rep.json["summary"]["verdict"], "STOPPED");
  EXPECT_EQ(rep.json["summary"]["all_finished"], false);
  const Json& cmd = m["commands"][0];
  EXPECT_EQ(cmd["ended"], "break");
  expect_totals_match(m, log);
  expect_one_row_per_copy_line(rep, log);
  const Json& last = cmd["copies"].back();
  EXPECT_EQ(last["verdict"], "UNCHECKED") << last.dump();
  // 200k is 200 * 1024 = 204800 bytes: the line gives the full size, and only the compare is
  // missing.
  EXPECT_EQ(last["bytes"], 204800);
}

// A log cut in the middle of a copy line (a crash, a power loss): a warning
// with the file and line, the complete lines counted, nothing made up.
TEST(CutLogs, CutInTheMiddleOfALine) {
  TempDir dir;
  fs::create_directories(dir / "D1");
  // Two equal runs go into one log; the first is to stay whole and the second is cut. With four
  // passes each logs eight copy lines, four out and four back.
  ASSERT_EQ(run(dir.path(), {"M3", "-t", dir / "D1", "-s", "8k", "-n", "4", "-v"}).code, 0);
  ASSERT_EQ(run(dir.path(), {"M3", "-t", dir / "D1", "-s", "8k", "-n", "4", "-v"}).code, 0);
  const std::string whole = read_whole_file(dir / "vantor.log");
  // Cut the second command's fifth copy line after its byte count.
  std::size_t second = whole.find("INPUT OPTIONS", whole.find("END of Vantor"));
  std::vector<std::string> lines = lines_of(whole);
  // `offset` is the byte position where line i begins; the 1 added for each line is its newline.
  std::size_t offset = 0, cut_line = 0, copies_seen = 0;
  bool in_second = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (offset >= second) in_second = true;
    // The count rises only for copy lines of the second command, as && stops before it otherwise.
    // At the fifth the loop breaks before that line is added to `offset`, which therefore still
    // points at its start.
    if (in_second && (lines[i].starts_with("> ") || lines[i].starts_with("< ")) &&
        ++copies_seen == 5) {
      // One-based like the line number in the warning, which leaves 0 to mean that no such line
      // was found.
      cut_line = i + 1;
      break;
    }
    offset += lines[i].size() + 1;
  }
  ASSERT_GT(cut_line, 0u);
  // Keeps the line up to and including " bytes ", which is seven characters, so the byte count is
  // whole while buffer size, rate and time are gone.
  const std::string cut = whole.substr(0, offset + lines[cut_line - 1].find(" bytes ") + 7);
  write_file(dir / "cut.log", cut);

  Report rep = report(dir.path(), {dir / "cut.log"});
  // 3 stands for incomplete: nothing failed, but the log has no ending.
  EXPECT_EQ(rep.code, 3) << rep.err;
  EXPECT_NE(rep.err.find(dir / "cut.log" + ":" + std::to_string(cut_line) + ": line cut short"),
            std::string::npos)
      << rep.err;
  const Json& m = rep.json["machines"][0];
  EXPECT_EQ(m["finished"], false);
  EXPECT_EQ(m["verdict"], "INCOMPLETE");
  ASSERT_EQ(m["commands"].size(), 2u);
  EXPECT_EQ(m["commands"][0]["verdict"], "PASS");
  EXPECT_EQ(m["commands"][1]["verdict"], "INCOMPLETE");
  EXPECT_EQ(m["commands"][0]["ended"], "end");
  const Json& cmd = m["commands"][1];
  EXPECT_EQ(cmd["ended"], "truncated");
  // The cut command has no statistics table, so its totals are added up from the copy lines.
  EXPECT_EQ(cmd["destinations"][0]["totals"], "copies");
  EXPECT_TRUE(cmd["destinations"][0]["avg_rate"].is_null()) << "no table, no average";
  EXPECT_EQ(cmd["passes"], 4) << "the four whole copy lines";
  EXPECT_EQ(cmd["copies"].size(), 5u);
  // The cut line still makes a row. Its size of 8k, 8192 bytes, could be read; the fields behind
  // it are null and the copy has no verdict.
  const Json& last = cmd["copies"].back();
  EXPECT_EQ(last["verdict"], "UNCHECKED");
  EXPECT_EQ(last["bytes"], 8192);
  EXPECT_TRUE(last["buffer"].is_null());
  EXPECT_TRUE(last["time"].is_null());
  EXPECT_EQ(rep.csv.size(), 8u + 5u) << "the first command's eight and the cut one's five";
  // The first command's totals still equal its table.
  std::vector<std::vector<TableRow>> tables = last_tables(whole);
  // The tables come from the uncut log, whose first command is the same in both files;
  // tables[0][0] is the row of its only destination.
  EXPECT_EQ(m["commands"][0]["destinations"][0]["passes"].get<std::uint64_t>(),
            tables[0][0].passes);
}

}  // namespace
