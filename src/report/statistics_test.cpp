// Failure report, statistics table and end lines, read back from a real log
// file; the printer copy through a stand-in lp and through a real CUPS server.
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/settings.h"
#include "core/text.h"
#include "platform/dos.h"
#include "report/break_handler.h"
#include "report/log.h"
#include "report/statistics.h"
#include "report/status.h"
#include "support/read_file.h"
#include "support/report_fixture.h"
#include "support/temp_dir.h"
#include "support/test_run.h"

// POSIX leaves it to the program to declare this; it is handed to posix_spawn so that cupsd
// inherits the test's environment.
extern char** environ;

namespace {

using testsupport::read_whole_file;

// The temporary stream closes at the end of its statement, so the text is on file before the mode
// changes. chmod sets the mode exactly, whatever the umask, which the 0755 scripts need to be
// executable. Errors are not reported; a caller that depends on the file checks for it.
void write_file(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << text;
  chmod(path.c_str(), mode);
}

// ctime ends its text with a line feed; that is dropped and the caller's line end put in its
// place. An empty line_end leaves the bare 24 characters that mask_current_time compares.
std::string ctime_text(std::time_t t, const char* line_end) {
  std::string text = std::ctime(&t);
  text.pop_back();
  return text + line_end;
}

// Replaces every "Current time    - <ctime>" with a marker once its time is
// shown to lie between `from` and `to`.
std::string mask_current_time(std::string text, std::time_t from, std::time_t to) {
  // The time follows the key directly and takes 24 characters. Since ctime shows whole seconds,
  // trying each second of the window finds the shown time if it lies inside. A miss is recorded,
  // but the marker still goes in, so the comparison that follows shows other differences and not
  // this one again.
  const std::string key = "Current time    - ";
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    const std::string shown = text.substr(at + key.size(), 24);
    bool found = false;
    for (std::time_t t = from; t <= to && !found; ++t) found = ctime_text(t, "") == shown;
    EXPECT_TRUE(found) << "current time " << shown;
    text.replace(at + key.size(), 24, "<now>");
  }
  return text;
}

// Expected texts carry CR LF because they are compared with the bytes of the log file and of the
// printer job, not with console output.
const std::string HEAD =
    "\r\n\r\n                 <<<<<  VANTOR DESTINATION STATISTIC  >>>>>\r\n\r\n";
const std::string HEADING =
    "Destination          Size transfered     AVR  performance   #pass    #failure\r\n";

