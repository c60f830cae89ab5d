// Verdicts read from log text that real runs give only by chance (an abort
// line, a failure record with no error, new ERROR lines), error kinds and
// reasons, and the bounds on destinations and commands kept per log.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "reader/error_kind.h"
#include "reader/html_report.h"
#include "reader/json_report.h"
#include "reader/junit_report.h"
#include "reader/read_log.h"
#include "reader/verdict.h"
#include "support/read_file.h"

namespace reader {
namespace {

const std::string STARS(78, '*');

// The start of a run's log: banner, options line and a destination check that ended in OK. It
// stops before the first copy line, so a test adds copies, a table and an ending by plain
// concatenation.
std::string header() {
  return STARS + "\r\n*   Vantor logfile\r\n" + STARS + "\r\nINPUT OPTIONS -t /a\r\n" +
         "     DESTINATIONS /a\r\n\r\nVantor is now checking all the destinations.....\r\n" +
         "destination      - /a.....OK! \r\n\r\n";
}

// Builds one copy line in fixed columns; only the direction, the destination and the tail vary.
// The tail decides the verdict: a time for a pass, '*' for a failed compare, or an ERROR text.
// With a name of at most 15 characters the fixed part takes 64 characters and the line end 2, so b
// holds a tail of up to 93; a longer one would lose the CR LF and run into the next line.
std::string copy(char dir, const std::string& dest, const std::string& tail) {
  char b[160];
  std::snprintf(b, sizeof b, "%c %-15s %10d bytes BufSize %5d %7.1f Kb/sec %s\r\n", dir,
                dest.c_str(), 4096, 700, 40.0, tail.c_str());
  return b;
}

// One passed copy out and its passed read-back. Together they make two passes, which is why the
// texts pair them with table(2, 0).
const std::string PASS_OUT = copy('>', "/a", "Wed Dec 23 16:57:51");
const std::string PASS_BACK = copy('<', "/a", "Wed Dec 23 16:57:52");

// The size column is 4096 times passes, so the row agrees with the copy lines as long as passes
// counts both directions: for PASS_OUT and PASS_BACK, table(2, 0) gives 8192 bytes.
std::string table(int passes, int failures) {
  char row[120];
  std::snprintf(row, sizeof row, "%-20s %-20d %7.1f Kb/sec %6d %8d\r\n", "/a", 4096 * passes, 40.0,
                passes, failures);
  return "\r\n\r\n                 <<<<<  VANTOR DESTINATION STATISTIC  >>>>>\r\n\r\n"
         "Program started - Wed Dec 23 16:57:50 2026\r\nCurrent time    - Wed Dec 23 16:57:53 "
         "2026\r\n\r\nDestination          Size transfered     AVR  performance   #pass    "
         "#failure\r\n" +
         std::string(row) + "\r\n";
}

// The one shared text that gives a machine ID. BOX differs in case from the box.log of the path
// used in parse, so a test can tell which of the two an ID came from.
const std::string RECORD =
    "Machine ID: BOX\r\nUser's Comment: \r\nDestination: /a\r\n"
    "File transfer size reported by the COPY routine: 4096\r\n";

// The copy lines carry no year, so 2026 goes in as the hint, the year that the table's dates show.
// The machine ID is not settled here; the tests that write reports call settle_machine_id first.
MachineLog parse(const std::string& text) {
  return parse_text("/logs/box.log", text.data(), text.size(), 2026);
}

TEST(Outcome, EachEndingHasItsVerdict) {
  // Outcome and ending are listed apart because neither follows from the other: Ctrl-C gives
  // stopped after a passed compare but incomplete before the first one, both with Ended::brk.
  struct Case {
    const char* name;
    std::string text;
    Outcome outcome;
    Ended ended;
  } cases[] = {
      {"finished", header() + PASS_OUT + PASS_BACK + table(2, 0) + "END of Vantor", Outcome::pass,
       Ended::end},
      {"finished without a compare", header() + table(0, 0) + "END of Vantor", Outcome::incomplete,
       Ended::end},
      {"cut short", header() + PASS_OUT + PASS_BACK, Outcome::incomplete, Ended::truncated},
      {"aborted", header() + PASS_OUT + "Program Abort!\r\n", Outcome::incomplete, Ended::aborted},
      {"Ctrl-C with its table",
       header() + PASS_OUT + PASS_BACK + table(2, 0) + "Vantor abort by CNTL-C, END of Vantor",
       Outcome::stopped, Ended::brk},
      {"Ctrl-C before the first compare",
       header() + table(0, 0) + "Vantor abort by CNTL-C, END of Vantor", Outcome::incomplete,
       Ended::brk},
      {"a failure record and no error line",
       header() + PASS_OUT + PASS_BACK + RECORD + table(2, 0) + "END of Vantor", Outcome::fail,
       Ended::end},
      {"an ERROR line the reader does not know",
       header() + PASS_OUT + PASS_BACK + "ERROR: the moon is full - /a\r\n" + table(2, 0) +
           "END of Vantor",
       Outcome::fail, Ended::end},
      {"a changed destination",
       header() + PASS_OUT + "ERROR: destination changed - /a\r\n" + table(1, 0) + "END of Vantor",
       Outcome::fail, Ended::end},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MachineLog log = parse(c.text);
    ASSERT_EQ(log.commands.size(), 1u);
    // The body runs only where the parser made a Failure. The record with no error line must come
    // out as unknown, because nothing in that text tells its kind.
    for (const Failure& f : log.commands[0].failures) EXPECT_EQ(f.kind, "unknown");
    EXPECT_EQ(log.commands[0].ended, c.ended);
    EXPECT_EQ(machine_outcome(log), c.outcome);
    std::vector<MachineLog> logs;
    // The log is moved away here, so the checks on it have to come before this line.
    logs.push_back(std::move(log));
    // A stopped run exits 0 like a pass; only fail (1) and incomplete (3) show in the exit code.
    EXPECT_EQ(exit_code(overall_outcome(logs)), c.outcome == Outcome::fail         ? 1
                                                : c.outcome == Outcome::incomplete ? 3
                                                                                   : 0);
  }
}

// What the program checks between a copy and its compare ends the copy's
// line: a changed destination is a copy error, a changed test file the local
// disk's, an error of the compare's own a failed compare.
TEST(Outcome, AnErrorAfterTheCopyFiguresCountsAsWhatItIs) {
  struct Case {
    const char* tail;
    std::uint64_t failures, copy_errors, unchecked;
    const char* destination;  // of the error, empty for a local one
  } cases[] = {
      {"ERROR: destination changed - /a", 0, 1, 0, "/a"},
      {"ERROR: destination file open error - /a/BOX", 1, 0, 0, "/a"},
      {"ERROR: test file changed - BOX", 0, 0, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    // The table row counts one pass and no failure. The error behind the read-back figures must
    // still reach its own counter, so the open error has to give one failure although the table
    // says 0.
    const MachineLog log =
        parse(header() + PASS_OUT + copy('<', "/a", c.tail) + table(1, 0) + "END of Vantor");
    ASSERT_EQ(log.commands.size(), 1u);
    const DestTotals& d = log.commands[0].dests[0];
    // The one pass is PASS_OUT; the '<' line, with an error in place of its time, adds none.
    EXPECT_EQ(d.passes, 1u);
    EXPECT_EQ(d.failures, c.failures);
    EXPECT_EQ(d.copy_errors, c.copy_errors);
    EXPECT_EQ(d.unchecked, c.unchecked);
    ASSERT_EQ(log.commands[0].errors.size(), 1u);
    // The open error names the file /a/BOX, yet the destination kept is /a. The changed test file
    // belongs to no destination.
    EXPECT_EQ(log.commands[0].errors[0].destination, c.destination);
  }
}

TEST(Outcome, FailOutranksIncompleteAcrossLogs) {
  std::vector<MachineLog> logs;
  logs.push_back(parse(header() + PASS_OUT));
  logs.push_back(parse(header() + PASS_OUT + PASS_BACK + table(2, 0) +
                       "Vantor abort by CNTL-C, END of Vantor"));
  // One log cut short and one stopped by Ctrl-C give incomplete, so incomplete outranks stopped.
  EXPECT_EQ(overall_outcome(logs), Outcome::incomplete);
  // This log has no ending either. Its write error must win over the missing end within the log,
  // and over the two earlier logs in the total.
  logs.push_back(parse(header() + PASS_OUT + "ERROR: destination file write error - /a/X\r\n"));
  EXPECT_EQ(overall_outcome(logs), Outcome::fail);
}

TEST(ErrorKinds, KindAndReasonOfEachErrorLine) {
  // The reason is the text in parentheses at the very end of a line of known kind. The (x) inside
  // /mnt/a (x)/NAS4 is part of a path and gives no reason, and neither does the (odd) of a line
  // whose kind is other.
  struct Case {
    const char* line;
    const char* kind;
    const char* reason;
  } cases[] = {
      {"ERROR: destination file write error - /mnt/small/NAS4 (No space left on device)",
       "destination_write", "No space left on device"},
      {"ERROR: destination file open error - /mnt/a (x)/NAS4", "destination_open", ""},
      {"ERROR: destination file write error - /mnt/small/NAS4", "destination_write", ""},
      {"ERROR: destination changed - NAS4", "destination_changed", ""},
      {"ERROR: test file changed - NAS4", "test_file_changed", ""},
      {"ERROR: copy moved 5 of 9 bytes - NAS4", "short_copy", ""},
      {"ERROR: read-back file open error - NAS4 (Permission denied)", "read_back",
       "Permission denied"},
      {"ERROR: read-back file read error - NAS4 (Input/output error)", "read_back",
       "Input/output error"},
      {"ERROR: read-back file NAS4.bac is held by another run", "read_back_held", ""},
      {"ERROR: test file write error - NAS4 (Disk quota exceeded)", "test_file",
       "Disk quota exceeded"},
      {"ERROR: logfile write error - vantor.log (No space left on device)", "log_file",
       "No space left on device"},
      {"* ERROR: source and dest files are different - ", "compare", ""},
      {"ERROR: something new - NAS4 (odd)", "other", ""},
      {"ERROR: file open failure (Read-only file system)", "destination_check",
       "Read-only file system"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ErrorParts p = classify_error(c.line);
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_EQ(p.reason, c.reason);
  }
  // Every new line counts, and keeps its kind and reason in the command.
  MachineLog log = parse(header() + PASS_OUT +
                         "ERROR: read-back file write error - /a/BOX (No space left on device)\r\n"
                         "ERROR: something new\r\n" +
                         table(1, 0) + "END of Vantor");
  // at() throws if parsing gave no command, so the test fails there instead of reading past the
  // vector.
  const Command& c = log.commands.at(0);
  ASSERT_EQ(c.errors.size(), 2u);
  EXPECT_EQ(c.errors[0].kind, "read_back");
  EXPECT_EQ(c.errors[0].reason, "No space left on device");
  EXPECT_EQ(c.errors[1].kind, "other");
  EXPECT_EQ(log.errors(), 2u);
}

// A crafted log: every copy line names a new destination. The first
// KEEP_DESTS are kept, the rest summed in one row that still fails the run.
TEST(Bounds, DestinationsPastTheBoundAreSummedAndStillFail) {
  // This text has no destination check, table or ending, so the destinations come from the copy
  // lines alone.
  std::string text = STARS + "\r\n*   Vantor logfile\r\n" + STARS + "\r\nINPUT OPTIONS x\r\n";
  // The names run from D0 to D(n-1), and the last 500 of them fall past the bound.
  const int n = static_cast<int>(KEEP_DESTS) + 500;
  for (int i = 0; i < n; ++i) text += copy('>', "D" + std::to_string(i), "Wed Dec 23 16:57:51");
  // The last name again, now with a failed compare. It lies past the bound, so its failure has no
  // row of its own to go to.
  text += copy('<', "D" + std::to_string(n - 1), "*");
  MachineLog log = parse(text);
  const Command& c = log.commands.at(0);
  ASSERT_EQ(c.dests.size(), KEEP_DESTS + 1);
  EXPECT_EQ(c.dests.back().name, OTHER_DESTS);
  // Counts copy lines, not distinct names: the last name is counted twice.
  EXPECT_EQ(c.dests_omitted, 501u) << "500 names and the read-back line of the last";
  EXPECT_EQ(c.dests.back().passes, 500u);
  EXPECT_EQ(c.dests.back().failures, 1u) << "the failed compare of a destination past the bound";
  // KEEP_DESTS passes in rows of their own plus 500 in the summed row; the failed read-back is no
  // pass.
  EXPECT_EQ(c.passes(), static_cast<std::uint64_t>(n));
  EXPECT_EQ(machine_outcome(log), Outcome::fail);
}

// A log of many commands keeps the first ones and the last; what lies
// between is summed, a failure among them included.
TEST(Bounds, CommandsPastTheBoundAreSummedAndStillFail) {
  const std::string pass = header() + PASS_OUT + PASS_BACK + table(2, 0) + "END of Vantor\r\n";
  const std::string fail =
      header() + PASS_OUT + PASS_BACK + RECORD + table(2, 0) + "END of Vantor\r\n";
  std::string text;
  // The commands kept are 0 to KEEP_COMMANDS - 2 and the last, n - 1. The 200 between them are
  // summed, and the failing one at KEEP_COMMANDS + 50 lies among those.
  const std::size_t n = KEEP_COMMANDS + 200;
  for (std::size_t i = 0; i < n; ++i) text += i == KEEP_COMMANDS + 50 ? fail : pass;
  MachineLog log = parse(text);
  EXPECT_EQ(log.commands.size(), KEEP_COMMANDS);
  EXPECT_EQ(log.omitted.commands, 200u);
  EXPECT_EQ(log.command_count(), n);
  // Numbers start at zero and run on through the omitted commands, so the last one keeps its place
  // in the log, not its index in the vector.
  EXPECT_EQ(log.commands.back().number, n - 1);
  // The failing command's table also says 2 passes, so it adds two like the others; its failure
  // comes from the record alone.
  EXPECT_EQ(log.passes(), 2 * n);
  EXPECT_EQ(log.failures(), 1u) << "a failure record without an error line";
  EXPECT_EQ(log.omitted.failed, 1u);
  EXPECT_EQ(machine_outcome(log), Outcome::fail);
}

// The page, the JSON and the JUnit file tell one set of totals, those of the
// omitted commands included.
TEST(Bounds, PageJsonAndJUnitTellTheSameTotals) {
  const std::string pass = header() + PASS_OUT + PASS_BACK + table(2, 0) + "END of Vantor\r\n";
  std::string text;
  for (std::size_t i = 0; i < KEEP_COMMANDS + 200; ++i) text += pass;
  std::vector<MachineLog> logs;
  logs.push_back(parse(text));
  // There is no failure record and no option here, so the ID comes from the file name and is box.
  settle_machine_id(&logs[0], "");
  const Json summary = summary_json(logs);
  const std::string page = html_report(logs, {}, "test");
  // 1200 is the bound of 1000 commands plus 200, and two passed copies in each make 2400. The JSON
  // holds the bare number, while the page's tile groups thousands with a comma.
  const struct {
    const char* key;
    std::uint64_t value;
    const char* tile;
  } cases[] = {{"commands", 1200, "<b>1,200</b><span>commands</span>"},
               {"copies_logged", 2400, "<b>2,400</b><span>copies logged</span>"},
               {"passes", 2400, "<b>2,400</b><span>passes</span>"}};
  for (const auto& c : cases) {
    EXPECT_EQ(summary[c.key].get<std::uint64_t>(), c.value) << c.key;
    EXPECT_NE(page.find(c.tile), std::string::npos) << c.key;
  }
  const std::string path = ::testing::TempDir() + "totals-junit.xml";
  platform::OutputFile out;
  ASSERT_TRUE(out.open(path));
  write_junit(&out, logs);
  // The file must be closed before it is read back, so that what write_junit wrote has reached it.
  ASSERT_TRUE(out.close());
  EXPECT_NE(testsupport::read_whole_file(path).find("<property name=\"commands\" value=\"1200\"/>"),
            std::string::npos);
}

// The JUnit file of such a log: the failure among the omitted commands fails
// the suite, and the file still passes the consumer and the schema.
TEST(Bounds, JUnitCountsTheOmittedCommands) {
  const std::string pass = header() + PASS_OUT + PASS_BACK + table(2, 0) + "END of Vantor\r\n";
  const std::string fail =
      header() + PASS_OUT + PASS_BACK + RECORD + table(2, 0) + "END of Vantor\r\n";
  std::string text;
  // The failing command has index KEEP_COMMANDS. With a bound of 1000 the ten omitted ones are 999
  // to 1008, so it is among them, while the last, 1009, is kept.
  for (std::size_t i = 0; i < KEEP_COMMANDS + 10; ++i) text += i == KEEP_COMMANDS ? fail : pass;
  std::vector<MachineLog> logs;
  logs.push_back(parse(text));
  // The failure record sits in an omitted command, yet its machine ID has to survive: the suite
  // must be called BOX, not box after the file.
  settle_machine_id(&logs[0], "");
  const std::string path = ::testing::TempDir() + "omitted-junit.xml";
  platform::OutputFile out;
  ASSERT_TRUE(out.open(path));
  write_junit(&out, logs);
  ASSERT_TRUE(out.close());
  const std::string xml = testsupport::read_whole_file(path);
  // The 1001 tests are the 1000 kept commands and one entry that stands for the ten omitted ones
  // and carries the single failure.
  EXPECT_NE(xml.find("<testsuite name=\"BOX\" tests=\"1001\" failures=\"1\""), std::string::npos)
      << xml.substr(0, 400);
  EXPECT_NE(xml.find("name=\"10 commands not listed\""), std::string::npos);
  const std::string check = std::string("/usr/bin/python3 ") + VANTOR_SOURCE_DIR +
                            "/tests/junit/check_junit.py " + path + " >/dev/null";
  // Probes for two Python modules. If the import fails, the script is not run and no skip is
  // reported; the test then rests on the string checks above.
  if (std::system("/usr/bin/python3 -c 'import junitparser, lxml' 2>/dev/null") == 0) {
    EXPECT_EQ(std::system(check.c_str()), 0);
  }
}

}  // namespace
}  // namespace reader
