// The whole vantor binary from the command line: messages, echo, log header,
// destinations, the copy lines and the files a run leaves behind.
#include <gtest/gtest.h>

#include <random>

#include "support/e2e_support.h"

namespace {

using namespace e2e;

// The header's full-width line is 78 characters, the same width framed_blank() yields with its two
// stars and 76 blanks. FramedHeaderBytes compares whole bytes, so both widths must change
// together.
std::string stars() { return std::string(78, '*'); }
std::string framed_blank() { return "*" + std::string(76, ' ') + "*"; }

// The same n and seed give the same bytes on each run, because the standard fixes mt19937's
// sequence. Just the low byte of each draw is kept, so the result can hold zero bytes and line
// ends as well as text.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

// M1 run from `dir` to its folder a (made here), `args` after the list.
Result run_to_a(const TempDir& dir, std::vector<std::string> args) {
  // create_directory makes one level, so the temp folder must already exist. The destination has
  // to be there before the run starts.
  fs::create_directory(dir / "a");
  // args is a by-value copy, so putting the three leading words in front leaves the caller's list
  // alone. What the caller passed follows the destination as further switches.
  args.insert(args.begin(), {"M1", "-t", dir / "a"});
  return run(dir.path(), args);
}

// Each word becomes an argument of its own: "-t /x -t /y" for M1 gives M1, -t, /x, -t, /y. A test
// that needs blanks inside one argument, such as a destination list, builds its vector by hand
// instead.
std::vector<std::string> args_of(const std::string& machine, const std::string& command) {
  std::vector<std::string> a = {machine};
  for (const std::string& w : words(command)) a.push_back(w);
  return a;
}

TEST(Readme, ThreeRandomRepetitionsPassAndEndWithStatistics) {
  TempDir dir;
  // ASSERT leaves the test here, so nothing is created or run without a temp folder.
  ASSERT_FALSE(dir.path().empty());
  fs::create_directory(dir / "dest");
  // Default sizes and buffers mean thousands of write-through writes of a few
  // bytes: a sanitizer build on a busy disk needs far more than the usual bound.
  Result r = run(dir.path(), {"M1", "-t", dir / "dest", "-n", "3", "-v"}, 180s);
  // A timeout ends the test at once, since the exit code and counts below would say nothing useful
  // about a run that was cut short.
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.code, 0) << r.out;
  // One destination gets a write pass and a read pass in each repetition: 3 x 2 = 6 copy lines.
  EXPECT_EQ(count_matches(r.out, console_copy_line()), 6) << r.out;
  EXPECT_NE(r.out.find("END of Vantor"), std::string::npos);
  std::string log = read_whole_file(dir / "vantor.log");
  EXPECT_NE(log.find("<<<<<  VANTOR DESTINATION STATISTIC  >>>>>"), std::string::npos);
  EXPECT_EQ(count_matches(log, log_copy_line()), 6) << log;
  // These are the log's last bytes, with no line end after them, so anything written later fails
  // the check.
  EXPECT_TRUE(log.ends_with("END of Vantor")) << log;
}

// One command line and the error it must give. `where` selects what the log must hold: the message
// alone, the message after an echo of the settings, or no log at all.
struct Rejected {
  const char* command;
  const char* line;  // the console line that names the error
  enum Where { in_switches, in_combination, before_log } where;
};