// Gives each test its own directory and log file. ctx is not a member and keeps what an earlier
// test left, so SetUp resets it; PATH and break_flag belong to the whole process and are put back
// in TearDown.
class ReportTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    dir_ = tmp_.path();
    ctx.reset_command();
    // reset_command keeps dest_count, so the destinations of the test before would still be listed
    // without this.
    ctx.dest_count = 0;
    break_flag = 0;
    // reset_command has just pointed fail_info.machine at this buffer, so the failure report shows
    // the text without a further assignment.
    copy_text(ctx.machine_id, "M1234");
    open_log("/v.log");
    // Has to come after reset_command, which clears the totals. A fixed time makes the "Program
    // started" line predictable.
    ctx.totals.start_time = 1000000000;  // Sun Sep  9 01:46:40 2001 UTC
    if (const char* p = std::getenv("PATH")) saved_path_ = p;
    // Lower end of the window in which a shown "Current time" is accepted.
    started_ = std::time(nullptr);
  }
  void TearDown() override {
    // The flag is still false when SetUp stops before the log is opened.
    if (log_open_) (void)ctx.log.close();
    setenv("PATH", saved_path_.c_str(), 1);
    break_flag = 0;
  }

  // Closes the log in use first, so a test with several cases can give each one a fresh file and
  // compare it whole. The path goes through settings.log_name, the name the log is then opened by.
  void open_log(const std::string& name) {
    if (log_open_) (void)ctx.log.close();
    log_path_ = dir_ + name;
    copy_text(ctx.settings.log_name, log_path_.c_str());
    use_test_log();
    ASSERT_TRUE(ctx.log.open_at_end(ctx.settings.log_name));
    log_open_ = true;
  }

  // The upper end of the window is taken now, after the report was written, so a report that runs
  // over a second boundary still matches.
  std::string log() {
    return mask_current_time(read_whole_file(log_path_), started_, std::time(nullptr));
  }

  // The complete expected table around the given destination lines, with the current time already
  // masked as log() masks it.
  std::string statistics(const std::string& lines, const char* eol = "\r\n") {
    std::string s = HEAD + "Program started - " + ctime_text(ctx.totals.start_time, eol) +
                    "Current time    - <now>" + eol + eol + HEADING + lines + eol;
    if (std::strcmp(eol, "\r\n") != 0) {
      // HEAD and HEADING have CR LF built in, so another line end means removing their CRs. The
      // search resumes at the same index because the erase has moved the line feed there.
      for (std::size_t at = s.find("\r\n"); at != std::string::npos; at = s.find("\r\n", at))
        s.erase(at, 1);
    }
    return s;
  }

  // An lp that stores each job's standard input as job.0, job.1, ...
  void install_stand_in_lp() {
    mkdir((dir_ + "/bin").c_str(), 0755);
    // The job number is the count of job files already present: none gives job.0, one gives job.1.
    // When nothing matches, grep prints 0 and returns 1, which the script ignores as it does not
    // run with -e.
    write_file(
        dir_ + "/bin/lp",
        "#!/bin/sh\nn=$(ls '" + dir_ + "' | grep -c '^job\\.')\ncat > '" + dir_ + "/job.'$n\n",
        0755);
    setenv("PATH", (dir_ + "/bin:" + saved_path_).c_str(), 1);
  }

  testsupport::TempDir tmp_;
  std::string dir_;
  std::string log_path_;
  std::string saved_path_;
  std::time_t started_ = 0;
  bool log_open_ = false;
};

TEST_F(ReportTest, StatisticsLineOfOneDestinationAsLogged) {
  add_destination(ctx, "server1", 1048576, 123.45, 7, 0);
  write_statistics(ctx);
  // Spelled out by hand to pin the widths: the name fills 20 columns, the size 16 and the rate 5,
  // with 123.45 rounded to 123.5.
  const std::string line = std::string("server1             ") + " " + "1048576         " +
                           "     " + "123.5" + " Kb/sec " + "     " + "7" + "        " + "0" +
                           "\r\n";
  EXPECT_EQ(log(), statistics(line));
}

// Twelve destinations are more than the ten rows the status panel shows, so this also proves that
// the log table does not share the panel's limit.
TEST_F(ReportTest, StatisticsListEveryDestinationAndCutNamesAt20) {
  std::string lines;
  for (int i = 0; i < 12; ++i) {
    char name[40];
    std::snprintf(name, sizeof name, "dest%02d-abcdefghijklmnopqrstu", i);
    // The added half checks that sizes are printed without a fraction: 11000.5 lies midway and
    // rounds to the even 11000.
    add_destination(ctx, name, 1000.0 * i + 0.5, 2.25 * i, static_cast<std::uint32_t>(i), 1);
    char line[200];
    std::snprintf(line, sizeof line, "%.20s %-16.0f     %-5.1f Kb/sec      %d        1\r\n", name,
                  1000.0 * i + 0.5, 2.25 * i, i);
    lines += line;
  }
  write_statistics(ctx);
  EXPECT_EQ(log(), statistics(lines));
  // Checks the expected text itself: "dest11-" is 7 characters, so 13 letters, up to m, fill the
  // 20 columns.
  EXPECT_NE(lines.find("dest11-abcdefghijklm 11000"), std::string::npos);
}

