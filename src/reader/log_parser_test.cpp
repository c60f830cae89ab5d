// The parser on log text that real runs do not easily give: the -L form of
// failures, damaged and foreign input, and the machine ID rules.
#include "reader/log_parser.h"

#include <gtest/gtest.h>

#include <string>

#include "reader/read_log.h"

namespace reader {
namespace {

// 78 stars, as wide as the framed lines below them: one star, 76 blanks and one star.
const std::string STARS(78, '*');

std::string header(const std::string& options) {
  std::string frame = "*" + std::string(76, ' ') + "*";
  return "\r\n\r\n" + STARS + "\r\n" + frame + "\r\n*   Vantor logfile" + std::string(59, ' ') +
         "*\r\n" + frame + "\r\n*   Zeko Vantor -- Drelmo, Test Version 1.3b, Nov. 1989\r\n" +
         frame + "\r\n*   -- \r\n" + frame + "\r\n" + STARS + "\r\n\r\n\r\nINPUT OPTIONS " +
         options + "\r\n";
}

// Builds one statistics table. `rows` must bring its own line ends, and the CRLF after it leaves a
// blank line below the last row. The start time is fixed at 16:57:50 while `now` can be moved, so
// a test can tell which table a time was taken from.
std::string table(const std::string& rows, const std::string& now = "Wed Dec 23 16:57:53 2026") {
  return "\r\n\r\n                 <<<<<  VANTOR DESTINATION STATISTIC  >>>>>\r\n\r\n"
         "Program started - Wed Dec 23 16:57:50 2026\r\nCurrent time    - " +
         now +
         "\r\n\r\n"
         "Destination          Size transfered     AVR  performance   #pass    #failure\r\n" +
         rows + "\r\n";
}

// Settles the machine ID after the parse, because the tests read `id` and `id_source` from the
// result. `path` matters beyond being a label: it prefixes the warnings, and an ID can be taken
// from it.
MachineLog parse(const std::string& text, const std::string& path = "/logs/box.log") {
  MachineLog log = parse_text(path, text.data(), text.size(), 2026);
  settle_machine_id(&log, "");
  return log;
}

// What follows the banner in a run with -L, up to the end of the destination check. /a is listed
// before /b, so they become dests[0] and dests[1].
const std::string ECHO_L =
    "     DESTINATIONS /a /b\r\n     BUFFER SIZE  1..1024\r\n     LOGFILE      vantor.log\r\n"
    "     CONTINUE     ON\r\n     TIMES        1\r\n     NO PASS INFO ON LOGFILE - SAVE DISK SPACE\r\n"
    "\r\nVantor is now checking all the destinations.....\r\ndestination      - /a.....OK! \r\n"
    "destination      - /b.....OK! \r\n\r\n";

// With -L there are no copy lines: whether a failure record stands for a
// failed compare or a failed copy shows in the next table's failure count.
TEST(Parser, NoPassLogFailuresAreToldApartByTheTable) {
  // The /a record is followed by a table where the failure count of /a has gone from 0 to 1, so it
  // is a failed compare. The /b record is followed by a table where /b still shows 0, so it is a
  // failed copy. The third table repeats the same counts at a later time and must add no failure.
  std::string text =
      header("-t /a /b -n 1 -c -L") + ECHO_L +
      "*\r\n*\r\n* ERROR: source and dest files are different - \r\n*        source - BOX\r\n"
      "*        dest   - /a/BOX\r\n*\r\n*\r\nMachine ID: BOX\r\nUser's Comment: \r\nDestination: /a\r\n"
      "File transfer size reported by the COPY routine: 4096\r\n" +
      table(
          "/a                   4096                 40.0  Kb/sec      0        1\r\n"
          "/b                   0                    0.0   Kb/sec      0        0\r\n") +
      "ERROR: destination file write error - /b/BOX\r\nMachine ID: BOX\r\nUser's Comment: \r\n"
      "Destination: /b\r\nFile transfer size reported by the COPY routine: 4096\r\n" +
      table(
          "/a                   4096                 40.0  Kb/sec      0        1\r\n"
          "/b                   0                    0.0   Kb/sec      0        0\r\n") +
      table(
          "/a                   4096                 40.0  Kb/sec      0        1\r\n"
          "/b                   0                    0.0   Kb/sec      0        0\r\n",
          "Wed Dec 23 16:58:00 2026") +
      "END of Vantor";
  MachineLog log = parse(text);
  // The streamed text is evaluated only when the expectation fails, so warnings[0] is not touched
  // while the list is empty.
  EXPECT_TRUE(log.warnings.empty()) << log.warnings[0];
  EXPECT_EQ(log.id, "BOX");
  ASSERT_EQ(log.commands.size(), 1u);
  const Command& c = log.commands[0];
  EXPECT_TRUE(c.no_pass_log);
  EXPECT_EQ(c.ended, Ended::end);
  ASSERT_EQ(c.failures.size(), 2u);
  EXPECT_EQ(c.failures[0].kind, "compare");
  EXPECT_EQ(c.failures[0].destination, "/a");
  // The message stands in starred lines ahead of the record's Machine ID line, so it has to be
  // held until the record is read and then joined to it.
  EXPECT_NE(c.failures[0].error.find("/a/BOX"), std::string::npos);
  // A failure record carries no stamp; the time expected here is the Current time of the table
  // after it.
  EXPECT_EQ(iso_time(c.failures[0].time), "2026-12-23T16:57:53");
  EXPECT_EQ(c.failures[1].kind, "copy");
  EXPECT_EQ(c.failures[1].error, "ERROR: destination file write error - /b/BOX");
  // The two kinds are counted apart: the compare on /a counts here, the write error on /b under
  // copy_errors().
  EXPECT_EQ(c.failures_count(), 1u);
  EXPECT_EQ(c.copy_errors(), 1u);
  EXPECT_EQ(c.dests[1].copy_errors, 1u);
  // Comes from the third table, which has no copies or failures of its own.
  EXPECT_EQ(iso_time(c.last_time()), "2026-12-23T16:58:00");
}

// Damaged and foreign input: warnings with line numbers, no invented copies.
TEST(Parser, GarbageIsWarnedAndSkipped) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t commands;
    const char* warning;  // expected in the first warning
  } cases[] = {
      {"not a log", std::string("hello\nworld\n\x01\x02\xff\n"), 0,
       ":1: text outside any vantor command"},
      {"binary inside a command",
       header("-t /a") + "     DESTINATIONS /a\r\n\x7f" +
           "ELF\x01\x02\r\n> /a         ZZZ bytes\r\n",
       1, ":16: unrecognised line"},
      {"copy line of an unknown destination",
       header("-t /a") +
           "     DESTINATIONS /a\r\n> /zz                 10 bytes BufSize  100               Wed Dec 23 16:56:18\r\n",
       1, ":16: copy line names a destination not in the command's list: /zz"},
      {"bad table row", header("-t /a") + "     DESTINATIONS /a\r\n" + table("/a    x\r\n"), 1,
       "unreadable statistics row"},
      {"long line", header("-t /a") + std::string(70000, 'x') + "\r\n", 1, ":15: line too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MachineLog log = parse(c.text);
    EXPECT_EQ(log.commands.size(), c.commands);
    // A failed ASSERT leaves the whole test, so the remaining cases would not run; it is needed
    // because warnings[0] is read next.
    ASSERT_FALSE(log.warnings.empty());
    EXPECT_NE(log.warnings[0].find(c.warning), std::string::npos) << log.warnings[0];
    EXPECT_EQ(log.warnings[0].rfind("/logs/box.log:", 0), 0u);
    for (const Command& cmd : log.commands) {
      // An unlisted destination is warned about but still gets a row and its one pass, so /zz
      // expects 1. The listed /a had no readable copy line in these texts and stays at 0.
      for (const DestTotals& d : cmd.dests) EXPECT_EQ(d.passes, d.name == "/zz" ? 1u : 0u);
      // None of the texts has an END line, so a command that was opened counts as cut short.
      EXPECT_EQ(cmd.ended, Ended::truncated);
    }
  }
}

// A switch error stops a command before its run: "rejected", not cut short.
TEST(Parser, RejectedCommandThenARun) {
  // The first command has no END line; the second banner is what closes it.
  std::string text =
      header("-t /a -Q") + "ERROR: Unknown switch -> -Q \r\n" + header("-t /a -n 1") +
      "     DESTINATIONS /a\r\n     BUFFER SIZE  1..1024\r\n\r\n"
      "Vantor is now checking all the destinations.....\r\ndestination      - /a.....OK! \r\n\r\n"
      "> /a                  4096 bytes BufSize  700   40.0 Kb/sec Wed Dec 23 16:57:51\r\n"
      "< /a                  4096 bytes BufSize  700               Wed Dec 23 16:57:52\r\n" +
      table("/a                   8192                 40.0  Kb/sec      2        0\r\n") +
      "END of Vantor";
  MachineLog log = parse(text, "/logs/h1/vantor.log");
  EXPECT_TRUE(log.warnings.empty()) << log.warnings[0];
  ASSERT_EQ(log.commands.size(), 2u);
  EXPECT_EQ(log.commands[0].ended, Ended::rejected);
  EXPECT_EQ(log.commands[0].errors.at(0).text, "ERROR: Unknown switch -> -Q ");
  EXPECT_EQ(log.commands[1].ended, Ended::end);
  // The write line and the read-back line count as one pass each, which agrees with the table: 2
  // passes and 8192 bytes, twice 4096.
  EXPECT_EQ(log.commands[1].passes(), 2u);
  // The verdict covers the whole log: the rejected first command fails it although the second ran
  // to its END.
  EXPECT_TRUE(log.failed()) << "an ERROR line is not a pass";
  // The text has no Machine ID line, so the ID has to come from the path.
  EXPECT_EQ(log.id, "h1") << "vantor.log takes its directory's name";
  EXPECT_EQ(log.id_source, "file name");
}

// A fault of the machine's own read-back or test file ends the command as an
// ERROR, but the destination it sits beside is not charged a copy error; a
// destination's own write error on the same line is.
TEST(Parser, LocalFileErrorsChargeNoDestination) {
  struct Case {
    const char* error;
    std::uint64_t copy_errors;
    const char* destination;
  };
  // The first and last cases name the same file and the same reason and differ only in "read-back"
  // against "destination". The wording of the error must therefore decide who is charged, not the
  // file name.
  const Case cases[] = {
      {"ERROR: read-back file write error - M1.bac (No space left on device)", 0, ""},
      {"ERROR: read-back file M1.bac is held by another run", 0, ""},
      {"ERROR: test file changed - M1", 0, ""},
      {"ERROR: destination file write error - M1.bac (No space left on device)", 1, "/d"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.error);
    // The error takes the place of the byte count on the "<" line, after a complete ">" line for
    // /d. The line thus names /d in all four cases, even where /d must not be charged.
    std::string text =
        header("-t /d -s 64k -n 1") +
        "     DESTINATIONS /d\r\n\r\n"
        "Vantor is now checking all the destinations.....\r\ndestination      - /d.....OK! \r\n\r\n"
        "> /d                 65536 bytes BufSize  601 2497.3 Kb/sec Fri Dec 25 14:02:41\r\n"
        "< /d              " +
        std::string(k.error) + "\r\n" +
        table("/d                   65536                2497.3 Kb/sec      1        0\r\n") +
        "END of Vantor";
    MachineLog log = parse(text);
    ASSERT_EQ(log.commands.size(), 1u);
    const Command& c = log.commands[0];
    ASSERT_EQ(c.dests.size(), 1u);
    EXPECT_EQ(c.dests[0].copy_errors, k.copy_errors);
    // The error is kept once whether or not a destination is charged; an uncharged one has an
    // empty destination.
    ASSERT_EQ(c.errors.size(), 1u);
    EXPECT_EQ(c.errors[0].destination, k.destination);
    // Holds even though the table shows 0 failures and the run reaches its END line.
    EXPECT_TRUE(log.failed()) << "an ERROR line is never a pass";
  }
}

}  // namespace
}  // namespace reader
