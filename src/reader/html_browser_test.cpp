// The dashboard in a real browser (Debian's chromium, headless): it shows
// something, holds every machine and the charts with and without
// JavaScript, fetches nothing and logs no console error.
#include <gtest/gtest.h>

#include <set>

#include "support/fault_mount.h"
#include "support/reader_fixture.h"

namespace {

using namespace reader_test;

// Makes real logs for three machines, and for a fourth with a destination too small for its file
// where a tmpfs can be mounted. The expected counts are then taken from the report's JSON, since
// which copies could be timed varies from run to run.
TEST(Dashboard, OpensCleanInHeadlessChromium) {
  if (!have_program("/usr/bin/chromium"))
    GTEST_SKIP() << "needs /usr/bin/chromium (Debian package chromium)";
  if (!have_program("/usr/bin/python3")) GTEST_SKIP() << "needs python3 for the DevTools client";
  TempDir dir;
  std::vector<std::string> machines = {"nas1", "nas2", "nas3"};
  for (const std::string& m : machines) {
    // A home for each machine keeps its files apart and makes each destination path unique, which
    // the sets below rely on.
    const std::string home = dir / m;
    fs::create_directories(home + "/d1");
    fs::create_directories(home + "/d2");
    Result r = run(home,
                   {m, "-t", home + "/d1 " + home + "/d2", "-r", "64k..1000k", "-b", "512..20k",
                    "-n", "4", "-C", "soak"},
                   60s);
    ASSERT_EQ(r.code, 0) << r.out;
  }
  // Declared outside the block so that the mount lasts until the page is checked, and after `dir`
  // so that it is destroyed first. Whether it is set also tells the checks below which outcome to
  // expect.
  std::unique_ptr<faultfs::TmpfsMount> full;
  if (faultfs::TmpfsMount::available()) {
    const std::string home = dir / "nas9";
    fs::create_directories(home + "/d1");
    // 48 KiB cannot hold the 64 KiB file, so each of the three passes fails on this destination
    // while d1 still works.
    full = std::make_unique<faultfs::TmpfsMount>(home, 48 * 1024);
    ASSERT_TRUE(full->ok()) << full->error();
    ASSERT_EQ(
        run(home, {"nas9", "-t", home + "/d1 " + full->path(), "-s", "64k", "-n", "3", "-c"}, 60s)
            .code,
        1);
    // Added last: the page's machine list is compared as a vector, so the order counts too.
    machines.push_back("nas9");
  }
  // One run writes both the page and the JSON, so the two describe the same logs.
  Child rep(dir.path(), {"--html", dir / "page.html", "--json", dir / "all.json", dir.path()},
            "html", report_bin());
  ASSERT_TRUE(rep.wait(60s));
  ASSERT_EQ(rep.exit_code(), full ? 1 : 0) << rep.err();

  // A copy too fast to time has no rate: the charts show the timed ones.
  Json all = Json::parse(read_whole_file(dir / "all.json"));
  std::set<std::string> timed;
  std::set<std::string> timed_buffer;
  int series = 0;
  for (const Json& m : all["machines"]) {
    // Distinct pairs of destination and direction within one machine. Two destinations timed both
    // ways add 4 to `series`, however many passes were made.
    std::set<std::string> mine;
    for (const Json& c : m["commands"])
      for (const Json& copy : c["copies"])
        if (!copy["rate"].is_null()) {
          timed.insert(copy["destination"]);
          // A timed copy without a buffer size counts for the time chart only.
          if (!copy["buffer"].is_null()) timed_buffer.insert(copy["destination"]);
          mine.insert(copy["destination"].get<std::string>() +
                      copy["direction"].get<std::string>());
        }
    series += static_cast<int>(mine.size());
  }
  // A set, so it does no harm if the path is already in it.
  if (full) timed.insert(full->path());  // its failures are marked on its chart
  ASSERT_GT(series, 0) << "no copy was timed";

  const PageCheck check = check_page(dir.path(), dir / "page.html");
  if (check.code == 3) GTEST_SKIP() << "chromium did not start: " << check.out;
  ASSERT_EQ(check.code, 0) << check.out;
  const Json& r = check.json;
  ASSERT_FALSE(r.is_discarded()) << check.out;
  // The page must bring all it needs with it and load nothing.
  EXPECT_EQ(r["requests"].size(), 0u) << r["requests"].dump();
  EXPECT_EQ(r["console"].size(), 0u) << r["console"].dump();
  EXPECT_EQ(r["exceptions"].size(), 0u) << r["exceptions"].dump();
  EXPECT_GT(r["screenshot"]["colours"].get<int>(), 50) << "a blank or flat screenshot";
  EXPECT_GT(r["screenshot"]["non_background"].get<double>(), 0.05);
  for (const char* view : {"dom", "dom_without_script"}) {
    const Json& dom = r[view];
    SCOPED_TRACE(view);
    EXPECT_EQ(dom["machines"].get<std::vector<std::string>>(), machines);
    EXPECT_EQ(dom["verdict"], full ? "FAIL" : "PASS");
    if (full) {
      EXPECT_EQ(dom["verdict_detail"], "FAIL: 3 copy errors, 0 compare failures, 3 error lines");
    }
    EXPECT_EQ(dom["time_charts"].get<int>(), static_cast<int>(timed.size()));
    EXPECT_EQ(dom["buffer_charts"].get<int>(), static_cast<int>(timed_buffer.size()));
    EXPECT_GE(dom["lines"].get<int>(), series) << "a line per machine, destination and direction";
    // Each machine was given two destinations, the fourth one included, and each has a row of its
    // own.
    EXPECT_EQ(dom["matrix_rows"].get<int>(), static_cast<int>(2 * machines.size()));
    EXPECT_EQ(dom["failure_rows"].get<int>(), full ? 3 : 0);
  }
  EXPECT_EQ(r["sorted"], true) << "clicking a column heading sorts the table";
  std::printf("screenshot: %s\n", (dir / "shot.png").c_str());
  if (const char* keep = std::getenv("VANTOR_KEEP_SCREENSHOT"))
    fs::copy_file(dir / "shot.png", keep, fs::copy_options::overwrite_existing);
}

// A 1.7 GB/s local disk and a 9 MB/s share on one page: each chart scaled
// to its own data (both lines reach up the chart), rates in MB/s with the
// unit on every chart, the buffer-size axis over the sizes in the log, and
// the shared scale as the option that flattens the slow one.
TEST(Dashboard, FastAndSlowDestinationsAreBothReadable) {
  if (!have_program("/usr/bin/chromium"))
    GTEST_SKIP() << "needs /usr/bin/chromium (Debian package chromium)";
  if (!have_program("/usr/bin/python3")) GTEST_SKIP() << "needs python3 for the DevTools client";
  TempDir dir;
  const std::string stars(78, '*');
  // A log written by hand, with known rates, so that table cells and axis ticks can be checked
  // against exact text. Real copies would give different rates each time.
  std::string log =
      stars + "\r\n*   Vantor logfile\r\n" + stars +
      "\r\nINPUT OPTIONS -t /fast /slow -s 1m -b 16k..20k -n 40\r\n"
      "     DESTINATIONS /fast /slow\r\n\r\n"
      "Vantor is now checking all the destinations.....\r\n"
      "destination      - /fast.....OK! \r\ndestination      - /slow.....OK! \r\n\r\n";
  char line[200];
  for (int i = 0; i < 40; ++i) {
    // From 16384 up to 16384 + 3900 = 20284 bytes, which is 19.8K; the checks on the buffer axis
    // rest on this range.
    const int buffer = 16384 + i * 100;
    // Runs through 0.95, 0.975, 1, 1.025 and 1.05. Forty passes are eight full rounds, so the mean
    // and the median are both the base rate.
    const double wobble = 1.0 + 0.05 * ((i % 5) - 2) / 2.0;
    const struct {
      char dir;
      const char* dest;
      double rate;
    } copies[] = {{'>', "/fast", 1700000 * wobble},
                  {'>', "/slow", 9000 * wobble},
                  {'<', "/fast", 1500000 * wobble},
                  {'<', "/slow", 8000 * wobble}};
    for (const auto& c : copies) {
      // The four copies of a pass share one time stamp and the passes are a second apart, from
      // 16:10:00 to 16:10:39.
      std::snprintf(line, sizeof line,
                    "%c %-15s %10d bytes BufSize %5d %7.1f Kb/sec Wed Dec 23 16:%02d:%02d\r\n",
                    c.dir, c.dest, 1048576, buffer, c.rate, 10 + i / 60, i % 60);
      log += line;
    }
  }
  log +=
      "\r\n\r\n                 <<<<<  VANTOR DESTINATION STATISTIC  >>>>>\r\n\r\n"
      "Program started - Wed Dec 23 16:10:00 2026\r\nCurrent time    - Wed Dec 23 16:10:40 "
      "2026\r\n\r\nDestination          Size transfered     AVR  performance   #pass    "
      "#failure\r\n";
  // The totals agree with the lines above: 80 copies of 1048576 bytes are 83886080, and 1600000
  // lies midway between the write and read rates. For the slow one, 8500 lies between 9000 and
  // 8000.
  std::snprintf(line, sizeof line, "%-20s %-20d %7.1f Kb/sec %6d %8d\r\n", "/fast", 83886080,
                1600000.0, 80, 0);
  log += line;
  std::snprintf(line, sizeof line, "%-20s %-20d %7.1f Kb/sec %6d %8d\r\n", "/slow", 83886080,
                8500.0, 80, 0);
  log += line;
  log += "\r\nEND of Vantor";
  write_file(dir / "rates.log", log);
  std::string err;
  ASSERT_EQ(write_page(dir.path(), dir / "rates.log", &err), 0) << err;

  const PageCheck check = check_page(dir.path(), dir / "page.html", "rates");
  if (check.code == 3) GTEST_SKIP() << "chromium did not start: " << check.out;
  ASSERT_EQ(check.code, 0) << check.out;
  const Json& r = check.json;
  ASSERT_FALSE(r.is_discarded()) << check.out;
  EXPECT_EQ(r["console"].size(), 0u) << r["console"].dump();
  const Json& dom = r["dom"];
  EXPECT_EQ(dom["verdict"], "PASS");
  // The table of rates, write and read apart, in MB/s.
  ASSERT_EQ(dom["rate_rows"].size(), 2u);
  EXPECT_EQ(dom["rate_rows"][0][0], "/fast");
  // The log's 1700000 Kb/sec appears as 1700 MB/s. Cell 1 is the write rate and cell 4 the read
  // rate.
  EXPECT_EQ(dom["rate_rows"][0][1], "1700");
  EXPECT_EQ(dom["rate_rows"][0][4], "1500");
  EXPECT_EQ(dom["rate_rows"][1][0], "/slow");
  EXPECT_EQ(dom["rate_rows"][1][1], "9.00");
  EXPECT_EQ(dom["rate_rows"][1][4], "8.00");
  ASSERT_EQ(dom["charts"].size(), 4u) << "a time chart and a buffer chart per destination";
  for (const Json& c : dom["charts"]) {
    SCOPED_TRACE(c.dump());
    // Both sorts of chart come in one list; the class name tells them apart and decides the label
    // of the horizontal axis.
    const bool buffer = c["cls"].get<std::string>().find("buffer-chart") != std::string::npos;
    EXPECT_EQ(c["units"],
              Json::array({"MB/s", buffer ? "buffer size, bytes (log scale)" : "time"}));
    EXPECT_GT(c["line_top"].get<double>(), 0.75) << "its own scale: the line reaches up the chart";
    // The highest rates are 1700 * 1.05 = 1785 and 9 * 1.05 = 9.45 MB/s, so the axes end at 2000
    // and 10.0. A slow chart drawn to the fast one's scale would fail the check on the line's
    // height.
    const std::string top = c["y_ticks"].back();
    EXPECT_TRUE(top == "2000" || top == "10.0") << top;
    if (buffer) {
      EXPECT_EQ(c["x_ticks"].front(), "16.0K");
      // stod reads the leading number and stops at a unit letter. The largest size, 19.8K, lies
      // between the two bounds.
      const double last = std::stod(c["x_ticks"].back().get<std::string>());
      EXPECT_GE(last, 19.0) << "the axis spans the sizes in the log";
      EXPECT_LE(last, 20.0);
      EXPECT_GT(c["line_width"].get<double>(), 0.8) << "the lines span the chart's width";
    }
  }
  // The shared scale: one axis for both, and the share lies flat.
  for (const Json& c : r["shared_scale"]) {
    SCOPED_TRACE(c.dump());
    EXPECT_EQ(c["y_ticks"].back(), "2000");
  }
  std::printf("screenshot: %s\n", (dir / "shot.png").c_str());
  // The picture is in the test's own directory; naming a path in this variable keeps a copy and
  // replaces a file already there.
  if (const char* keep = std::getenv("VANTOR_KEEP_SCREENSHOT"))
    fs::copy_file(dir / "shot.png", keep, fs::copy_options::overwrite_existing);
}

}  // namespace