TEST_F(ReportTest, EndLineWithAndWithoutCtrlCNote) {
  struct Case {
    int break_set;
    const char* tail;
  } cases[] = {
      {0, "END of Vantor"},
      {1, "Vantor abort by CNTL-C, END of Vantor"},
  };
  add_destination(ctx, "a:", 10, 1, 1, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.break_set);
    // A log of its own per case, so each comparison sees one table and one end line.
    open_log("/end" + std::to_string(c.break_set) + ".log");
    break_flag = c.break_set;
    testing::internal::CaptureStdout();
    vnt_end(ctx);
    // The console shows the same text in both cases: the Ctrl-C note goes to the log alone, and
    // the closing line feed to the console alone. That is why the tail expected in the log has no
    // line end.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "END of Vantor\n");
    EXPECT_EQ(
        log(),
        statistics("a:                   10                   1.0   Kb/sec      1        0\r\n") +
            c.tail);
  }
}

// The start time is set while the panel is built. With no_vio the panel must still be composed, or
// the statistics would show the zero stored here.
TEST_F(ReportTest, PanelStartTimeReachesStatisticsWithoutScreen) {
  ctx.settings.no_vio = 1;
  ctx.totals.start_time = 0;
  // show_status may change the panel in memory, but this count must stay the same, which shows
  // that nothing went to the screen.
  const unsigned long writes = vio_write_count();
  show_status(ctx);
  EXPECT_EQ(vio_write_count(), writes);
  EXPECT_GE(ctx.totals.start_time, started_);
  write_statistics(ctx);
  EXPECT_NE(log().find("Program started - " + ctime_text(ctx.totals.start_time, "\r\n")),
            std::string::npos);
}

// Machine ID and comment are fixed here, so a test using this keeps the ID from SetUp and sets the
// comment to "disk B under load".
std::string failure_lines(const char* destination, const char* size, const char* eol) {
  return std::string("Machine ID: M1234") + eol + "User's Comment: disk B under load" + eol +
         "Destination: " + destination + eol +
         "File transfer size reported by the COPY routine: " + size + eol;
}

TEST_F(ReportTest, FailureRecordsInTheLogClearTheErrorText) {
  copy_text(ctx.settings.comment, "disk B under load");
  add_destination(ctx, "b:\\test", 4096, 40.96, 3, 1);
  const std::string line =
      "b:\\test              4096                 41.0  Kb/sec      3        1\r\n";
  ctx.fail_info.destination = ctx.dest_table[0].name;
  ctx.fail_info.reported_size = 4096;
  // Fills everything but the last byte, which stays the terminator left by reset_command. The loop
  // below then proves that the whole buffer is cleared, not just its first character.
  std::memset(ctx.fail_info.error_text, 'x', sizeof ctx.fail_info.error_text - 1);
  report_failure(ctx);
  for (char c : ctx.fail_info.error_text) ASSERT_EQ(c, '\0');
  // The second report shows that clearing the error text leaves destination, comment and machine
  // ID in place: only the size differs in the second record.
  ctx.fail_info.reported_size = 0;
  report_failure(ctx);
  // No error text is expected here: the report's log part holds the record and the table, and the
  // error text goes to the printer copy.
  EXPECT_EQ(log(), failure_lines("b:\\test", "4096", "\r\n") + statistics(line) +
                       failure_lines("b:\\test", "0", "\r\n") + statistics(line));
}

// The last banner line has no line feed of its own, so the "FROM Vantor" heading continues on it.
const char* BANNER =
    "OOOOOOO                          \r\n"
    "O                                \r\n"
    "O                                \r\n"
    "OOOOOO   OOOO  OOOO  OOOO  OOOO  \r\n"
    "O        O     O     O  O  O     \r\n"
    "O        O     O     O  O  O     \r\n"
    "OOOOOOO  O     O     OOOO  O     o o o o o o   FROM Vantor : \r\n";