// Every switch and combination message, through the binary: exit code 1, the
// message on the console and in the log; an echo only after a combination check.
TEST(Rejection, EverySwitchAndCombinationMessage) {
  // Many switch rows lack destinations too, yet expect the switch's own message, so they also fix
  // the order: switches are judged before combinations. In the row with -s 1023g -i 512m -n 4, the
  // last repetition adds three increments: 1023g + 1536m = 1024.5g, past the limit of 1024g. With
  // -n 3 it would end at exactly 1024g and not exceed it.
  const Rejected table[] = {
      {"-t /x -t /y", "ERROR: duplicated -t switch", Rejected::in_switches},
      {"-t", "ERROR: -t needs destinations ", Rejected::in_switches},
      {"-f a -f b -t /x", "ERROR: duplicated -f switch", Rejected::in_switches},
      {"-f -t /x", "ERROR: -f needs a file name ", Rejected::in_switches},
      {"-s 1 -s 2", "ERROR: duplicated -s switch", Rejected::in_switches},
      {"-s 10x", "ERROR: -s illegal file size", Rejected::in_switches},
      {"-s -5", "ERROR: -s illegal file size", Rejected::in_switches},
      {"-s 0", "ERROR: -s file size can't be zero", Rejected::in_switches},
      {"-i 1 -i 2", "ERROR: duplicated -i switch", Rejected::in_switches},
      {"-i x", "ERROR: -i illegal increment number", Rejected::in_switches},
      {"-i 0", "ERROR: -i increment can't be zero", Rejected::in_switches},
      {"-r 1..2 -r 1..2", "ERROR: duplicated -r switch", Rejected::in_switches},
      {"-r 1.5", "ERROR: -r illegal range number", Rejected::in_switches},
      {"-r 2k..1k", "ERROR: -r m..n (n must be larger than m).", Rejected::in_switches},
      {"-r 0..5", "ERROR: -r number can not be zero!", Rejected::in_switches},
      {"-b 1..2 -b 1..2", "ERROR: duplicated -b switch", Rejected::in_switches},
      {"-b x", "ERROR: -b illegal range number", Rejected::in_switches},
      {"-b 2..1", "ERROR: -b m..n (n must be larger than m).", Rejected::in_switches},
      {"-b 0..5", "ERROR: -b number can not be zero!", Rejected::in_switches},
      {"-b 1..17m", "ERROR: -b number exceeds 16m (16777216 bytes)", Rejected::in_switches},
      {"-p a -p b", "ERROR: duplicated -p switch", Rejected::in_switches},
      {"-p -t /x", "ERROR: -p needs a pattern", Rejected::in_switches},
      {"-n 1 -n 2", "ERROR: duplicated -n switch", Rejected::in_switches},
      {"-n x", "ERROR: -n illegal number", Rejected::in_switches},
      {"-n 65536", "ERROR: -n number exceeds 32767", Rejected::in_switches},
      {"-N 40000", "ERROR: -N number exceeds 32767", Rejected::in_switches},
      {"-z 4294968", "ERROR: -z number exceeds 4294967 seconds", Rejected::in_switches},
      {"-s 2t", "ERROR: -s file size exceeds 1t (1099511627776 bytes)", Rejected::in_switches},
      {"-s 4294967296x", "ERROR: -s illegal file size", Rejected::in_switches},
      {"-i 2T", "ERROR: -i increment exceeds 1t (1099511627776 bytes)", Rejected::in_switches},
      {"-r 1..1025g", "ERROR: -r number exceeds 1t (1099511627776 bytes)", Rejected::in_switches},
      {"-N 1 -N 2", "ERROR: duplicated -N switch", Rejected::in_switches},
      {"-N x", "ERROR: -N illegal cycles number", Rejected::in_switches},
      {"-N 0", "ERROR: -N cycles can't be zero", Rejected::in_switches},
      {"-z 1 -z 2", "ERROR: duplicated -z switch", Rejected::in_switches},
      {"-z x", "ERROR: -z illegal value", Rejected::in_switches},
      {"-t /x -o f", "ERROR: -o options must be the first switch", Rejected::in_switches},
      {"x -t /x", "ERROR: Illegal switch x -t /x ", Rejected::in_switches},
      {"-T /x", "ERROR: Unknown switch -> -T /x ", Rejected::in_switches},
      {"-t /x -cv", "ERROR: Illegal switch v ", Rejected::in_switches},
      {"-r 1..5x -t /x", "ERROR: Illegal switch x -t /x ", Rejected::in_switches},
      {"-n 1", "ERROR: Destinations must be provided", Rejected::in_combination},
      {"-t /x -f a -s 1", "ERROR: switch -f conflicts with -s!", Rejected::in_combination},
      {"-t /x -f a -p b", "ERROR: switches -f conflicts with -p!", Rejected::in_combination},
      {"-t /x -f a -r 1..2", "ERROR: switches -f conflicts with -r!", Rejected::in_combination},
      {"-t /x -s 1k -r 1..2", "ERROR: switches -s conflicts with -r!", Rejected::in_combination},
      {"-t /x -i 512", "ERROR: switches -i needs to work with -s", Rejected::in_combination},
      {"-t /x -s 1023g -i 512m -n 4",
       "ERROR: -i increment makes the file size exceed 1t (1099511627776 bytes)",
       Rejected::in_combination},
      {"-t /x -l", "ERROR: -l needs a logfile name", Rejected::before_log},
  };
  for (const Rejected& c : table) {
    SCOPED_TRACE(c.command);
    // A fresh folder for each row, so the log read below holds this command's output and no
    // earlier row's.
    TempDir dir;
    Result r = run(dir.path(), args_of("M1", c.command), 10s);
    // This ASSERT leaves the whole test, not just the row; the EXPECT checks below let the
    // remaining rows run.
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has_line(r.out, c.line)) << r.out;
    EXPECT_FALSE(exists(dir / "M1")) << "no test file for a rejected command";
    // For a before_log row there is no file to read, and the branch below leaves without looking
    // at this string.
    std::string log = read_whole_file(dir / "vantor.log");
    if (c.where == Rejected::before_log) {
      EXPECT_FALSE(exists(dir / "vantor.log"));
      continue;
    }
    // The added line end makes sure the message closes its line in the log; text after it would
    // fail the row.
    EXPECT_NE(log.find(std::string(c.line) + "\r\n"), std::string::npos) << log;
    // The LOGFILE line stands for the whole echo, because the settings are echoed with it even
    // when no -l is given. The default name fits here, since no row names a log of its own
    // successfully.
    bool echoed = log.find("     LOGFILE      vantor.log\r\n") != std::string::npos;
    EXPECT_EQ(echoed, c.where == Rejected::in_combination) << log;
    // A rejected command must stop before the destination check, so the paths /x and /y in the
    // table are never probed.
    EXPECT_EQ(log.find("Vantor is now checking"), std::string::npos);
  }
}

