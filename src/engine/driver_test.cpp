// The destination table as the driver builds it, and the probe.
#include "engine/driver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

// libstdc++'s regex trips -Wmaybe-uninitialized under the sanitizers' inlining.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <fstream>
#include <regex>
#pragma GCC diagnostic pop

#include "core/settings.h"
#include "core/text.h"
#include "report/break_handler.h"
#include "report/log.h"
#include "report/statistics.h"
#include "support/engine_fixture.h"
#include "support/fault_mount.h"
#include "support/test_run.h"
#include "support/text_count.h"

namespace {

using testsupport::count_substrings;

// Standard input or output comes from or goes to a file for the lifetime of
// the object.
class Redirect {
 public:
  Redirect(int target, const char* file, int flags) : target_(target) {
    std::fflush(stdout);
    saved_ = dup(target);
    const int fd = ::open(file, flags, 0644);
    dup2(fd, target);
    ::close(fd);
  }
  ~Redirect() {
    std::fflush(stdout);
    dup2(saved_, target_);
    ::close(saved_);
  }
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;

 private:
  int target_;
  int saved_;
};

constexpr int CONSOLE_FILE = O_WRONLY | O_CREAT | O_TRUNC;

class DriverTest : public EngineDirTest {
 protected:
  // A fresh command: random test files of `size` bytes, each copied in one
  // or a few 20480-byte blocks, `times` repetitions of `cycles` cycles.
  static void command(const std::string& list, std::int16_t times, std::int16_t cycles = 1,
                      std::uint32_t size = 3 * 20480) {
    ctx.reset_command();
    ctx.failure_seen = 0;  // as in a fresh process: an earlier test's failure is not this one's
    ctx.settings.no_vio = 1;
    copy_text(ctx.settings.dest_list, list.c_str());
    ctx.settings.dest_list_given = 1;
    ctx.settings.file_size = size;
    ctx.settings.file_size_given = 1;
    ctx.settings.buf_range = {20480, 20480};
    ctx.settings.times = times;
    ctx.settings.times_given = 1;
    ctx.settings.cycles = cycles;
  }