TEST_F(ReportTest, PrinterCopyThroughLpByteForByte) {
  install_stand_in_lp();
  ctx.settings.prn_log = 1;
  copy_text(ctx.settings.comment, "disk B under load");
  add_destination(ctx, "server1", 1048576, 123.45, 7, 1);
  const std::string line =
      "server1              1048576              123.5 Kb/sec      7        1\r\n";
  ctx.fail_info.destination = ctx.dest_table[0].name;
  ctx.fail_info.reported_size = 1048576;
  // This text brings its own line feed and the report adds another, so job.0 has an empty line
  // after it. The second text has none, and job.1 goes straight on to the table's heading.
  copy_text(ctx.fail_info.error_text, "Compare error at offset 17\n");
  report_failure(ctx);
  // The text must be set again because the first report_failure cleared it.
  copy_text(ctx.fail_info.error_text, "second");
  report_failure(ctx);

  const std::string record = failure_lines("server1", "1048576", "\r\n");
  EXPECT_EQ(log(), record + statistics(line) + record + statistics(line));
  // The job is compared in full: banner, record, error text and table in this order, with CR LF
  // throughout.
  EXPECT_EQ(mask_current_time(read_whole_file(dir_ + "/job.0"), started_, std::time(nullptr)),
            "\r\n" + std::string(BANNER) + "\r\n\r\n" + record +
                "Error Information:\r\nCompare error at offset 17\r\n\r\n" + statistics(line));
  EXPECT_EQ(mask_current_time(read_whole_file(dir_ + "/job.1"), started_, std::time(nullptr)),
            "\r\n" + std::string(BANNER) + "\r\n\r\n" + record +
                "Error Information:\r\nsecond\r\n" + statistics(line));
  for (char c : ctx.fail_info.error_text) ASSERT_EQ(c, '\0');
}