TEST(Rejection, EntryMessages) {
  // The arguments are whole vectors because one row is an empty list, which args_of cannot make:
  // it puts a machine name first.
  struct Case {
    std::vector<std::string> args;
    const char* line;
  } table[] = {
      {{"M1"}, "Usage: vantor <machine ID> -tfsirbpcnNClLDvSPzo   "},
      {{}, "Usage: vantor <machine ID> -tfsirbpcnNClLDvSPzo   "},
      {{"-X", "-t", "/x"}, "ERROR: Illegal machine ID -X"},
      {{"M1", "-o", "missing.txt"}, "ERROR: options file open error!"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.line);
    TempDir dir;
    Result r = run(dir.path(), c.args, 10s);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has_line(r.out, c.line)) << r.out;
    // These errors come before the log is opened, so the console is the one place where the
    // message can be checked.
    EXPECT_FALSE(exists(dir / "vantor.log"));
  }
}

// The echo of every setting, in order, right after the INPUT OPTIONS line.
TEST(Echo, EverySettingInOrder) {
  // -s and -r are given together on purpose. Their conflict is found after the echo, so the run
  // prints every setting and then stops without copying anything.
  TempDir dir;
  Result r = run(dir.path(), args_of("M1",
                                     "-t /d1 /d2 -s 64k -i 70000 -r 1..2 -b 512..8k -p AB -c -n 3 "
                                     "-N 2 -C hello -D -L -P -z 5 -l my.log"));
  EXPECT_EQ(r.code, 1);
  // Numbers are echoed in plain bytes, 64k as 65536 and 8k as 8192. Destinations, pattern and
  // comment keep a blank after their last word, which is why those lines end in " \r\n".
  const char* expected[] = {
      "\r\n\r\nINPUT OPTIONS -t /d1 /d2 -s 64k -i 70000 -r 1..2 -b 512..8k -p AB -c -n 3 "
      "-N 2 -C hello -D -L -P -z 5 -l my.log \r\n",
      "     DESTINATIONS /d1 /d2 \r\n",
      "     FILE SIZE    65536\r\n",
      "     INCREMENT    70000\r\n",
      "     RANGE        1..2\r\n",
      "     BUFFER SIZE  512..8192\r\n",
      "     PATTERN      AB \r\n",
      "     LOGFILE      my.log\r\n",
      "     CONTINUE     ON\r\n",
      "     TIMES        3\r\n",
      "     CYCLES       2\r\n",
      "     COMMENT      hello \r\n",
      "     DEBUG MODE   ON\r\n",
      "     NO PASS INFO ON LOGFILE - SAVE DISK SPACE\r\n",
      "     OUTPUT ERROR LOG TO PRN:\r\n",
      "     SLEEP TIME IN SECOND: 5\r\n",
      "ERROR: switches -s conflicts with -r!\r\n",
  };
  // Joining the pieces into one string checks order and adjacency as well: a missing, extra or
  // swapped line breaks the match. ends_with leaves the framed header in front out of the
  // comparison.
  std::string joined;
  for (const char* e : expected) joined += e;
  std::string log = read_whole_file(dir / "my.log");
  EXPECT_TRUE(log.ends_with(joined)) << log;
  // -l replaces the default log name; it does not add a second log.
  EXPECT_FALSE(exists(dir / "vantor.log"));

  // The second command gives few settings, so its echo shows the defaults: buffer 1..1024, the log
  // name and CONTINUE OFF. It also shows that 32767 is still accepted for -n, and it ends on the
  // missing -t.
  TempDir second;
  r = run(second.path(), args_of("M1", "-n 32767 -f u"));
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(read_whole_file(second / "vantor.log")
                  .ends_with("     FILE NAME    u\r\n"
                             "     BUFFER SIZE  1..1024\r\n"
                             "     LOGFILE      vantor.log\r\n"
                             "     CONTINUE     OFF\r\n"
                             "     TIMES        32767\r\n"
                             "ERROR: Destinations must be provided\r\n"))
      << read_whole_file(second / "vantor.log");
}