  // The failure report's lines that name the destination and the byte count.
  static std::string report_of(const std::string& name, unsigned long size) {
    return "Destination: " + name +
           "\r\nFile transfer size reported by the COPY routine: " + std::to_string(size) + "\r\n";
  }
};

// The separator rule for DOS and Linux names; the illegal name last, so the
// run stops before any destination is probed.
TEST_F(DriverTest, DestinationPathsFollowTheSeparatorRule) {
  copy_text(ctx.machine_id, "M1");
  copy_text(ctx.settings.dest_list,
            "A: C:\\TEST \\\\SRV\\SHARE\\ \\ / /mnt/nas1 /srv/disk2/ B:dir C:/data "
            "\\dir/sub x: server /never");
  ctx.settings.dest_list_given = 1;
  EXPECT_EQ(vnt_test(ctx), CommandEnd::failed);
  const char* expected[][2] = {
      {"A:", "A:M1"},
      {"C:\\TEST", "C:\\TEST\\M1"},
      {"\\\\SRV\\SHARE\\", "\\\\SRV\\SHARE\\M1"},
      {"\\", "\\M1"},
      {"/", "/M1"},
      {"/mnt/nas1", "/mnt/nas1/M1"},
      {"/srv/disk2/", "/srv/disk2/M1"},
      {"B:dir", "B:dir\\M1"},
      {"C:/data", "C:/data/M1"},
      {"\\dir/sub", "\\dir/sub/M1"},
      {"x:", "x:M1"},
  };
  ASSERT_EQ(ctx.dest_count, static_cast<std::int16_t>(std::size(expected)));
  for (int i = 0; i < ctx.dest_count; ++i) {
    EXPECT_STREQ(ctx.dest_table[i].name, expected[i][0]);
    EXPECT_STREQ(ctx.dest_table[i].path, expected[i][1]);
  }
  const std::string log = log_text();
  EXPECT_NE(log.find("ERROR: illegal destination server\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("checking"), std::string::npos);
  EXPECT_FALSE(exists("M1"));
}

TEST_F(DriverTest, ProbeWritesAndDeletesItsFile) {
  ASSERT_EQ(mkdir("d", 0755), 0);
  EXPECT_TRUE(vnt_probe("d/probe"));
  EXPECT_FALSE(exists("d/probe"));
  // Backslashes are mapped before the standard library sees the name.
  EXPECT_TRUE(vnt_probe("d\\probe"));
  EXPECT_FALSE(exists("d/probe"));
  EXPECT_FALSE(vnt_probe("missing/probe"));
  EXPECT_NE(log_text().find("ERROR: file open failure (No such file or directory)\r\n"),
            std::string::npos);
  // A directory where the probe file would go cannot be opened, and stays.
  ASSERT_EQ(mkdir("d/probe", 0755), 0);
  EXPECT_FALSE(vnt_probe("d/probe"));
  EXPECT_TRUE(exists("d/probe"));
}

// Counts are signed 16-bit: zero or less runs nothing, even without -n. Two
// cycles of two repetitions: the second cycle makes the test file afresh.
TEST_F(DriverTest, SignedCountsAndCycleRestart) {
  ASSERT_EQ(mkdir("a", 0755), 0);
  const std::string list = path("a");
  struct {
    std::int16_t times, cycles;
    bool times_given;
  } nothing[] = {{0, 1, true},  {-1, 1, true}, {-32768, 1, true}, {1, 0, true},
                 {1, -1, true}, {0, 0, false}, {0, -5, false}};
  for (const auto& c : nothing) {
    SCOPED_TRACE(testing::Message() << "-n " << c.times << " -N " << c.cycles);
    command(list, c.times, c.cycles);
    ctx.settings.times_given = c.times_given;
    const std::size_t mark = log_size();
    EXPECT_EQ(vnt_test(ctx), CommandEnd::done);
    EXPECT_FALSE(exists("TESTFILE"));
    EXPECT_EQ(log_text(mark).find("\n> "), std::string::npos);
  }

  command(list, 2, 2, 5);
  copy_text(ctx.settings.pattern, "AB");
  ctx.settings.pattern_given = 1;
  ctx.settings.increment = 4;
  EXPECT_EQ(vnt_test(ctx), CommandEnd::done);
  EXPECT_EQ(testsupport::read_whole_file("TESTFILE"), "ABABABABA");  // 5 + 4, not 5 + 3 x 4
  EXPECT_EQ(testsupport::read_whole_file(list + "/TESTFILE"), "ABABABABA");
  EXPECT_EQ(testsupport::read_whole_file("TESTFILE.RBK"), "ABABABABA");
  EXPECT_EQ(ctx.totals.fixed_gen_count, 0);
  EXPECT_EQ(ctx.totals.total_passes, 8u);
  EXPECT_EQ(ctx.dest_table[0].pass_count, 8u);
  EXPECT_EQ(ctx.dest_table[0].total_bytes, 2.0 * (5 + 9 + 5 + 9));
}

// A destination that fails every write of the test file, armed by the probe's delete.
struct WriteFailMount {
  testsupport::TempDir where;
  faultfs::FaultMount fs{
      where.path(), faultfs::FaultOptions("write-eio").with_name("TESTFILE").with_after_delete()};
};

// A copy that fails ends the command with 1 and no stop request, even with
// -S; its failure report shows no byte count, not the previous copy's.
TEST_F(DriverTest, FailedCopyStopsWithoutStopRequest) {
  REQUIRE_FUSE();
  WriteFailMount bad;
  ASSERT_TRUE(bad.fs.ok()) << bad.fs.error();
  ASSERT_EQ(mkdir("b", 0755), 0);
  command(path("b") + " " + bad.fs.mount_path(), 3);
  ctx.settings.stop_on_error = 1;
  EXPECT_EQ(vnt_test(ctx), CommandEnd::failed);
  EXPECT_EQ(ctx.totals.stop_request, 0);
  EXPECT_EQ(ctx.totals.total_failures, 0u);
  EXPECT_EQ(ctx.totals.total_passes, 1u);
  EXPECT_EQ(ctx.dest_table[1].fail_count, 0u);
  const std::string log = log_text();
  EXPECT_NE(log.find("ERROR: destination file write error - " + bad.fs.mount_path() +
                     "/TESTFILE (Input/output error)\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(count_substrings(log, "Destination: "), 1) << log;
  EXPECT_NE(log.find(report_of(bad.fs.mount_path(), 0)), std::string::npos) << log;
  EXPECT_EQ(count_substrings(log, "\n> "), 2) << "one pass, then the failed copy and the stop";
}

// A read-back file that cannot be made is the local disk's fault: the command
// ends before any copy, and no destination is charged with it.
TEST_F(DriverTest, UnusableReadBackFileIsALocalFault) {
  ASSERT_EQ(mkdir("b", 0755), 0);
  command(path("b"), 3);
  copy_text(ctx.readback_name, "no/RB");
  EXPECT_EQ(vnt_test(ctx), CommandEnd::failed);
  EXPECT_EQ(ctx.totals.total_failures, 0u);
  EXPECT_EQ(ctx.dest_table[0].fail_count, 0u);
  const std::string log = log_text();
  EXPECT_NE(log.find("ERROR: read-back file open error - no/RB (No such file or directory)\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(count_substrings(log, "Destination: "), 0) << log;
  EXPECT_EQ(count_substrings(log, "\n> "), 0) << log;
}

// Ctrl-C before the run: the destination check still runs in full, the test
// file is made, and the run ends with exit code 0 before any copy.
TEST_F(DriverTest, BreakIsReadAfterTheTestFileIsMade) {
  GTEST_FLAG_SET(death_test_style, "fast");
  ASSERT_EQ(mkdir("a", 0755), 0);
  ASSERT_EQ(mkdir("b", 0755), 0);
  command(path("a") + " " + path("b"), 1);
  // The child takes the log over: it shares no open log with this process.
  (void)ctx.log.close();
  EXPECT_EXIT(
      {
        if (open_log() != NO_ERROR) std::_Exit(2);
        break_flag = 1;
        // As the command does: the end lines, then the process ends.
        if (vnt_test(ctx) != CommandEnd::stopped) std::_Exit(3);
        vnt_end(ctx);
        std::exit(ctx.failure_seen ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
  ASSERT_EQ(open_log(), NO_ERROR);
  const std::string log = log_text();
  EXPECT_EQ(count_substrings(log, ".....OK! \r\n"), 2) << log;
  EXPECT_TRUE(exists("TESTFILE"));
  EXPECT_EQ(log.find("\n> "), std::string::npos) << log;
  EXPECT_FALSE(exists("a/TESTFILE"));
  EXPECT_NE(log.find("Vantor abort by CNTL-C, END of Vantor"), std::string::npos) << log;
}

// A destination that stores every test file with one byte changed, armed by
// the probe's delete, while the writer's page cache keeps the good data.
struct FlipMount {
  testsupport::TempDir where;
  faultfs::FaultMount fs{where.path(),
                         faultfs::FaultOptions("flip").with_name("TESTFILE").with_after_delete()};
};

// Continue mode, one destination of each kind per repetition: a write-pass
// compare failure (A), a write-pass copy failure (B), both then skipped in
// the read pass, and two passes (C). Each of the six gets its sleep step and
// display refresh.
TEST_F(DriverTest, ContinueModeSleepsAfterEveryDestination) {
  REQUIRE_FUSE();
  FlipMount flip;
  ASSERT_TRUE(flip.fs.ok()) << flip.fs.error();
  ASSERT_EQ(mkdir("c", 0755), 0);
  const std::string a = flip.fs.mount_path();
  const std::string c = path("c");

  std::uint16_t shown[2] = {};
  unsigned long cells[2] = {};
  for (std::uint16_t sleep : {0, 1}) {
    SCOPED_TRACE(sleep ? "with -z 0" : "without -z");
    // Afresh each time: once armed, it would fail the next probe too.
    WriteFailMount bad;
    ASSERT_TRUE(bad.fs.ok()) << bad.fs.error();
    const std::string b = bad.fs.mount_path();
    command(a + " " + b + " " + c, 2);
    ctx.settings.no_vio = 0;
    ctx.settings.continue_mode = 1;
    ctx.settings.stop_on_error = 1;
    ctx.settings.sleep_given = sleep;
    ctx.settings.sleep_secs = 0;
    const std::size_t mark = log_size();
    const unsigned long before = vio_write_count();
    EXPECT_EQ(vnt_test(ctx), CommandEnd::done);
    cells[sleep] = vio_write_count() - before;
    shown[sleep] = ctx.totals.display_count;

    EXPECT_EQ(ctx.totals.stop_request, 0) << "never in continue mode";
    EXPECT_EQ(ctx.totals.total_failures, 2u);
    EXPECT_EQ(ctx.totals.total_passes, 4u);
    EXPECT_EQ(ctx.dest_table[0].fail_count, 2u);
    EXPECT_EQ(ctx.dest_table[0].pass_count, 0u);
    EXPECT_EQ(ctx.dest_table[1].fail_count, 0u) << "failed copies are not counted";
    EXPECT_EQ(ctx.dest_table[1].pass_count, 0u);
    EXPECT_EQ(ctx.dest_table[2].pass_count, 4u);
    EXPECT_EQ(ctx.write_failed[0], 1);
    EXPECT_EQ(ctx.write_failed[1], 1);
    EXPECT_EQ(ctx.write_failed[2], 0);
    const std::string log = log_text(mark);
    EXPECT_EQ(count_substrings(log, "\n> "), 6) << "A and B are tried again in every write pass";
    EXPECT_EQ(count_substrings(log, "\n< "), 2) << "A and B are left out of the read pass";
    EXPECT_EQ(count_substrings(log, report_of(a, 3 * 20480)), 2) << log;
    EXPECT_EQ(count_substrings(log, report_of(b, 0)), 2) << log;
  }
  // Per repetition: after the test file 1; A write 3 (Compare.., failure,
  // sleep); B write copy failure 2 (failure, sleep); C write 3 (Compare..,
  // PASS, sleep); A and B skipped 1 each (sleep); C read 3; and 1 at the start.
  EXPECT_EQ(shown[1], 1 + 2 * 14);
  EXPECT_EQ(shown[1] - shown[0], 12) << "one sleep step after each destination of each pass";
  EXPECT_EQ(cells[1] - cells[0], 12u * 3) << "active and idle Sleep cells and the refresh";
}

// Without continue mode a failed compare stops the command with a stop
// request under -S. When that failure's refresh wraps the 16-bit display
// count, the display is set up again.
TEST_F(DriverTest, FailedCompareStopsAndRebuildsAWrappedDisplay) {
  REQUIRE_FUSE();
  FlipMount flip;
  ASSERT_TRUE(flip.fs.ok()) << flip.fs.error();
  ASSERT_EQ(mkdir("b", 0755), 0);
  const std::string a = flip.fs.mount_path();
  struct {
    std::uint16_t count_before, count_after;
  } cases[] = {
      {0, 4},      // start, test file, Compare.., the failure
      {65532, 1},  // the failure's refresh wraps to 0: one more, which builds
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count_before);
    command(a + " " + path("b"), 5);
    ctx.settings.stop_on_error = 1;
    ctx.totals.display_count = c.count_before;
    const std::size_t mark = log_size();
    EXPECT_EQ(vnt_test(ctx), CommandEnd::failed);
    EXPECT_EQ(ctx.totals.display_count, c.count_after);
    EXPECT_EQ(ctx.totals.stop_request, 1);
    EXPECT_EQ(ctx.totals.total_failures, 1u);
    EXPECT_EQ(ctx.dest_table[0].fail_count, 1u);
    const std::string log = log_text(mark);
    EXPECT_EQ(count_substrings(log, "Destination: "), 1) << log;
    EXPECT_NE(log.find(report_of(a, 3 * 20480)), std::string::npos) << log;
    EXPECT_EQ(count_substrings(log, "\n> "), 1) << "B is never reached";
  }
}

// The pieces of each copy line: buffer size and WRITE or READ on the console
// only. An empty test file makes every rate 0: 20 blanks on the console, 14
// in the log, where the line ends with the time without the year.
TEST_F(DriverTest, CopyLinesWithBlankRates) {
  ASSERT_EQ(mkdir("a", 0755), 0);
  const std::string name = path("a");
  const std::string field = (name + std::string(15, ' ')).substr(0, 15);
  command(name, 1, 1, 0);
  {
    Redirect console(STDOUT_FILENO, "console.txt", CONSOLE_FILE);
    EXPECT_EQ(vnt_test(ctx), CommandEnd::done);
  }
  const std::string console = testsupport::read_whole_file("console.txt");
  const std::string pieces = field + "        0 bytes BufSize20480 ";
  for (const char* lead : {"\n> ", "\n< "}) {
    EXPECT_NE(console.find(lead + pieces + std::string(20, ' ') + "Compare..PASS\n"),
              std::string::npos)
        << console;
  }
  const std::regex log_line(pieces + " {14}[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] " +
                            "[0-9]{2}:[0-9]{2}:[0-9]{2}\r\n");
  const std::string log = log_text();
  EXPECT_EQ(
      std::distance(std::sregex_iterator(log.begin(), log.end(), log_line), std::sregex_iterator()),
      2)
      << log;
  EXPECT_EQ(log.find("Compare.."), std::string::npos);
}

// A slow destination gives every copy a measured time: the console and the
// log show the same rate of that copy.
TEST_F(DriverTest, CopyLinesShowEachCopysRate) {
  REQUIRE_FUSE();
  testsupport::TempDir where;
  faultfs::FaultMount fs(where.path(),
                         faultfs::FaultOptions("slow").with_name("TESTFILE").with_delay_ms(30));
  ASSERT_TRUE(fs.ok()) << fs.error();
  command(fs.mount_path(), 1, 1, 20480);
  {
    Redirect console(STDOUT_FILENO, "console.txt", CONSOLE_FILE);
    EXPECT_EQ(vnt_test(ctx), CommandEnd::done);
  }
  const std::string console = testsupport::read_whole_file("console.txt");
  const std::string log = log_text();
  const std::string pieces = R"(.{15}    20480 bytes BufSize20480 ([ 0-9]{3}[0-9]\.[0-9]) Kb/sec )";
  struct {
    const char* lead;
    const char* word;
  } passes[] = {{"> ", "WRITE "}, {"< ", "READ  "}};
  for (const auto& p : passes) {
    SCOPED_TRACE(p.lead);
    std::smatch on_console, in_log;
    const std::string lead = "\n" + std::string(p.lead) + pieces;
    ASSERT_TRUE(
        std::regex_search(console, on_console, std::regex(lead + p.word + "Compare\\.\\.PASS\n")))
        << console;
    ASSERT_TRUE(std::regex_search(log, in_log, std::regex(lead + "[A-Z][a-z]{2} "))) << log;
    EXPECT_EQ(on_console[1].str(), in_log[1].str());
  }
}

// -D: one key before every compare, twice per destination and repetition.
TEST_F(DriverTest, DebugModeTakesAKeyBeforeEveryCompare) {
  ASSERT_EQ(mkdir("a", 0755), 0);
  ASSERT_EQ(mkdir("b", 0755), 0);
  command(path("a") + " " + path("b"), 2, 1, 100);
  ctx.settings.debug_mode = 1;
  write_file("keys", std::string(20, 'k'));
  off_t keys_taken = -1;
  {
    Redirect keys(STDIN_FILENO, "keys", O_RDONLY);
    EXPECT_EQ(vnt_test(ctx), CommandEnd::done);
    keys_taken = lseek(STDIN_FILENO, 0, SEEK_CUR);
  }
  EXPECT_EQ(keys_taken, 2 * 2 * 2);
  EXPECT_EQ(ctx.totals.total_passes, 8u);
}

// A stand-in lp first on PATH, for as long as it lives: it appends each
// print job to `printed` in the test's folder.
class StandInPrinter {
 public:
  explicit StandInPrinter(const std::string& dir) {
    if (const char* p = std::getenv("PATH")) saved_ = p;
    mkdir((dir + "/bin").c_str(), 0755);
    std::ofstream(dir + "/bin/lp") << "#!/bin/sh\ncat >> '" << dir << "/printed'\n";
    chmod((dir + "/bin/lp").c_str(), 0755);
    setenv("PATH", (dir + "/bin:" + saved_).c_str(), 1);
  }
  ~StandInPrinter() { setenv("PATH", saved_.c_str(), 1); }
  StandInPrinter(const StandInPrinter&) = delete;
  StandInPrinter& operator=(const StandInPrinter&) = delete;

 private:
  std::string saved_;
};

// The printed failure report's error information is the failed compare's
// difference report or the failed copy's message.
TEST_F(DriverTest, PrintedFailureReportsCarryTheComparesAndTheCopysText) {
  REQUIRE_FUSE();
  FlipMount flip;
  ASSERT_TRUE(flip.fs.ok()) << flip.fs.error();
  WriteFailMount bad;
  ASSERT_TRUE(bad.fs.ok()) << bad.fs.error();
  const std::string a = flip.fs.mount_path();
  const std::string b = bad.fs.mount_path();
  const StandInPrinter printer(dir_.path());
  command(a + " " + b, 1);
  ctx.settings.continue_mode = 1;
  ctx.settings.prn_log = 1;
  EXPECT_EQ(vnt_test(ctx), CommandEnd::done);
  const std::string printed = testsupport::read_whole_file("printed");
  EXPECT_NE(printed.find("Error Information:\r\n*\r\n*\r\n"
                         "* ERROR: source and dest files are different\r\n"
                         "*        source - TESTFILE\r\n*        dest   - " +
                         a + "/TESTFILE\r\n*\r\n*\r\n*        first difference"),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("Error Information:\r\nERROR: destination file write error - " + b +
                         "/TESTFILE (Input/output error)\r\n\r\n"),
            std::string::npos)
      << printed;
}

}  // namespace
