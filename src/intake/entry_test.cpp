// The program entry run as a real process (with a runner that records every
// command text) in a temporary directory: banner and usage, the argument and
// machine ID checks, the exit codes, and the options-file rules.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/child.h"
#include "support/temp_dir.h"
#include "support/text_count.h"

namespace {

namespace fs = std::filesystem;

// VANTOR_BIN_DIR comes from the build, so both programs are started by full path although each
// child runs inside a temporary directory. Most tests use this runner program, which prints each
// command text instead of testing destinations; that is what lets them name drives such as A:
// freely.
const std::string TEST_PROGRAM = std::string(VANTOR_BIN_DIR) + "/entry_runner_testprog";
// The real program is started only with argument lists that end at the usage or version text, so
// no run of it gets as far as a command.
const std::string VANTOR_PROGRAM = std::string(VANTOR_BIN_DIR) + "/vantor";

// Compared byte for byte at the start of the output, so the blank line that closes the banner
// counts too.
const std::string BANNER_TEXT =
    "Zeko Vantor -- Drelmo, Test Version 1.3b, Nov. 1989\n"
    "Copyright (c) 2026 the Vantor developers; MIT licence.\n"
    "\n";

// Also compared exactly: the three blanks after the switch letters and the empty last line are
// part of the expected text.
const std::string USAGE =
    "Usage: vantor <machine ID> -tfsirbpcnNClLDvSPzo   \n"
    "\n"
    "              -t <destinations>\n"
    "              -f <filename>\n"
    "              -s <file size>\n"
    "              -i <increment number>\n"
    "              -r <file size range>\n"
    "              -b <transmit buffer size range>\n"
    "              -p <pattern>\n"
    "              -c [activate continue mode]\n"
    "              -n <number of times>\n"
    "              -N <number of cycles>\n"
    "              -C <your comment>\n"
    "              -l <log file>\n"
    "              -L [no log output for compare PASS]\n"
    "              -D [activate debugging mode]\n"
    "              -v [disable VIO on screen]\n"
    "              -S [stop options file upon error]\n"
    "              -P [output error log to PRN:]\n"
    "              -z <time in seconds to sleep>\n"
    "              -o <options file>\n"
    "\n";

using testsupport::TempDir;

// What one child process left behind. With no RUN line in the output, commands stays empty and
// all_reset stays true, so all_reset says something only together with a check of commands.
struct EntryRun {
  int code = -1;  // -1: killed or did not end in time
  std::string out;
  std::vector<std::string> commands;  // texts the runner was given, in order
  bool all_reset = true;              // every command started from reset settings
};

// Runs the entry with `args` (after the program name) in `dir`.
EntryRun run_entry(const fs::path& dir, const std::vector<std::string>& args,
                   const std::string& program = TEST_PROGRAM) {
  const fs::path out = dir / ".console";
  // The program's own path comes first as argv[0], which is why messages that number arguments
  // count the machine ID as argument 1 and its first switch as argument 2.
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  testsupport::Child child(dir.string(), all, out.string(), out.string() + ".err");
  EntryRun r;
  // The exit code is taken over only if the child ended within ten seconds with a code below 128.
  // Otherwise code keeps its -1, which matches none of the expected 0 or 1, so a hang or a crash
  // fails the test instead of passing for an ordinary error.
  if (child.wait(std::chrono::seconds(10)) && child.exit_code() < 128) r.code = child.exit_code();
  r.out = child.out();
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    // Banner, machine ID and error lines are skipped; only the runner's own lines describe a
    // command.
    if (line.rfind("RUN[", 0) != 0) continue;
    // Searching from the right keeps a command text whole even if it contains the marker itself.
    // Each RUN line must carry the marker, since the position found is used unchecked below.
    std::size_t end = line.rfind("] reset=");
    // The text starts after the four characters of "RUN[". For "RUN[-t A: -c ] reset=1" the marker
    // is at 13, so nine characters are taken: "-t A: -c " with its closing blank.
    r.commands.push_back(line.substr(4, end - 4));
    // Only the nine characters up to the digit are compared, so whatever follows, such as the
    // read-back name, has no influence.
    if (line.compare(end, 9, "] reset=1") != 0) r.all_reset = false;
  }
  return r;
}