// The log's framed header, byte for byte, with a percent sign in the comment.
TEST(LogHeader, FramedHeaderBytes) {
  // -s 0 fails in the switch check, before any echo, so the log holds just the header, the options
  // line and the error. The %s must come out as typed and not be taken as a format.
  TempDir dir;
  Result r = run(dir.path(), args_of("M1", "-C 50%s off -t /x -s 0"));
  EXPECT_EQ(r.code, 1);
  // The title row is 18 characters of text, 59 blanks and a star, 78 in all. The version and
  // comment rows have no closing star.
  std::string expected =
      "\r\n\r\n" + stars() + "\r\n" + framed_blank() + "\r\n" + "*   Vantor logfile" +
      std::string(59, ' ') + "*\r\n" + framed_blank() + "\r\n" +
      "*   Zeko Vantor -- Drelmo, Test Version 1.3b, Nov. 1989\r\n" + framed_blank() + "\r\n" +
      "*   -- 50%s off \r\n" + framed_blank() + "\r\n" + stars() + "\r\n" +
      "\r\n\r\nINPUT OPTIONS -C 50%s off -t /x -s 0 \r\n" + "ERROR: -s file size can't be zero\r\n";
  EXPECT_EQ(read_whole_file(dir / "vantor.log"), expected);

  // A second command appends a second header to the same log.
  r = run(dir.path(), args_of("M1", "-C 50%s off -t /x -s 0"));
  // An exact doubling means the first run's bytes are untouched and the second header is the same
  // as the first, with no separator between them.
  EXPECT_EQ(read_whole_file(dir / "vantor.log"), expected + expected);
}

