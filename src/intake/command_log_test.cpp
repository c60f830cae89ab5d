/*
 * Drives whole commands through the test fixture and compares exit code, console text and log
 * bytes exactly. A log is expected to be the framed header followed by the console text with CRLF
 * line ends, so most cases build one string and check it on both sides. Nearly every command is
 * made to end in an ERROR, by a missing destination, an unknown switch or a conflict, which stops
 * it soon after the log opens. Refused log names must fail before that point.
 */
#include "intake/command_log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/settings.h"
#include "platform/dos.h"
#include "support/command_fixture.h"
#include "support/test_run.h"

namespace {

// Opens the log whether or not it exists, so a failed open points to sharing and not to a missing
// file.
constexpr USHORT LOG_FLAGS = OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW;
constexpr USHORT LOG_MODE = OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYREADWRITE;

// With no -l the log is vantor.log, and of the optional echo lines only the one for -L appears.
TEST_F(CommandTest, LogOfACommandStoppedAfterTheEcho) {
  const std::string console =
      "\n\nINPUT OPTIONS -L \n"
      "     BUFFER SIZE  1..1024\n"
      "     LOGFILE      vantor.log\n"
      "     CONTINUE     OFF\n"
      "     NO PASS INFO ON LOGFILE - SAVE DISK SPACE\n"
      "ERROR: Destinations must be provided\n";
  Outcome o = run("-L ");
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(o.out, console);
  EXPECT_EQ(log(), header("") + crlf(console));
}

TEST_F(CommandTest, EveryEchoLineInOrder) {
  // The sizes go past 32 bits on purpose: 4194305k is 4194305 * 1024 = 4294968320, which is 1024
  // above 2^32, and 5g is 5368709120. Giving -f with -s ends the command, but only after the full
  // echo. -v and -S have no echo line.
  const std::string command =
      "-t A: C:\\TEST -f x -s 4194305k -i 70000 -r 1..5g -b 3..4k -p pat -c -n 32767 -N 3 "
      "-C hi -D -L -P -z 5 -l e.log -v -S ";
  const std::string echo =
      "     DESTINATIONS A: C:\\TEST \n"
      "     FILE NAME    x\n"
      "     FILE SIZE    4294968320\n"
      "     INCREMENT    70000\n"
      "     RANGE        1..5368709120\n"
      "     BUFFER SIZE  3..4096\n"
      "     PATTERN      pat \n"
      "     LOGFILE      e.log\n"
      "     CONTINUE     ON\n"
      "     TIMES        32767\n"
      "     CYCLES       3\n"
      "     COMMENT      hi \n"
      "     DEBUG MODE   ON\n"
      "     NO PASS INFO ON LOGFILE - SAVE DISK SPACE\n"
      "     OUTPUT ERROR LOG TO PRN:\n"
      "     SLEEP TIME IN SECOND: 5\n"
      "ERROR: switch -f conflicts with -s!\n";
  Outcome o = run(command);
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(o.out, input_options(command) + echo);
  EXPECT_EQ(log("e.log"), header("hi ") + crlf(input_options(command) + echo));
  EXPECT_FALSE(fs::exists(work_ / "vantor.log"));
}

// The 13 in the checks is the length of "earlier run" with its CR and LF; a log opened at its
// start would lose those bytes.
TEST_F(CommandTest, EachCommandAppendsItsHeaderToTheLog) {
  { std::ofstream(work_ / "vantor.log", std::ios::binary) << "earlier run\r\n"; }
  run("-c ");
  const std::string first = log();
  run("-T ");
  EXPECT_EQ(first.substr(0, 13), "earlier run\r\n");
  EXPECT_EQ(first.substr(13, header("").size()), header(""));
  EXPECT_EQ(log(),
            first + header("") + crlf(input_options("-T ") + "ERROR: Unknown switch -> -T \n"));
}

struct CommentCase {
  std::string command;
  std::string comment;
};

// Each -C text keeps its closing blank, so two pieces join as "first second ". A pair of hyphens
// gives one, percent signs must come out untouched, and 49 characters are kept: with 200 a's
// first, no b is ever seen.
TEST_F(CommandTest, CommentIsJoinedCutAndWrittenAsItStands) {
  const CommentCase cases[] = {
      {"-C first -t A: -C second -i 1 ", "first second "},
      {"-C 100%s done%d -c ", "100%s done%d "},
      {"-Cx -Cy -c", "x y "},
      {"-C a--b ", "a-b "},
      {"-C  \tlead ", "lead "},
      {"-C" + std::string(60, 'c'), std::string(49, 'c')},
      {"-C " + std::string(200, 'a') + " -C " + std::string(200, 'b'), std::string(49, 'a')},
  };
  for (const CommentCase& c : cases) {
    SCOPED_TRACE(c.command.substr(0, 60));
    Outcome o = run_on_new_log(c.command);
    EXPECT_EQ(o.result, 1);
    EXPECT_STREQ(ctx.settings.comment, c.comment.c_str());
    EXPECT_EQ(ctx.settings.comment_given, 1);
    EXPECT_EQ(log().substr(0, header(c.comment).size()), header(c.comment));
    EXPECT_NE(o.out.find("     COMMENT      " + c.comment + "\n"), std::string::npos);
  }
}

struct LogNameCase {
  std::string command;
  std::string log_name;
  std::string message;  // the command's last message
};

TEST_F(CommandTest, LogNameIsJoined) {
  const std::string no_dest = "ERROR: Destinations must be provided\n";
  fs::create_directory(work_ / "dir");
  // Words join without a blank between them. An empty second -l is harmless because the joined
  // text is still "a.log"; 49 characters is the longest name taken.
  const LogNameCase cases[] = {
      {"-l a.log -l b.log -c ", "a.logb.log", no_dest},
      {"-l a.log -l -c ", "a.log", no_dest},
      {"-lx.log", "x.log", no_dest},
      {"-l " + std::string(49, 'n'), std::string(49, 'n'), no_dest},
      {"-l dir\\run--1.log ", "dir\\run-1.log", no_dest},
  };
  for (const LogNameCase& c : cases) {
    SCOPED_TRACE(c.command);
    Outcome o = run(c.command);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(std::string(ctx.settings.log_name), c.log_name);
    EXPECT_EQ(ctx.settings.log_name_given, 1);
    std::string file = c.log_name;
    // The setting keeps the backslash as typed, while the file is looked up with a forward slash.
    for (char& ch : file) ch = ch == '\\' ? '/' : ch;
    const std::string bytes = log(file.c_str());
    EXPECT_EQ(bytes.substr(0, header("").size()), header(""));
    EXPECT_EQ(bytes.substr(bytes.size() - crlf(c.message).size()), crlf(c.message));
    fs::remove(work_ / file);
  }
  EXPECT_FALSE(fs::exists(work_ / "vantor.log"));
}

// The scan stops at the first -l whose joined text is empty, so in "-l -l a.log " the later name
// does not help.
TEST_F(CommandTest, LogNameMissingWritesNoLog) {
  for (const char* command : {"-l -t A: ", "-c -l ", "-l", "-l\t-c", "-l -l a.log "})
    expect_refused_before_log({command, "ERROR: -l needs a logfile name\n"});
}

// Names that would send the log somewhere else than the user meant, or into
// a file the run itself reads or writes: refused before anything is written.
TEST_F(CommandTest, LogNameThatIsCutOrNamesARunFileWritesNoLog) {
  std::strcpy(ctx.machine_id, "M1");
  std::strcpy(ctx.readback_name, "M1.bac");
  // The limit holds for the joined name: 25 + 25 = 50 is one too many, just as a single word of 50
  // is. "./M1.bac" differs from "M1.bac" as text, so only a comparison of the files themselves can
  // match them.
  const Refusal cases[] = {
      {"-l " + std::string(50, 'n') + " -t A: ",
       "ERROR: -l log file name longer than 49 characters\n"},
      {"-l " + std::string(25, 'n') + " -l " + std::string(25, 'n'),
       "ERROR: -l log file name longer than 49 characters\n"},
      {"-l M1 -t A: ", "ERROR: log file M1 and M1 are the same file\n"},
      {"-l ./M1.bac -t A: ", "ERROR: log file ./M1.bac and M1.bac are the same file\n"},
  };
  for (const Refusal& c : cases) expect_refused_before_log(c);
  std::strcpy(ctx.options_file_name, "cmds.txt");
  expect_refused_before_log(
      {"-l cmds.txt -t A: ", "ERROR: log file cmds.txt and cmds.txt are the same file\n"});
  // An empty name is left out of the comparison with the log.
  ctx.options_file_name[0] = '\0';
}

TEST_F(CommandTest, LogHeldByAnotherOpenerIsRefused) {
  // A finished command has closed its log: an exclusive open now succeeds.
  run("-c ");
  const std::string before = log();
  HFILE held = 0;
  USHORT action = 0;
  ASSERT_EQ(DosOpen("vantor.log", &held, &action, 0, 0, LOG_FLAGS, LOG_MODE, 0), NO_ERROR);

  // The unknown -T goes unreported, since the log is opened before the switches are parsed.
  Outcome o = run("-t A: -T ");
  EXPECT_EQ(o.result, 1);
  // A sharing conflict is the one cause the duplicate-name hint is for.
  EXPECT_EQ(o.out,
            "ERROR: Log File Open Error - vantor.log (in use by another opener)\n"
            "Check for duplicated log filename\n");

  // The pieces join to "other.log", which nobody holds, so this command gets as far as the
  // parser's error.
  o = run("-l other -l .log -T ");
  EXPECT_EQ(o.result, 1);
  EXPECT_NE(o.out.find("ERROR: Unknown switch"), std::string::npos);

  (void)DosClose(held);
  // Read only after the close, as the hold denies reading too; the refused command must have added
  // nothing.
  EXPECT_EQ(log(), before);
  HFILE other = 0;
  // An exclusive open succeeds only if the command closed its log even though it ended in an
  // ERROR.
  EXPECT_EQ(DosOpen("other.log", &other, &action, 0, 0, LOG_FLAGS, LOG_MODE, 0), NO_ERROR);
  (void)DosClose(other);
}

// Any other cause is named, and the duplicate-name hint would send the user
// after the wrong one.
TEST_F(CommandTest, LogOpenErrorNamesTheSystemsReason) {
  // The directory does not exist, so the open fails without a sharing conflict and the output ends
  // after the one line.
  Outcome o = run("-l nodir/x.log -t A: -T ");
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(o.out, "ERROR: Log File Open Error - nodir/x.log (No such file or directory)\n");
}

}  // namespace
