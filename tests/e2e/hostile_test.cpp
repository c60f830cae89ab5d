// Hostile names and files, run as real processes on real file systems: each
// case is refused or survives as the user needs, and afterwards nothing but
// the run's own files (its log, test file, read-back file and destination
// copies) differs from before.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <map>
#include <set>

#include "support/e2e_support.h"
#include "support/fault_mount.h"

namespace {

using namespace e2e;

// Every entry under `root` (links not followed, mount points of FUSE skipped:
// their backing directories stand for them): kind, size, content and target.
using Tree = std::map<std::string, std::string>;

// Recurses depth first and adds to the one tree passed down. `relative` is "" at the root, so keys
// come out as "dest" and then "dest/M", the form in which the sets of own paths are written.
void walk(const std::string& root, const std::string& relative, Tree& tree) {
  for (const fs::directory_entry& e : fs::directory_iterator(root + "/" + relative)) {
    const std::string name =
        (relative.empty() ? "" : relative + "/") + e.path().filename().string();
    // lstat, not stat: a link must be recorded as a link, since stat would report the file it
    // points to. An entry that is gone by now is left out instead of failing the walk.
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      // The target's text is kept, not its content, so a dangling link can be recorded and a link
      // replaced by a file, or pointed elsewhere, shows as a change.
      tree[name] = "link " + fs::read_symlink(e.path()).string();
    } else if (S_ISDIR(st.st_mode)) {
      tree[name] = "dir";
      // The mount point keeps its "dir" entry but is not entered: its files would otherwise appear
      // a second time under the mount's name, where no set of own paths lists them.
      if (!faultfs::detail::is_mount_point(e.path().string())) walk(root, name, tree);
    } else if (S_ISREG(st.st_mode)) {
      // The whole content is the value, so a rewrite that keeps the size is still noticed.
      tree[name] = "file " + read_whole_file(e.path().string());
    } else {
      // Only the type bits are recorded here, so for sockets, devices and pipes a change of
      // permissions is not a difference.
      tree[name] = "other " + std::to_string(st.st_mode & S_IFMT);
    }
  }
}

// Taken once after a case is set up and once after its run. Planted links and files are therefore
// part of the first tree, and must survive like the rest unless listed as own.
Tree snapshot(const std::string& root) {
  Tree tree;
  walk(root, "", tree);
  return tree;
}

// Everything but `own` (paths relative to the root) is as it was.
void expect_only_own_changed(const Tree& before, const Tree& after,
                             const std::set<std::string>& own) {
  // This pass finds what was removed or changed, the second one what was added. An own path is
  // exempt from both: it may appear, change or vanish.
  for (const auto& [name, what] : before) {
    if (own.count(name)) continue;
    auto now = after.find(name);
    if (now == after.end()) {
      ADD_FAILURE() << name << " was removed";
    } else if (now->second != what) {
      // ADD_FAILURE does not stop the test, so one run reports all differences. The text is cut at
      // 60 characters, "file " included; a difference further in fails the check without being
      // visible in the message.
      ADD_FAILURE() << name << " changed: " << what.substr(0, 60) << " -> "
                    << now->second.substr(0, 60);
    }
  }
  for (const auto& [name, what] : after) {
    if (!own.count(name) && !before.count(name)) ADD_FAILURE() << name << " was made";
  }
}

// Also written into files that a wrongly shortened name would hit, so damage to them shows up
// against known content.
const std::string kPrecious = "the user's data\n";

// A run's directories: work/ (the current directory), dest/, and the user's
// keep/precious that no run may touch.
struct Scene {
  // Must stay the first member: the paths below are built from it, and members are initialised in
  // the order of their declaration.
  TempDir root;
  std::string work = root / "work";
  std::string dest = root / "dest";
  std::string precious = root / "keep/precious";
  Scene() {
    fs::create_directories(work);
    fs::create_directories(dest);
    root.write("keep/precious", kPrecious);
  }
  // Paths are relative to the root, matching the keys of a snapshot. The dot files hold captured
  // console output and follow the name given to Child, "sh" for example. Tests that write
  // elsewhere add their paths to this set.
  std::set<std::string> own() const {
    return {"work/vantor.log", "work/M",        "work/M.bac",   "dest/M",
            "work/.run.out",   "work/.run.err", "work/.sh.out", "work/.sh.err"};
  }
};