// Spaces, tabs, commas and semicolons, also leading, trailing and repeated,
// separate destinations; a trailing separator is not doubled.
TEST(Destinations, SplittingKeepsListOrder) {
  TempDir dir;
  for (const char* d : {"a", "b", "c"}) fs::create_directory(dir / d);
  // The list goes in as one argument, so the program itself does the splitting. It starts with
  // three separators, mixes a semicolon with a tab, repeats commas and ends with a semicolon; b
  // also carries a trailing slash.
  std::string list = " ,;" + (dir / "a") + ";\t" + (dir / "b") + "/ ,, " + (dir / "c") + ";";
  Result r = run(dir.path(), {"M1", "-t", list, "-n", "1", "-s", "4k", "-v"});
  ASSERT_EQ(r.code, 0) << r.out;
  // One string for the whole block, so the destinations must be checked in list order with nothing
  // between them. b is shown with its slash, as it was typed.
  std::string expected_check =
      "\nVantor is now checking all the destinations.....\n"
      "destination      - " +
      (dir / "a") +
      ".....OK! \n"
      "destination      - " +
      (dir / "b") +
      "/.....OK! \n"
      "destination      - " +
      (dir / "c") + ".....OK! \n\n";
  EXPECT_NE(r.out.find(expected_check), std::string::npos) << r.out;
  for (const char* d : {"a", "b", "c"}) {
    EXPECT_EQ(read_whole_file(dir / d + "/M1"), read_whole_file(dir / "M1")) << d;
    // The slash operator binds before the plus, so this is the folder's path with /M1/M1 appended:
    // the copy must lie directly in the destination, not one level deeper.
    EXPECT_FALSE(exists(dir / d + "/M1/M1"));
  }
  EXPECT_EQ(read_whole_file(dir / "M1").size(), 4096u);
  // Three destinations, one repetition, a write and a read pass each: 3 x 2 = 6.
  EXPECT_EQ(count_matches(r.out, console_copy_line()), 6);
}

// An empty `line` means that no particular message is checked for that row; the other checks still
// hold.
struct Refused {
  std::string list;
  std::string line;
  bool probed;  // the destination check ran up to the refusal
};