// An empty part is found in every text. Table rows with an empty message therefore pass this check
// and rely on their other expectations.
bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(Entry, UsageTextAndTheInformationalOptions) {
  TempDir dir;
  const struct {
    std::vector<std::string> args;
    int code;
    std::string out;
  } cases[] = {
      {{}, 1, BANNER_TEXT + USAGE},
      {{"PC1"}, 1, BANNER_TEXT + USAGE},
      {{"--help"}, 0, BANNER_TEXT + USAGE},
      {{"--version"}, 0, BANNER_TEXT + "vantor " VANTOR_VERSION "\n"},
  };
  // Running the same rows against both programs shows that the recording runner's entry prints the
  // same texts and returns the same codes as the real one.
  for (const std::string& program : {TEST_PROGRAM, VANTOR_PROGRAM}) {
    for (const auto& c : cases) {
      // The first row has no arguments, and args[0] on an empty vector would be undefined
      // behaviour.
      SCOPED_TRACE(program + " " + (c.args.empty() ? "" : c.args[0]));
      EntryRun r = run_entry(dir.path(), c.args, program);
      EXPECT_EQ(r.code, c.code);
      EXPECT_EQ(r.out, c.out);
    }
  }
}

TEST(Entry, MachineIdAndItsLocalFileNames) {
  TempDir dir;
  // The ID is shown cut to at most twelve bytes, and the read-back name is the part before the
  // first dot plus ".bac": "x.y.z" gives x.bac. The limit counts bytes, not characters: ten
  // letters and a two-byte "é" fill it exactly and stay whole, while eleven letters would leave
  // room for half of it, so it is dropped.
  const struct {
    const char* id;
    const char* shown;
    const char* readback;
  } cases[] = {
      {"SERVER1", "SERVER1", "SERVER1.bac"},
      {"PC2.TST", "PC2.TST", "PC2.bac"},
      {"ABCDEFGHIJKL", "ABCDEFGHIJKL", "ABCDEFGHIJKL.bac"},
      {"ABCDEFGHIJKLMN", "ABCDEFGHIJKL", "ABCDEFGHIJKL.bac"},
      {"1abc", "1abc", "1abc.bac"},
      {"a-b", "a-b", "a-b.bac"},
      {"x.y.z", "x.y.z", "x.bac"},
      // The cut never splits a character: "é" would straddle the twelfth byte.
      {"ABCDEFGHIJK\xC3\xA9", "ABCDEFGHIJK", "ABCDEFGHIJK.bac"},
      {"ABCDEFGHIJ\xC3\xA9", "ABCDEFGHIJ\xC3\xA9", "ABCDEFGHIJ\xC3\xA9.bac"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EntryRun r = run_entry(dir.path(), {c.id, "-t", "A:", "-c"});
    EXPECT_EQ(r.code, 0);
    // The whole output is compared, so an extra message fails too. The command text has a blank
    // after every argument, the last one included, and the machine ID is not part of it.
    EXPECT_EQ(r.out, BANNER_TEXT + "MACHINE ID     " + c.shown +
                         "\nRUN[-t A: -c ] reset=1 readback=" + c.readback + "\n");
  }
}

TEST(Entry, ExitCodes) {
  TempDir dir;
  // The runner reports a command for the destination fail: as failed and one for A: or B: as
  // passed. Failing first and passing last shows that the exit code covers all commands and not
  // just the last.
  dir.write("oklast", "-t fail:\n-t A:\n");
  dir.write("passes", "-t A:\n-t B:\n");
  dir.write("faillast", "-t A:\n-t fail:\n");
  // -S takes effect only in the command that fails: here the third command is not reached. In the
  // file below, -S stands in a passing command after an earlier failure, and all three run.
  dir.write("stop", "-t A:\n-t fail: -S\n-t B:\n");
  dir.write("nostop", "-t fail:\n-t A: -S\n-t B:\n");
  dir.write("comments", "* only\n\n   # remarks\n");
  // The + leaves the command waiting for a next line that does not come, so the file counts as
  // holding no command.
  dir.write("openend", "# no command ends\n-t A: +\n");
  // Writing a file inside is what makes cmdsdir exist as a directory.
  dir.write("cmdsdir/.keep", "");
  // One character past the 298 that an argument may have.
  const std::string long_arg(299, 'x');
  // message is a part of the output, not all of it, and commands is how many texts the runner
  // received. Zero there shows that an error was found before anything ran.
  const struct {
    const char* what;
    std::vector<std::string> args;
    int code;
    std::string message;
    std::size_t commands;
  } cases[] = {
      {"no arguments", {}, 1, "Usage: ", 0},
      {"machine ID only", {"PC1"}, 1, "Usage: ", 0},
      {"machine ID not a letter or digit",
       {"-X", "-t", "A:"},
       1,
       "ERROR: Illegal machine ID -X\n",
       0},
      {"illegal machine ID shown whole",
       {"_ABCDEFGHIJKLMNOP", "-c"},
       1,
       "ERROR: Illegal machine ID _ABCDEFGHIJKLMNOP\n",
       0},
      {"machine ID leaving its folders",
       {"s/../../keep", "-t", "A:"},
       1,
       "ERROR: Illegal machine ID s/../../keep - \"/\", \"\\\" and \"..\" are not allowed\n",
       0},
      {"machine ID with a backslash",
       {"sub\\z", "-t", "A:"},
       1,
       "ERROR: Illegal machine ID sub\\z - ",
       0},
      {"machine ID with two dots", {"a..b", "-t", "A:"}, 1, "ERROR: Illegal machine ID a..b - ", 0},
      {"slash past the twelfth character",
       {"ABCDEFGHIJKL/x", "-t", "A:"},
       1,
       "ERROR: Illegal machine ID ABCDEFGHIJKL/x - ",
       0},
      {"machine ID that is its own read-back name",
       {"M.bac", "-t", "A:"},
       1,
       "ERROR: Illegal machine ID M.bac - its read-back file M.bac is the test file itself\n",
       0},
      {"the same in another case",
       {"M.BAC", "-t", "A:"},
       1,
       "ERROR: Illegal machine ID M.BAC - its read-back file M.bac is the test file itself\n",
       0},
      {"a .bac that is not the read-back name",
       {"M.x.bac", "-t", "A:"},
       0,
       "MACHINE ID     M.x.bac\n",
       1},
      {"command line, test ran", {"PC1", "-t", "A:"}, 0, "MACHINE ID     PC1\n", 1},
      {"command line, failed", {"PC1", "-t", "fail:"}, 1, "MACHINE ID     PC1\n", 1},
      {"options file cannot be opened",
       {"PC1", "-o", "missing.txt"},
       1,
       "OPTIONS FILE   missing.txt\nERROR: options file open error!\n",
       0},
      {"options file with an empty name",
       {"PC1", "-o"},
       1,
       "OPTIONS FILE   \nERROR: options file open error!\n",
       0},
      // A failed command is not forgotten when a later one passes.
      {"end of file after a failed and a passing command", {"PC1", "-o", "oklast"}, 1, "", 2},
      {"end of file after a failing command", {"PC1", "-o", "faillast"}, 1, "", 2},
      {"stop request after a failing command", {"PC1", "-o", "stop"}, 1, "", 2},
      {"-S in a passing command does not stop", {"PC1", "-o", "nostop"}, 1, "", 3},
      {"options file without commands",
       {"PC1", "-o", "comments"},
       1,
       "ERROR: options file comments holds no command\n",
       0},
      {"options file ending in an open continuation",
       {"PC1", "-o", "openend"},
       1,
       "ERROR: options file openend holds no command\n",
       0},
      {"options file that is a directory",
       {"PC1", "-o", "cmdsdir"},
       1,
       "ERROR: options file cmdsdir is not a regular file or a pipe\n",
       0},
      {"argument of 299 characters",
       {"PC1", "-C", long_arg},
       1,
       "ERROR: argument 3 longer than 298 characters - xxxx",
       0},
      {"what follows the options file's name is ignored, however long",
       {"PC1", "-o", "passes", long_arg},
       0,
       "OPTIONS FILE   passes\n",
       2},
      {"options file name with a single hyphen",
       {"PC1", "-o", "my-cmds.txt"},
       1,
       "ERROR: a single hyphen inside \"my-cmds.txt\" starts no switch; write it as \"--\"\n",
       0},
      {"options file name of 50 characters",
       {"PC1", "-o", std::string(50, 'n')},
       1,
       "ERROR: options file name longer than 49 characters - " + std::string(50, 'n') + "\n",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EntryRun r = run_entry(dir.path(), c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_TRUE(contains(r.out, c.message)) << r.out;
    EXPECT_EQ(r.commands.size(), c.commands) << r.out;
    EXPECT_TRUE(r.all_reset);
  }
}

TEST(Entry, CommandTextFromTheCommandLine) {
  TempDir dir;
  // Seventeen arguments of 298 characters make 5083 characters with their
  // blanks; one more is past the 5119 the command text holds.
  std::vector<std::string> fits = {"PC1"};
  // Each argument adds its 298 characters and a blank, 17 * 299 = 5083, which leaves 36 characters
  // of room.
  for (int i = 0; i < 17; ++i) fits.push_back(std::string(298, 'a' + i));
  std::vector<std::string> too_long = fits;
  // "-c" and its blank bring the text to 5086, and the 40 characters with theirs to 5127, past
  // 5119. Each single argument is short enough, so only the total can be the reason for the
  // refusal.
  too_long.push_back("-c");
  too_long.push_back(std::string(40, 'z'));

  EntryRun r = run_entry(dir.path(), fits);
  EXPECT_EQ(r.code, 0);
  ASSERT_EQ(r.commands.size(), 1u);
  EXPECT_EQ(r.commands[0].size(), 17u * 299u);

  r = run_entry(dir.path(), too_long);
  EXPECT_EQ(r.code, 1);
  // The command is refused whole; a shortened text must not reach the runner, which would then
  // work on other settings than those typed.
  EXPECT_TRUE(r.commands.empty());
  EXPECT_TRUE(contains(r.out, "ERROR: command longer than 5119 characters\n")) << r.out;

  // After an options file's name the command text may be cut; only a cut
  // that could reach into the name itself is refused.
  dir.write("oklast", "-t A:\n");
  std::vector<std::string> options = {"PC1", "-o", "oklast"};
  // "-o oklast " takes 10 characters and the filler 18 * 291 = 5238, so the cut falls well behind
  // the name and the file is still read.
  for (int i = 0; i < 18; ++i) options.push_back(std::string(290, 'a'));
  r = run_entry(dir.path(), options);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.commands, std::vector<std::string>{"-t A:"});
  std::vector<std::string> name_at_the_cut = {"PC1", "-o"};
  // Now the blanks come first: 3 + 5238 = 5241 characters stand before the name, so it would lie
  // wholly behind the cut.
  for (int i = 0; i < 18; ++i) name_at_the_cut.push_back(std::string(290, ' '));
  name_at_the_cut.push_back("oklast");
  r = run_entry(dir.path(), name_at_the_cut);
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.commands.empty());
  EXPECT_TRUE(contains(r.out, "ERROR: command longer than 5119 characters\n")) << r.out;

  // An upper-case -O is an ordinary command for the parser to judge.
  dir.write("cmds.txt", "-t A:\n");
  r = run_entry(dir.path(), {"PC1", "-O", "cmds.txt"});
  // The text arrives unchanged, and cmds.txt is not opened: its "-t A:" would otherwise show up
  // here.
  EXPECT_EQ(r.commands, std::vector<std::string>{"-O cmds.txt "});
  EXPECT_FALSE(contains(r.out, "OPTIONS FILE"));
}

TEST(Entry, OptionsFileName) {
  TempDir dir;
  dir.write("cmds.txt", "-t A:\n");
  // A decoy: if the name "my--cmds.txt" were cut at its hyphen, this file would be opened and
  // WRONG: would appear among the commands.
  dir.write("my", "-t WRONG:\n");
  dir.write("my-cmds.txt", "-t MY:\n");
  dir.write("sub/inner.txt", "-t SUB:\n");
  // name is the file name as the program shows it, with "--" already turned into one hyphen but a
  // backslash left as typed. The file that is opened for "sub\inner.txt" is nevertheless
  // sub/inner.txt.
  const struct {
    std::vector<std::string> args;
    const char* name;
    const char* command;
  } cases[] = {
      {{"-o", "cmds.txt"}, "cmds.txt", "-t A:"},
      {{"-ocmds.txt"}, "cmds.txt", "-t A:"},
      {{"-o", "cmds.txt", "-c", "-t", "IGNORED:"}, "cmds.txt", "-t A:"},
      {{"-o", "my--cmds.txt"}, "my-cmds.txt", "-t MY:"},
      {{"-o", "sub\\inner.txt"}, "sub\\inner.txt", "-t SUB:"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"PC1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.name);
    EntryRun r = run_entry(dir.path(), args);
    EXPECT_EQ(r.code, 0);
    // Both lines are searched for as one text, so they must follow each other directly and in this
    // order.
    EXPECT_TRUE(contains(r.out, std::string("MACHINE ID     PC1\nOPTIONS FILE   ") + c.name + "\n"))
        << r.out;
    // A command from a file has no blank added at its end, unlike one built from the command
    // line's arguments.
    EXPECT_EQ(r.commands, std::vector<std::string>{c.command});
  }
}

TEST(Entry, OptionsFileLines) {
  // The longest line that is accepted; a carriage return before the line feed is not counted.
  const std::string l298(298, 'q');
  const std::string l299(299, 'q');
  std::string over_5119;
  for (int i = 0; i < 18; ++i) over_5119 += std::string(290, 'k') + "+\n";
  // commands lists the exact texts in order, so a refused command must be missing while those
  // after it still run. Joining drops the + and adds nothing: "-t A: +" and "-c" give "-t A: -c".
  // A command counts once the line feed of its last line is read, so text left open at the end of
  // the file is not run and does not change the exit code.
  const struct {
    const char* what;
    std::string file;
    std::vector<std::string> commands;
    int code;
    std::string message;
  } cases[] = {
      {"the two-command example",
       "* nightly run\n"
       "-t A: B: +\n"
       "   D: -s 64k -b 512..8k -n 10 -C first\n"
       "-t C: -r 1k..32k -N 3 -S\n",
       {"-t A: B:    D: -s 64k -b 512..8k -n 10 -C first", "-t C: -r 1k..32k -N 3 -S"},
       0,
       ""},
      {"comments and empty lines",
       "* star\n$ dollar\n# hash\n   # after blanks\n\n   \n-t A:\n",
       {"-t A:"},
       0,
       ""},
      {"carriage returns before line feeds",
       "# note\r\n\r\n  \r\n-t A: +\r\n-c\r\n",
       {"-t A: -c"},
       0,
       ""},
      {"a tab before # is a command", "\t# remark\n", {"\t# remark"}, 0, ""},
      {"+ followed by blanks ends the command", "-t A: +  \n-c\n", {"-t A: +  ", "-c"}, 0, ""},
      {"+ followed by a tab continues it", "-t A: +\tx\n-c\n", {"-t A: -c"}, 0, ""},
      {"a line starting unprintable is never continued",
       "\t-t A: +\n-c\n",
       {"\t-t A: +", "-c"},
       0,
       ""},
      {"comments inside a continued command",
       "-t A:+\n* between\n\n B: -c\n",
       {"-t A: B: -c"},
       0,
       ""},
      {"leading blanks of a line are kept", "   -t A:\n", {"   -t A:"}, 0, ""},
      {"a continuation left open at the end", "-t A:\n-t B: +\n", {"-t A:"}, 0, ""},
      {"a last line without a line feed", "-t A:\n-t B:", {"-t A:"}, 0, ""},
      {"a line of 298 characters", l298 + "\n" + l298 + "\r\n", {l298, l298}, 0, ""},
      {"a line of 299 characters is refused",
       "-t A:\n" + l299 + "\n-t C:\n",
       {"-t A:", "-t C:"},
       1,
       "ERROR: options file f line 2 longer than 298 characters - command skipped\n"},
      {"a refused line takes its whole command along",
       "-t A: +\n" + l299 + "+\n   more\n-t C:\n",
       {"-t C:"},
       1,
       "ERROR: options file f line 2 longer than 298 characters - command skipped\n"},
      {"a refused last command ends with 1",
       "-t A:\n" + l299 + "\n",
       {"-t A:"},
       1,
       "line 2 longer than 298 characters"},
      {"a long comment line is only a comment", "#" + l299 + "\n-t A:\n", {"-t A:"}, 0, ""},
      {"a command longer than 5119 characters is refused",
       over_5119 + "end\n-t C:\n",
       {"-t C:"},
       1,
       "ERROR: options file f line 18: command longer than 5119 characters - command skipped\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh directory for each row, since every row writes its own file under the same name f,
    // which the expected messages contain.
    TempDir dir;
    dir.write("f", c.file);
    EntryRun r = run_entry(dir.path(), {"PC1", "-o", "f"});
    EXPECT_EQ(r.commands, c.commands);
    EXPECT_EQ(r.code, c.code);
    EXPECT_TRUE(r.all_reset);
    EXPECT_TRUE(contains(r.out, c.message)) << r.out;
    // The search for an empty message above cannot fail, so a row that expects none has to rule
    // out errors explicitly.
    if (c.message.empty()) {
      EXPECT_FALSE(contains(r.out, "ERROR")) << r.out;
    }
    // A refused command is reported once, however many lines it still had.
    EXPECT_EQ(testsupport::count_substrings(r.out, "ERROR"), c.message.empty() ? 0 : 1) << r.out;
  }
}

}  // namespace