// No lp at all, and an lp that starts but fails (no default printer, no
// print server): either way one ERROR line, and the log part stays.
TEST_F(ReportTest, MissingOrFailingPrinterIsReportedAndTheLogPartStays) {
  mkdir((dir_ + "/empty").c_str(), 0755);
  mkdir((dir_ + "/failing").c_str(), 0755);
  write_file(dir_ + "/failing/lp", "#!/bin/sh\ncat > /dev/null\nexit 1\n", 0755);
  const struct {
    std::string path;
    const char* error;
    const char* log_name;
  } cases[] = {
      {dir_ + "/empty", "ERROR: printer device prn (lp) cannot be opened\n", "/none.log"},
      {dir_ + "/failing", "ERROR: printer device prn (lp) failed - status 1\n", "/failing.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    open_log(c.log_name);
    // PATH is replaced, not extended, so an lp installed on the machine cannot be found in either
    // case. TearDown restores it.
    setenv("PATH", c.path.c_str(), 1);
    ctx.settings.prn_log = 1;
    copy_text(ctx.settings.comment, "disk B under load");
    // Back to no destinations, so the second case lists one line and not two.
    ctx.dest_count = 0;
    add_destination(ctx, "server1", 0, 0, 0, 1);
    ctx.fail_info.destination = ctx.dest_table[0].name;
    ctx.fail_info.reported_size = 0;
    copy_text(ctx.fail_info.error_text, "lost");
    testing::internal::CaptureStdout();
    report_failure(ctx);
    const std::string console = testing::internal::GetCapturedStdout();
    // The record and the table are written to the log only, so the error line is all that the
    // console may show.
    EXPECT_EQ(console, c.error);
    std::string stored = c.error;
    // The log stores the same line with CR LF, so a CR goes in before the final line feed.
    stored.insert(stored.size() - 1, "\r");
    // The error line comes last because the printer copy starts only after the log part is
    // complete.
    EXPECT_EQ(
        log(),
        failure_lines("server1", "0", "\r\n") +
            statistics(
                "server1              0                    0.0   Kb/sec      0        1\r\n") +
            stored);
    EXPECT_EQ(ctx.fail_info.error_text[0], '\0');
  }
}

// A private CUPS scheduler with a cups-pdf queue as the default printer.
class CupsServer {
 public:
  // Only stores the path. The directory must exist before start(), which creates just the level
  // below it.
  explicit CupsServer(const std::string& dir) : dir_(dir) {}
  // Also stops the scheduler when an ASSERT leaves the test early, so neither a process nor the
  // file under /etc/cups stays behind.
  ~CupsServer() { stop(); }

  // Why the server cannot run here at all: a package or root missing.
  static std::string unavailable() {
    for (const char* need :
         {"/usr/sbin/cupsd", "/usr/sbin/lpadmin", "/usr/bin/lp", "/usr/bin/pdftotext",
          "/usr/lib/cups/backend/cups-pdf", "/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd"}) {
      if (access(need, F_OK) != 0) return std::string("missing ") + need;
    }
    if (geteuid() != 0) return "cups-pdf runs only from a root scheduler";
    return "";
  }

  // Returns an empty text when ready, else what went wrong.
  std::string start() {
    for (const char* sub : {"spool", "cache", "state", "log", "tmp", "pdf"})
      mkdir((dir_ + "/" + sub).c_str(), 0755);
    // mkdir's mode is cut by the umask, so the open, sticky mode needs a chmod of its own.
    chmod((dir_ + "/tmp").c_str(), 01777);
    socket_ = dir_ + "/cups.sock";
    // The scheduler listens on this socket alone and so stays apart from one the machine may
    // already run.
    write_file(dir_ + "/cupsd.conf",
               "LogLevel warn\nListen " + socket_ +
                   "\nBrowsing Off\nDefaultAuthType None\nWebInterface No\n"
                   "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n");
    write_file(dir_ + "/cups-files.conf",
               "ServerRoot " + dir_ + "\nRequestRoot " + dir_ + "/spool\nCacheDir " + dir_ +
                   "/cache\nStateDir " + dir_ + "/state\nTempDir " + dir_ + "/tmp\nPrintcap " +
                   dir_ + "/printcap\nErrorLog " + dir_ + "/log/error_log\nAccessLog " + dir_ +
                   "/log/access_log\nPageLog " + dir_ + "/log/page_log\n");
    // cups-pdf:/<name> reads /etc/cups/cups-pdf-<name>.conf: our output dir.
    queue_conf_name_ =
        "vantor" + std::to_string(getpid()) + "x" + std::to_string(std::time(nullptr));
    // Process ID and time in the name keep it from clashing with another run. The file lies
    // outside the temporary directory, so stop() has to remove it.
    queue_conf_ = "/etc/cups/cups-pdf-" + queue_conf_name_ + ".conf";
    write_file(queue_conf_, "Out " + dir_ + "/pdf\nSpool " + dir_ + "/tmp\nLog " + dir_ + "/log\n");
    // write_file reports no error, so a file that could not be created shows up here.
    if (access(queue_conf_.c_str(), R_OK) != 0) return "cannot write " + queue_conf_;

    const std::string conf = dir_ + "/cupsd.conf";
    const std::string files = dir_ + "/cups-files.conf";
    // With -f cupsd stays in the foreground, so the process ID from posix_spawn is the scheduler's
    // own, and stop() can signal it and wait for it.
    const char* argv[] = {"cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(), nullptr};
    if (posix_spawn(&pid_, "/usr/sbin/cupsd", nullptr, nullptr, const_cast<char**>(argv),
                    environ) != 0) {
      // After a failed spawn the ID has no defined value; zero keeps stop() from signalling some
      // other process.
      pid_ = 0;
      return "cupsd did not start";
    }
    // The scheduler needs a moment to start, and lpadmin can reach it only once the socket exists.
    if (!wait_for([&] { return access(socket_.c_str(), F_OK) == 0; }, 10))
      return "cupsd opened no socket: " + read_whole_file(dir_ + "/log/error_log");
    // The -E after -p enables the queue and lets it accept jobs. timeout keeps a hanging scheduler
    // from blocking the test.
    if (run("timeout 20 lpadmin -h '" + socket_ + "' -p PDF -v cups-pdf:/" + queue_conf_name_ +
            " -m lsb/usr/cups-pdf/CUPS-PDF_opt.ppd -o pdftops-renderer-default=pdftocairo -E"
            " 2>/dev/null") != 0)
      return "lpadmin could not add the queue";
    if (run("timeout 20 lpadmin -h '" + socket_ + "' -d PDF") != 0)
      return "lpadmin could not make the queue the default";
    return "";
  }

  // Asks the scheduler to end, and kills it if it is still there after ten seconds. Clearing pid_
  // and queue_conf_ makes a second call do nothing, so the destructor may follow an explicit stop.
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      // With WNOHANG waitpid returns 0 while the process runs and its ID once it has ended, which
      // also reaps it.
      bool gone = wait_for([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 10);
      if (!gone) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
      pid_ = 0;
    }
    if (!queue_conf_.empty()) unlink(queue_conf_.c_str());
    queue_conf_.clear();
  }

  const std::string& socket() const { return socket_; }

  // The text of the first PDF that appears in the output directory.
  std::string wait_for_pdf_text(int seconds) {
    // Two waits follow, each with the full limit, so 30 seconds can become about a minute.
    std::string pdf;
    wait_for(
        [&] {
          DIR* d = opendir((dir_ + "/pdf").c_str());
          if (d == nullptr) return false;
          while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            // The length test keeps the offset in compare from going below zero, and passes over a
            // file named just ".pdf".
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pdf") == 0)
              pdf = dir_ + "/pdf/" + name;
          }
          closedir(d);
          return !pdf.empty();
        },
        seconds);
    if (pdf.empty()) return "";
    // cups-pdf writes the file in place: wait until pdftotext can read all of it.
    std::string text;
    wait_for(
        [&] {
          // Run again on every poll, since a half-written PDF may fail or give only part of the
          // text.
          run("timeout 20 pdftotext -layout '" + pdf + "' '" + dir_ + "/out.txt' 2>/dev/null");
          text = read_whole_file(dir_ + "/out.txt");
          return text.find("Error Information") != std::string::npos;
        },
        seconds);
    // After a timeout this is whatever was read last, so the caller's failure message can show it.
    return text;
  }

  std::string error_log() { return read_whole_file(dir_ + "/log/error_log"); }

 private:
  template <typename Ready>
  static bool wait_for(Ready ready, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The condition is tested before the clock, so it gets at least one try even with a limit of
    // zero.
    while (!ready()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }
  static int run(const std::string& command) {
    const int status = std::system(command.c_str());
    // A command ended by a signal, or one that system() could not start, gives -1, so callers can
    // treat every value but 0 as failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string dir_;
  std::string socket_;
  std::string queue_conf_name_;
  std::string queue_conf_;
  pid_t pid_ = 0;
};

TEST_F(ReportTest, PrinterCopyReachesARealCupsPdfQueue) {
  chmod(dir_.c_str(), 0755);  // the scheduler's filters run as lp and must reach it
  CupsServer cups(dir_ + "/cups");
  mkdir((dir_ + "/cups").c_str(), 0755);
  const std::string missing = CupsServer::unavailable();
  // Missing packages or rights skip the test; a server that could run but does not start fails it.
  if (!missing.empty()) GTEST_SKIP() << missing;
  const std::string failed = cups.start();
  ASSERT_EQ(failed, "");
  // Directs lp to the private scheduler. It is set only after the ASSERT, so an early exit cannot
  // leave the variable behind for later tests.
  setenv("CUPS_SERVER", cups.socket().c_str(), 1);

  ctx.settings.prn_log = 1;
  copy_text(ctx.machine_id, "QA-RIG-07");
  copy_text(ctx.settings.comment, "printer check");
  add_destination(ctx, "server1", 1048576, 123.45, 7, 1);
  ctx.fail_info.destination = ctx.dest_table[0].name;
  ctx.fail_info.reported_size = 1048576;
  copy_text(ctx.fail_info.error_text, "Compare error at offset 17");
  report_failure(ctx);
  // lp returns once the job is queued, before the PDF exists, so the result has to be waited for.
  const std::string text = cups.wait_for_pdf_text(30);
  unsetenv("CUPS_SERVER");
  // Only pieces are searched for, because spacing and line breaks do not survive the way through
  // PDF and back.
  EXPECT_NE(text.find("FROM Vantor"), std::string::npos) << text << cups.error_log();
  EXPECT_NE(text.find("Machine ID: QA-RIG-07"), std::string::npos) << text;
  EXPECT_NE(text.find("Compare error at offset 17"), std::string::npos) << text;
}

}  // namespace