// Names the run refuses: before any check (illegal, too many, too long) or in
// the check (cannot be written). No test file is made in either case.
TEST(Destinations, RefusedBeforeAnyTestFile) {
  TempDir dir;
  fs::create_directory(dir / "a");
  const std::string a = dir / "a";
  std::string many;
  // Builds "/0 /1 ... /29 ", exactly 30 names and a trailing blank, so that adding "/30" at the
  // end of the test makes the 31st.
  for (int i = 0; i < 30; ++i) many.append("/").append(std::to_string(i)).append(" ");
  // Long names inside the test's own directory, so that a fault in the
  // length rules writes nothing anywhere else.
  auto name_of_length = [&](std::size_t length, char fill) {
    // The length counts the whole path, folder included. resize pads with the fill letter, but it
    // would cut the name if the temp path were already longer than the length asked for.
    std::string name = dir.path() + "/";
    name.resize(length, fill);
    return name;
  };
  // 97 and 96 sit on either side of the limit: 97 is refused for its length, while 96 gets as far
  // as the check and fails there because no such folder exists.
  const std::string long100 = name_of_length(100, 'x');
  const std::string long97 = name_of_length(97, 'y');
  const std::string fits96 = name_of_length(96, 'z');
  const Refused table[] = {
      {a + " server " + a, "ERROR: illegal destination server", false},
      {a + " x:", "", true},  // a drive letter is legal; /mnt/x is not there
      {a + " /nonexistent/dir",
       "destination      - /nonexistent/dir.....ERROR: file open failure (No such file or directory)",
       true},
      {long100, "ERROR: destination name too long " + long100, false},
      {long97, "ERROR: destination name too long " + long97, false},
      {fits96,
       "destination      - " + fits96 + ".....ERROR: file open failure (No such file or directory)",
       true},
  };
  for (const Refused& c : table) {
    SCOPED_TRACE(c.list);
    // All rows share one folder, so the previous row's files must go first, or its log text would
    // be counted again. Removing a file that is not there is no error, which covers the first row.
    fs::remove(dir / "M1");
    fs::remove(dir / "vantor.log");
    Result r = run(dir.path(), {"M1", "-t", c.list, "-n", "1", "-v"});
    EXPECT_EQ(r.code, 1) << r.out;
    if (!c.line.empty()) {
      EXPECT_TRUE(has_line(r.out, c.line)) << r.out;
    }
    // Both sides are booleans, so the check works both ways: the heading must appear for a probed
    // row and must be absent for the others.
    EXPECT_EQ(r.out.find("Vantor is now checking") != std::string::npos, c.probed) << r.out;
    EXPECT_FALSE(exists(dir / "M1"));
    std::string log = read_whole_file(dir / "vantor.log");
    EXPECT_NE(log.find("END of Vantor"), std::string::npos);
    // This picks the rows that list the good folder first. In "a server a" the folder also stands
    // after the refused name, and the count of one shows that this second mention gets no row.
    if (c.list.starts_with(a + " ")) {
      // The names before the refused one are in the statistics, with zero totals.
      std::regex stat("/tmp/v.{6}/a +0 +0\\.0 *Kb/sec      0        0\r");
      // The pattern expects the temp folder to be /tmp/v and six more characters; a different temp
      // location would make this count zero.
      EXPECT_EQ(count_matches(log, stat), 1) << log;
    }
  }
  // 31 names, one over the limit of 30, and the message names the first one that does not fit.
  Result r = run(dir.path(), {"M1", "-t", many + "/30", "-n", "1", "-v"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(has_line(r.out, "ERROR: too many destinations, at most 30: /30")) << r.out;
  EXPECT_FALSE(exists(dir / "M1"));
}

// Each copy's console line and log line, piece by piece.
TEST(CopyLines, ConsoleAndLogLayout) {
  TempDir dir;
  fs::create_directory(dir / "a");
  fs::create_directory(dir / "b");
  Result r = run(dir.path(), {"M1", "-t", (dir / "a") + " " + (dir / "b"), "-n", "2", "-s", "64k",
                              "-b", "512..4k", "-v"});
  ASSERT_EQ(r.code, 0) << r.out;
  const std::string names[] = {field15(dir / "a"), field15(dir / "b")};
  std::vector<std::string> out_lines = lines_of(r.out);
  std::vector<std::string> copy_lines;
  // Picks the copy lines out of the other console text by their first two characters; their order
  // is kept, and the loop below depends on it.
  for (const std::string& l : out_lines) {
    if (l.starts_with("> ") || l.starts_with("< ")) copy_lines.push_back(l);
  }
  // Two repetitions, two passes, two destinations: 8 lines. The log loop further down uses the
  // same indexes, so a wrong count must end the test here.
  ASSERT_EQ(copy_lines.size(), 8u) << r.out;
  std::string buf_of_rep;
  for (std::size_t i = 0; i < copy_lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(copy_lines[i], m, console_copy_line())) << copy_lines[i];
    // Per repetition: > a, > b, < a, < b.
    const std::size_t k = i % 4;
    EXPECT_EQ(m[1].str(), k < 2 ? ">" : "<");
    EXPECT_EQ(m[2].str(), names[k % 2]);
    EXPECT_EQ(m[3].str(), "   65536");
    unsigned long buf = std::stoul(m[4].str());
    EXPECT_GE(buf, 512u);
    EXPECT_LE(buf, 4096u);
    if (k == 0) buf_of_rep = m[4].str();
    EXPECT_EQ(m[4].str(), buf_of_rep) << "one buffer size per repetition";
    // This group is optional in the pattern, so the word is checked just where a line carries it.
    // "READ " has a blank to match the width of "WRITE".
    if (m[6].matched) {
      EXPECT_EQ(m[6].str(), k < 2 ? "WRITE" : "READ ");
    }
  }
  std::string log = read_whole_file(dir / "vantor.log");
  std::vector<std::string> log_lines;
  for (const std::string& l : lines_of(log)) {
    if (l.starts_with("> ") || l.starts_with("< ")) log_lines.push_back(l);
  }
  ASSERT_EQ(log_lines.size(), 8u) << log;
  for (std::size_t i = 0; i < log_lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(log_lines[i], m, log_copy_line())) << log_lines[i];
    std::smatch c;
    // The result can be ignored: the ASSERT in the first loop has already shown that this console
    // line matches.
    std::regex_match(copy_lines[i], c, console_copy_line());
    // The same index must mean the same copy on both sides: direction, name, size and buffer
    // agree. The speed is left out of the comparison.
    EXPECT_EQ(m[1].str() + m[2].str() + m[3].str() + m[4].str(),
              c[1].str() + c[2].str() + c[3].str() + c[4].str());
  }
  // Statistics: 2 repetitions x 2 copies x 64k per destination, 4 passes each.
  std::regex stat(".{20} 262144 {10}     [0-9]+\\.[0-9] *Kb/sec      4        0\r");
  // Two matches, one table row for each destination; the pattern accepts any 20 characters as the
  // name.
  EXPECT_EQ(count_matches(log, stat), 2) << log;
  EXPECT_NE(log.find("Destination          Size transfered     AVR  performance   #pass    "
                     "#failure\r\n"),
            std::string::npos);

  // Everything stays in place: the test file, the read-back file, each copy.
  const std::string test_file = read_whole_file(dir / "M1");
  EXPECT_EQ(test_file.size(), 65536u);
  EXPECT_EQ(read_whole_file(dir / "M1.bac"), test_file);
  EXPECT_EQ(read_whole_file(dir / "a/M1"), test_file);
  EXPECT_EQ(read_whole_file(dir / "b/M1"), test_file);
}