// One row of the table. `setup` runs before the first snapshot and `args` after it; both take the
// scene because its paths exist only at run time. An empty `message` leaves the exit code and the
// comparison of the trees as the checks.
struct Case {
  const char* what;
  std::function<void(Scene&)> setup;
  std::function<std::vector<std::string>(Scene&)> args;
  int code;
  std::string message;                   // a line of the console output
  std::set<std::string> untouched = {};  // own paths that must stay as they were
};

// Each row gets a scene of its own, so files planted for one case cannot affect another.
TEST(Hostile, RefusedOrSurvivedAndNothingElseChanged) {
  auto plain = [](Scene&) {};
  // An ordinary command that would pass on a clean scene, so that in the rows using it the planted
  // link is the reason for the refusal.
  auto one_small_run = [](Scene& s) {
    return std::vector<std::string>{"M", "-t", s.dest, "-s", "1k", "-n", "1", "-v"};
  };
  // One character over the 99 that -f accepts; the first 99 of it name an existing file in the
  // case below.
  const std::string long_name(100, 'f');
  // In the link rows the link's own path is listed as untouched, so it must still be a link to the
  // same target. The dangling link points to keep/new: writing through it would create that file,
  // which the second pass over the trees reports as made.
  const Case cases[] = {
      {"link at the destination's test file",
       [](Scene& s) { fs::create_symlink(s.precious, s.dest + "/M"); },
       one_small_run,
       1,
       "",
       {"dest/M"}},
      {"link at the local test file",
       [](Scene& s) { fs::create_symlink(s.precious, s.work + "/M"); },
       one_small_run,
       1,
       "ERROR: test file creation error - M",
       {"work/M"}},
      {"link at the read-back file",
       [](Scene& s) { fs::create_symlink(s.precious, s.work + "/M.bac"); },
       one_small_run,
       1,
       "",
       {"work/M.bac"}},
      {"link at the log",
       [](Scene& s) { fs::create_symlink(s.precious, s.work + "/vantor.log"); },
       one_small_run,
       1,
       "ERROR: Log File Open Error - vantor.log (Too many levels of symbolic links)",
       {"work/vantor.log"}},
      {"dangling link at the destination's test file",
       [](Scene& s) { fs::create_symlink(s.root / "keep/new", s.dest + "/M"); },
       one_small_run,
       1,
       "",
       {"dest/M"}},
      {"machine ID climbing out of the destination",
       [](Scene& s) { fs::create_directories(s.dest + "/s"); },
       [](Scene& s) {
         // Taken as a path under dest, this climbs from dest/s to dest, then to the root, and
         // lands on keep/precious. The set-up makes dest/s because the path would not resolve
         // without it.
         return std::vector<std::string>{"s/../../keep/precious", "-t", s.dest, "-n", "1", "-v"};
       },
       1,
       "ERROR: Illegal machine ID s/../../keep/precious - \"/\", \"\\\" and \"..\" are not allowed"},
      {"machine ID climbing out with backslashes", plain,
       [](Scene& s) {
         // Here a backslash is an ordinary character in a file name, yet the ID is refused by the
         // same rule as one with slashes.
         return std::vector<std::string>{"s\\..\\..\\keep", "-t", s.dest, "-n", "1", "-v"};
       },
       1, "ERROR: Illegal machine ID s\\..\\..\\keep - \"/\", \"\\\" and \"..\" are not allowed"},
      {"machine ID that is its own read-back name", plain,
       [](Scene& s) { return std::vector<std::string>{"M.bac", "-t", s.dest, "-n", "1", "-v"}; }, 1,
       "ERROR: Illegal machine ID M.bac - its read-back file M.bac is the test file itself"},
      {"-l name over its field, the cut name an existing file",
       [](Scene& s) { write_file(s.work + "/" + std::string(49, 'l'), kPrecious); },
       [](Scene& s) {
         // 50 characters, one over the limit. Cut silently to 49, the name would be that of the
         // file made in the set-up, and the log would go into it.
         return std::vector<std::string>{"M", "-t", s.dest, "-n",
                                         "1", "-v", "-l",   std::string(50, 'l')};
       },
       1, "ERROR: -l log file name longer than 49 characters"},
      {"-f name over its field, the cut name an existing file",
       [long_name](Scene& s) { write_file(s.work + "/" + long_name.substr(0, 99), kPrecious); },
       [long_name](Scene& s) {
         // The full name does not exist but its first 99 characters do: a silent cut would find a
         // file to test with and hide the mistake.
         return std::vector<std::string>{"M", "-t", s.dest, "-n", "1", "-v", "-f", long_name};
       },
       1, "ERROR: -f file name too long (at most 99 characters)"},
      {"-f /dev/zero", plain,
       [](Scene& s) {
         // Reading this device never reaches an end, so it has to be refused by its type before it
         // is read.
         return std::vector<std::string>{"M", "-t", s.dest, "-n", "1", "-v", "-f", "/dev/zero"};
       },
       1, "ERROR: -f /dev/zero is not a regular file"},
      {"-o /dev/zero", plain,
       [](Scene&) {
         // Endless as well. A pipe is not a regular file either but is accepted, as the process
         // substitution test shows.
         return std::vector<std::string>{"M", "-o", "/dev/zero"};
       },
       1, "ERROR: options file /dev/zero is not a regular file or a pipe"},
      {"-o naming the log",
       [](Scene& s) { write_file(s.work + "/vantor.log", "-t " + s.dest + " -s 1k -n 1 -v\n"); },
       [](Scene&) {
         // vantor.log is the default log, and its content here is a valid command. Without the
         // comparison of the two files, the run would write its log into its own options.
         return std::vector<std::string>{"M", "-o", "vantor.log"};
       },
       1,
       "ERROR: log file vantor.log and vantor.log are the same file",
       {"work/vantor.log"}},
      {"-l naming the destination's test file", plain,
       [](Scene& s) {
         return std::vector<std::string>{"M", "-t", s.dest, "-n", "1", "-v", "-l", s.dest + "/M"};
       },
       1, ""},
      {"-f naming the destination's test file",
       [](Scene& s) { write_file(s.dest + "/M", kPrecious); },
       [](Scene& s) {
         // Test file and destination copy are one file, so opening the copy for writing could
         // destroy the source. That is why dest/M is listed as untouched.
         return std::vector<std::string>{"M", "-t", s.dest, "-n", "1", "-v", "-f", s.dest + "/M"};
       },
       1,
       "",
       {"dest/M"}},
      {"two destinations that are one directory", plain,
       [](Scene& s) {
         // Two spellings of one directory: comparing the text of the paths would not find them
         // equal.
         return std::vector<std::string>{"M",  "-t", s.dest + " " + s.dest + "/../dest",
                                         "-n", "1",  "-v"};
       },
       1, ""},
      {"the current directory as destination", plain,
       [](Scene& s) {
         // The test file M is made in the current directory, so its copy in this destination would
         // be M itself.
         return std::vector<std::string>{"M", "-t", s.work, "-s", "1k", "-n", "1", "-v"};
       },
       1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    c.setup(s);
    // The snapshot has to come after the set-up, or the planted files would be reported as made by
    // the run.
    const Tree before = snapshot(s.root.path());
    Result r = run(s.work, c.args(s));
    // A fatal check: a case that hangs ends the whole table, and the rows after it do not run.
    ASSERT_FALSE(r.timed_out) << r.out;
    EXPECT_EQ(r.code, c.code) << r.out;
    if (!c.message.empty()) {
      EXPECT_TRUE(has_line(r.out, c.message)) << r.out;
    }
    EXPECT_EQ(read_whole_file(s.precious), kPrecious);
    std::set<std::string> own = s.own();
    // Taking a path out of the own set puts it back under comparison. For the link at the log,
    // "work/vantor.log" must then still hold the same "link ..." entry as before the run.
    for (const std::string& name : c.untouched) own.erase(name);
    expect_only_own_changed(before, snapshot(s.root.path()), own);
  }
}

// What each refusal prints, for the cases where the table above only checks
// that the run stopped without writing through.
TEST(Hostile, RefusalMessagesNameTheFiles) {
  {
    Scene s;
    fs::create_symlink(s.precious, s.dest + "/M");
    Result r = run(s.work, {"M", "-t", s.dest, "-s", "1k", "-n", "1", "-v"});
    EXPECT_TRUE(
        has_line(r.out, "destination      - " + s.dest +
                            ".....ERROR: file open failure (Too many levels of symbolic links)"))
        << r.out;
    // is_symlink looks at the entry itself, so this fails if the link was replaced by a regular
    // file, even one with the same content.
    EXPECT_TRUE(fs::is_symlink(s.dest + "/M")) << "the user's link is left alone";
  }
  {
    Scene s;
    fs::create_symlink(s.precious, s.work + "/M.bac");
    Result r = run(s.work, {"M", "-t", s.dest, "-s", "1k", "-n", "1", "-v"});
    // A fault of the local read-back file, not of the destination.
    EXPECT_TRUE(has_line(
        r.out, "ERROR: read-back file open error - M.bac (Too many levels of symbolic links)"))
        << r.out;
    EXPECT_EQ(r.out.find("Destination: "), std::string::npos) << r.out;
  }
  {
    Scene s;
    Result r = run(s.work, {"M", "-t", s.dest, "-n", "1", "-v", "-l", s.dest + "/M"});
    // The path appears twice because the log and the destination's test file were given by the
    // same name. With different spellings, as in the last block, each is printed as it was typed.
    EXPECT_TRUE(has_line(r.out, "ERROR: " + s.dest + "/M and " + s.dest + "/M are the same file"))
        << r.out;
    // The refusal comes before the destinations are checked, so no probe is written to the path
    // the log shares.
    EXPECT_EQ(r.out.find("checking all the destinations"), std::string::npos) << r.out;
  }
  {
    Scene s;
    Result r = run(s.work, {"M", "-t", s.work, "-s", "1k", "-n", "1", "-v"});
    EXPECT_TRUE(has_line(r.out, "ERROR: M and " + s.work + "/M are the same file")) << r.out;
  }
  {
    Scene s;
    const std::string again = s.dest + "/../dest";
    Result r = run(s.work, {"M", "-t", s.dest + " " + again, "-n", "1", "-v"});
    EXPECT_TRUE(has_line(r.out, "ERROR: " + s.dest + "/M and " + again + "/M are the same file"))
        << r.out;
  }
}

// A console written by a closed descriptor: nothing of it lands in the log,
// and the run passes.
TEST(Hostile, ClosedStandardOutputKeepsConsoleTextOutOfTheLog) {
  Scene s;
  const Tree before = snapshot(s.root.path());
  // `>&-` and `2>&-` close descriptors 1 and 2. A newly opened file gets the lowest free number,
  // so the log could become descriptor 1 and receive the console's text. `exec` makes the exit
  // code the run's own.
  const int code =
      shell(s.work, "exec " + vantor_bin() + " M -t " + s.dest + " -s 1k -n 2 -v >&- 2>&-");
  EXPECT_EQ(code, 0);
  const std::string log = read_whole_file(s.work + "/vantor.log");
  // Two repetitions to one destination, each with a copy out and a copy back: 2 x 1 x 2 = 4 lines.
  EXPECT_EQ(count_matches(log, log_copy_line()), 4) << log;
  for (const std::string& line : lines_of(log)) {
    EXPECT_FALSE(line.starts_with("Zeko Vantor")) << log;
    EXPECT_FALSE(line.starts_with("MACHINE ID")) << log;
    EXPECT_EQ(line.find("Compare.."), std::string::npos) << log;
  }
  EXPECT_TRUE(log.ends_with("END of Vantor")) << log;
  expect_only_own_changed(before, snapshot(s.root.path()), s.own());
}

// A console that goes away (a pipe into head -1) does not stop the run: it
// ends normally, with a whole log.
TEST(Hostile, ConsolePipeThatClosesDoesNotStopTheRun) {
  if (!have_program("/bin/bash")) GTEST_SKIP() << "needs bash";
  Scene s;
  const Tree before = snapshot(s.root.path());
  // head exits with 0 and would hide the run's status; pipefail makes the pipeline report a
  // failure of the run too, death by SIGPIPE included. The status goes through the file `code`.
  Child child(s.work,
              {"-c", "set -o pipefail; " + vantor_bin() + " M -t " + s.dest +
                         " -s 4k -n 10 -v | head -1; echo $? > code"},
              "sh", "/bin/bash");
  ASSERT_TRUE(child.wait(60s));
  EXPECT_EQ(read_whole_file(s.work + "/code"), "0\n");
  const std::string log = read_whole_file(s.work + "/vantor.log");
  EXPECT_EQ(count_matches(log, log_copy_line()), 20) << log;
  EXPECT_TRUE(log.ends_with("END of Vantor")) << log;
  std::set<std::string> own = s.own();
  // Written by the shell's redirection, not by the run.
  own.insert("work/code");
  expect_only_own_changed(before, snapshot(s.root.path()), own);
}

// An options file that is a pipe: `-o <(generate)` works.
TEST(Hostile, OptionsFromAProcessSubstitution) {
  if (!have_program("/bin/bash")) GTEST_SKIP() << "needs bash";
  Scene s;
  const Tree before = snapshot(s.root.path());
  // Bash replaces `<(...)` with a path that reads from a pipe. The `--` is needed because the
  // format for printf starts with a dash.
  Child child(
      s.work,
      {"-c", "exec " + vantor_bin() + " M -o <(printf -- '-t " + s.dest + " -s 1k -n 2 -v\\n')"},
      "sh", "/bin/bash");
  ASSERT_TRUE(child.wait(30s));
  EXPECT_EQ(child.exit_code(), 0) << child.out();
  EXPECT_EQ(count_matches(child.out(), console_copy_line()), 4) << child.out();
  expect_only_own_changed(before, snapshot(s.root.path()), s.own());
}

// Ctrl-C during a ten-minute pause ends the run at once, with its statistics.
TEST(Hostile, CtrlCDuringALongSleepEndsAtOnce) {
  Scene s;
  const Tree before = snapshot(s.root.path());
  Child child(s.work, {"M", "-t", s.dest, "-s", "1k", "-n", "1", "-z", "600", "-v"});
  // The console is a file, so its text waits in a buffer: the log shows the pass.
  const auto limit = std::chrono::steady_clock::now() + 20s;
  while (count_matches(read_whole_file(s.work + "/vantor.log"), log_copy_line()) < 1 &&
         std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(20ms);
  // Repeats the loop's condition, as the loop also ends on its time limit. Exactly one line means
  // the pause lies between the copy out and the copy back.
  ASSERT_EQ(count_matches(read_whole_file(s.work + "/vantor.log"), log_copy_line()), 1);
  // Gives the run time to get from writing that line into the pause.
  std::this_thread::sleep_for(200ms);
  // Taken before the signal, so the two seconds below cover its delivery and the whole shutdown,
  // against a pause of 600 seconds.
  const auto sent = std::chrono::steady_clock::now();
  child.signal(SIGINT);
  ASSERT_TRUE(child.wait(10s)) << child.out();
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 2s);
  EXPECT_EQ(child.exit_code(), 0) << child.out();
  const std::string log = read_whole_file(s.work + "/vantor.log");
  EXPECT_TRUE(log.ends_with("Vantor abort by CNTL-C, END of Vantor")) << log;
  EXPECT_EQ(count_matches(log, log_copy_line()), 1) << "no copy after the pause\n" << log;
  expect_only_own_changed(before, snapshot(s.root.path()), s.own());
}

// SIGTERM and SIGHUP mid-copy end the run as Ctrl-C does: the copy finishes,
// then the statistics and the END line. A SIGPIPE changes nothing.
class StopSignal : public ::testing::TestWithParam<int> {};

// A signal case's name: its abbreviation (TERM, HUP, ...).
std::string signal_name(const ::testing::TestParamInfo<int>& info) {
  // Gives "TERM" for SIGTERM; test names may hold only letters, digits and underscores, which
  // these abbreviations satisfy.
  return sigabbrev_np(info.param);
}

TEST_P(StopSignal, MidCopyEndsWithStatistics) {
  REQUIRE_FUSE();
  const int sig = GetParam();
  {
    Scene s;
    faultfs::FaultMount slow(s.root.path(),
                             faultfs::FaultOptions("slow").with_name("M").with_delay_ms(40));
    ASSERT_TRUE(slow.ok()) << slow.error();
    const Tree before = snapshot(s.root.path());
    // Ten writes of 20k, each slowed: the copy takes about half a second.
    Child child(s.work, {"M", "-t", slow.mount_path(), "-s", "200k", "-b", "20k..20k", "-n",
                         sig == SIGPIPE ? "1" : "5", "-v"});
    ASSERT_TRUE(child.wait_for_output("\n> ", 20s)) << child.out();
    // Ten writes delayed by 40 ms take at least 400 ms, so 150 ms after the copy line starts the
    // signal arrives with writes still to come.
    std::this_thread::sleep_for(150ms);
    child.signal(sig);
    ASSERT_TRUE(child.wait(30s)) << child.out();
    EXPECT_EQ(child.exit_code(), 0) << child.out();
    const std::string log = read_whole_file(s.work + "/vantor.log");
    EXPECT_NE(log.find("<<<<<  VANTOR DESTINATION STATISTIC  >>>>>"), std::string::npos) << log;
    if (sig == SIGPIPE) {
      // The line break directly before END rules out the abort text, which stands on the same line
      // when a run is stopped. The two copy lines are all that -n 1 has, so nothing was skipped.
      EXPECT_TRUE(log.ends_with("\r\nEND of Vantor")) << log;
      EXPECT_EQ(count_matches(log, log_copy_line()), 2) << log;
    } else {
      EXPECT_TRUE(log.ends_with("Vantor abort by CNTL-C, END of Vantor")) << log;
      EXPECT_NE(child.out().find("  Vantor will abort after the current  "), std::string::npos);
    }
    EXPECT_TRUE(child.out().ends_with("END of Vantor\n")) << child.out();
    std::set<std::string> own = s.own();
    // The destination is the mount, so the copy is found in its backing directory and not under
    // dest.
    own.insert("backing/M");
    expect_only_own_changed(before, snapshot(s.root.path()), own);
  }
}

INSTANTIATE_TEST_SUITE_P(Hostile, StopSignal, ::testing::Values(SIGTERM, SIGHUP, SIGPIPE),
                         signal_name);

// With -c a run goes on past its failures, and still reports them.
TEST(Hostile, ContinueModeWithFailuresExitsOne) {
  REQUIRE_FUSE();
  Scene s;
  faultfs::FaultMount flip(s.root.path(),
                           faultfs::FaultOptions("flip").with_name("M").with_after_delete());
  ASSERT_TRUE(flip.ok()) << flip.error();
  const Tree before = snapshot(s.root.path());
  // The faulty destination is named first, so the good one is reached only if the run continues
  // after a failure.
  Result r =
      run(s.work, {"M", "-t", flip.mount_path() + " " + s.dest, "-s", "8k", "-n", "2", "-c", "-v"});
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.code, 1) << r.out;
  // All four lines belong to the good destination, 2 repetitions x 2 copies; the faulty one fails
  // before it completes a line.
  EXPECT_EQ(count_matches(r.out, console_copy_line()), 4) << "the good destination went on\n"
                                                          << r.out;
  EXPECT_TRUE(r.out.ends_with("END of Vantor\n")) << r.out;
  std::set<std::string> own = s.own();
  own.insert("backing/M");
  // Each failed compare keeps its evidence next to the log, and nothing else.
  for (const char* kept :
       {"work/M.1.expected", "work/M.1.received", "work/M.2.expected", "work/M.2.received"})
    own.insert(kept);
  expect_only_own_changed(before, snapshot(s.root.path()), own);
}

