// The dashboard in a real browser (Debian's chromium, headless): it shows
// something, holds every machine and the charts with and without
// JavaScript, fetches nothing and logs no console error.
#include <gtest/gtest.h>

#include <set>

#include "reader/reader_test_support.h"
#include "support/fault_mount.h"

namespace {

using namespace reader_test;

TEST(Dashboard, OpensCleanInHeadlessChromium) {
  if (!have_program("/usr/bin/chromium"))
    GTEST_SKIP() << "needs /usr/bin/chromium (Debian package chromium)";
  if (!have_program("/usr/bin/python3")) GTEST_SKIP() << "needs python3 for the DevTools client";
  TempDir dir;
  std::vector<std::string> machines = {"nas1", "nas2", "nas3"};
  for (const std::string& m : machines) {
    const std::string home = dir / m;
    fs::create_directories(home + "/d1");
    fs::create_directories(home + "/d2");
    Result r = run(home,
                   {m, "-t", home + "/d1 " + home + "/d2", "-r", "64k..1000k", "-b", "512..20k",
                    "-n", "4", "-C", "soak"},
                   60s);
    ASSERT_EQ(r.code, 0) << r.out;
  }
  std::unique_ptr<faultfs::TmpfsMount> full;
  if (faultfs::TmpfsMount::available()) {
    const std::string home = dir / "nas9";
    fs::create_directories(home + "/d1");
    full = std::make_unique<faultfs::TmpfsMount>(home, 48 * 1024);
    ASSERT_TRUE(full->ok()) << full->error();
    ASSERT_EQ(
        run(home, {"nas9", "-t", home + "/d1 " + full->path(), "-s", "64k", "-n", "3", "-c"}, 60s)
            .code,
        1);
    machines.push_back("nas9");
  }
  Child rep(dir.path(), {"--html", dir / "page.html", "--json", dir / "all.json", dir.path()},
            "html", report_bin());
  ASSERT_TRUE(rep.wait(60s));
  ASSERT_EQ(rep.exit_code(), full ? 1 : 0) << rep.err();

  // A copy too fast to time has no rate: the charts show the timed ones.
  Json all = Json::parse(read_file(dir / "all.json"));
  std::set<std::string> timed;
  bool timed_dir[2] = {false, false};
  int series = 0;
  for (const Json& m : all["machines"]) {
    std::set<std::string> mine;
    for (const Json& c : m["commands"])
      for (const Json& copy : c["copies"])
        if (!copy["rate"].is_null()) {
          timed.insert(copy["destination"]);
          timed_dir[copy["direction"] == "back"] = true;
          mine.insert(copy["destination"].get<std::string>() +
                      copy["direction"].get<std::string>());
        }
    series += static_cast<int>(mine.size());
  }
  if (full) timed.insert(full->path());  // its failures are marked on its chart
  ASSERT_GT(series, 0) << "no copy was timed";

  std::string out;
  int code = shell(dir.path(),
                   std::string("python3 ") + VANTOR_SOURCE_DIR + "/tests/browser/check_page.py " +
                       (dir / "page.html") + " " + (dir / "shot.png"),
                   90s, &out);
  if (code == 3) GTEST_SKIP() << "chromium did not start: " << out;
  ASSERT_EQ(code, 0) << out;
  Json r = Json::parse(out.substr(out.find('{')), nullptr, false);
  ASSERT_FALSE(r.is_discarded()) << out;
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
    EXPECT_EQ(dom["time_charts"].get<int>(), static_cast<int>(timed.size()));
    EXPECT_EQ(dom["buffer_charts"].get<int>(), timed_dir[0] + timed_dir[1]);
    EXPECT_GE(dom["lines"].get<int>(), series) << "a line per machine, destination and direction";
    EXPECT_EQ(dom["matrix_rows"].get<int>(), static_cast<int>(2 * machines.size()));
    EXPECT_EQ(dom["failure_rows"].get<int>(), full ? 3 : 0);
  }
  EXPECT_EQ(r["sorted"], true) << "clicking a column heading sorts the table";
  std::printf("screenshot: %s\n", (dir / "shot.png").c_str());
  if (const char* keep = std::getenv("VANTOR_KEEP_SCREENSHOT"))
    fs::copy_file(dir / "shot.png", keep, fs::copy_options::overwrite_existing);
}

}  // namespace