TEST(CopyLines, NoPassLogKeepsCopyLinesOffTheLog) {
  TempDir dir;
  // -L keeps the passes out of the log, while the console still shows all 4 lines: 2 repetitions
  // of a write and a read pass.
  Result r = run_to_a(dir, {"-n", "2", "-s", "8k", "-L", "-v"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(count_matches(r.out, console_copy_line()), 4);
  std::string log = read_whole_file(dir / "vantor.log");
  EXPECT_NE(log.find("     NO PASS INFO ON LOGFILE - SAVE DISK SPACE\r\n"), std::string::npos);
  // The line feed in front ties the search to the start of a line, so a ">" inside other text does
  // not count.
  EXPECT_EQ(log.find("\n> "), std::string::npos) << log;
  EXPECT_EQ(log.find("\n< "), std::string::npos) << log;
  EXPECT_EQ(log.find("Compare"), std::string::npos);
  // The totals still include the passes that were not logged: 4 copies of 8192 bytes are 32768.
  std::regex stat(".{20} 32768 {11}     .* Kb/sec      4        0\r");
  EXPECT_EQ(count_matches(log, stat), 1) << log;
}

// -n 2 -N 3 is six repetitions; each cycle starts the fixed size afresh.
TEST(Repetitions, TwoTimesThreeCyclesRestartTheSize) {
  TempDir dir;
  fs::create_directory(dir / "a");
  fs::create_directory(dir / "b");
  Result r = run(dir.path(), {"M1", "-t", (dir / "a") + "," + (dir / "b"), "-n", "2", "-N", "3",
                              "-s", "1k", "-i", "1k", "-v"});
  ASSERT_EQ(r.code, 0) << r.out;
  // 2 repetitions x 3 cycles x 2 destinations x 2 passes = 24.
  EXPECT_EQ(count_matches(r.out, console_copy_line()), 24);
  std::vector<std::string> sizes;
  std::smatch m;
  for (const std::string& l : lines_of(r.out)) {
    // Write lines to one destination give a single entry per repetition, so the list below reads
    // as the sizes in the order they were used.
    if (l.starts_with("> " + field15(dir / "a")) && std::regex_match(l, m, console_copy_line())) {
      sizes.push_back(m[3].str());
    }
  }
  // Within a cycle the size goes from 1024 to 2048; the next cycle begins at 1024 again instead of
  // going on to 3072.
  const std::vector<std::string> expected = {"    1024", "    2048", "    1024",
                                             "    2048", "    1024", "    2048"};
  EXPECT_EQ(sizes, expected);
  EXPECT_TRUE(has_line(r.out, "     CYCLES       3"));
}

TEST(TestFile, UserFileIsWhatReachesTheDestinations) {
  TempDir dir;
  // Arbitrary bytes rather than text, so a line-end conversion or a stop at a zero byte would show
  // in the comparisons below.
  const std::string user = random_bytes(30000, 7);
  write_file(dir / "user.dat", user);
  Result r = run_to_a(dir, {"-f", dir / "user.dat", "-n", "2", "-v"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(count_matches(r.out, console_copy_line()), 4);
  // The size stands right-aligned in eight columns, here three blanks and five digits.
  EXPECT_NE(r.out.find("   30000 bytes "), std::string::npos);
  // The user's file arrives under the machine's name in the working folder, and the destination
  // and the read-back file hold the same bytes.
  EXPECT_EQ(read_whole_file(dir / "M1"), user);
  EXPECT_EQ(read_whole_file(dir / "a/M1"), user);
  EXPECT_EQ(read_whole_file(dir / "M1.bac"), user);
}

// The pattern text on the command line keeps the blank before the next switch.
TEST(TestFile, PatternGrowsByIncrementAndContinuesThePattern) {
  TempDir dir;
  fs::create_directory(dir / "a");
  // The pattern is the three characters "AB " with its blank. The file grows from "AB AB" by " AB
  // " and then by "AB A", each part going on where the last one stopped.
  Result r = run(dir.path(), args_of("M1", "-t " + (dir / "a") + " -p AB -s 5 -i 4 -n 3 -v"));
  ASSERT_EQ(r.code, 0) << r.out;
  std::vector<std::string> sizes;
  std::smatch m;
  for (const std::string& l : lines_of(r.out)) {
    if (l.starts_with("> ") && std::regex_match(l, m, console_copy_line())) {
      sizes.push_back(m[3].str());
    }
  }
  EXPECT_EQ(sizes, (std::vector<std::string>{"       5", "       9", "      13"}));
  // 13 bytes are four whole patterns and one letter. Starting the pattern afresh at each increment
  // would give "AB ABAB AAB A" instead.
  EXPECT_EQ(read_whole_file(dir / "M1"), "AB AB AB AB A");
  EXPECT_EQ(read_whole_file(dir / "a/M1"), "AB AB AB AB A");
}

// -z 1 with one destination: a pause after the write pass and after the read pass.
TEST(Sleep, OneSecondAfterEveryDestination) {
  TempDir dir;
  Result r = run_to_a(dir, {"-n", "1", "-s", "1k", "-z", "1", "-v"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(has_line(r.out, "     SLEEP TIME IN SECOND: 1"));
  // Two pauses of one second set the lower bound; a single pause would normally fall short of it.
  // The upper bound leaves about four seconds for the copying itself.
  EXPECT_GE(r.seconds, 2.0);
  EXPECT_LT(r.seconds, 6.0);
  EXPECT_EQ(count_matches(r.out, console_copy_line()), 2);
}

}  // namespace