// A stop signal after a failure under -c ends the run as a failed one: the
// signal arrives during the pause that follows the failure report.
class StopAfterFailure : public ::testing::TestWithParam<int> {};

TEST_P(StopAfterFailure, ExitsOne) {
  REQUIRE_FUSE();
  Scene s;
  faultfs::FaultMount flip(s.root.path(),
                           faultfs::FaultOptions("flip").with_name("M").with_after_delete());
  ASSERT_TRUE(flip.ok()) << flip.error();
  // The 600 second pause holds the run right after the first failure, and 20 repetitions leave
  // plenty undone, so a quick end can come only from the signal.
  Child child(s.work, {"M", "-t", flip.mount_path() + " " + s.dest, "-s", "8k", "-n", "20", "-c",
                       "-z", "600", "-v"});
  const std::string log_path = s.work + "/vantor.log";
  const auto limit = std::chrono::steady_clock::now() + 30s;
  while (read_whole_file(log_path).find("* ERROR: source and dest files are different") ==
             std::string::npos &&
         !child.finished() && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(20ms);
  ASSERT_NE(read_whole_file(log_path).find("* ERROR: source and dest files are different"),
            std::string::npos)
      << read_whole_file(log_path);
  child.signal(GetParam());
  ASSERT_TRUE(child.wait(20s)) << child.out();
  // The same signals give 0 in a run without failures; here the earlier failure decides the code.
  EXPECT_EQ(child.exit_code(), 1) << child.out();
  const std::string log = read_whole_file(log_path);
  EXPECT_TRUE(log.ends_with("Vantor abort by CNTL-C, END of Vantor")) << log;
  EXPECT_EQ(count_matches(log, log_copy_line()), 0) << "ended in the first pause\n" << log;
}

INSTANTIATE_TEST_SUITE_P(Hostile, StopAfterFailure, ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         signal_name);

// Two instances write one log on a file system that refuses locks, so the
// sharing mode cannot keep the second out: every line of both lands whole.
TEST(Hostile, TwoWritersOfOneLogOnALocklessMountKeepEveryLineWhole) {
  REQUIRE_FUSE();
  Scene s;
  // This object shares its name with the namespace alias. `fs::` below still finds the namespace,
  // because a name before `::` is not looked up among variables.
  faultfs::FaultMount fs(s.root.path(), faultfs::FaultOptions("nolock"));
  ASSERT_TRUE(fs.ok()) << fs.error();
  const std::string work = fs.mount_path();
  // Separate destinations and machine IDs leave the log as the only file both runs write.
  fs::create_directories(s.dest + "/one");
  fs::create_directories(s.dest + "/two");
  const Tree before = snapshot(s.root.path());
  Child one(work, {"M1", "-t", s.dest + "/one", "-s", "1k", "-n", "80", "-v"}, "one");
  Child two(work, {"M2", "-t", s.dest + "/two", "-s", "1k", "-n", "80", "-v"}, "two");
  ASSERT_TRUE(one.wait(120s));
  ASSERT_TRUE(two.wait(120s));
  EXPECT_EQ(one.exit_code(), 0) << one.out();
  EXPECT_EQ(two.exit_code(), 0) << two.out();
  const std::string log = read_whole_file(fs.backing_path() + "/vantor.log");
  // Two runs x 80 repetitions x 2 copies = 320. A line torn by the other writer would not match,
  // and the count would fall short.
  EXPECT_EQ(count_matches(log, log_copy_line()), 320) << log;
  for (const std::string& line : lines_of(log)) {
    if (line.starts_with("> ") || line.starts_with("< ")) {
      EXPECT_TRUE(std::regex_match(line, log_copy_line())) << "[" << line << "]";
    }
  }
  // Where another writer may follow, the last line is ended too.
  EXPECT_EQ(count_of(log, "END of Vantor"), 2) << log;
  // Built from nothing instead of from Scene::own: both runs work inside the mount, so their files
  // are under backing/, and a change in work/ would be an error here.
  std::set<std::string> own;
  for (const char* name : {"vantor.log", "M1", "M1.bac", "M2", "M2.bac", ".one.out", ".one.err",
                           ".two.out", ".two.err"})
    own.insert(std::string("backing/") + name);
  own.insert("dest/one/M1");
  own.insert("dest/two/M2");
  expect_only_own_changed(before, snapshot(s.root.path()), own);
}

}  // namespace
