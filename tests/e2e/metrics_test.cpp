// vantor --metrics FILE: the Prometheus text file a collector reads while the
// run goes on. Its figures against the run's own statistics on real faults
// (a corrupting file system, a full tmpfs), promtool's verdict on a file
// taken mid-run and on the last one, and the files it must refuse.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>

#include "support/e2e_support.h"
#include "support/fault_mount.h"

namespace {

using namespace e2e;

const std::string PROMTOOL = "/usr/bin/promtool";

// Samples of a metrics text: "name{labels}" -> value.
std::map<std::string, double> samples(const std::string& text) {
  std::map<std::string, double> out;
  for (const std::string& line : lines_of(text)) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t blank = line.rfind(' ');
    out[line.substr(0, blank)] = std::stod(line.substr(blank + 1));
  }
  return out;
}

// Rows of the log's last statistics table: bytes, passes, failures.
struct Row {
  double bytes;
  int passes;
  int failures;
};
std::vector<Row> statistics(const std::string& log) {
  std::vector<Row> rows;
  bool in_table = false;
  for (const std::string& line : lines_of(log)) {
    if (line.rfind("Destination          Size transfered", 0) == 0) {
      rows.clear();
      in_table = true;
      continue;
    }
    if (!in_table) continue;
    if (line.size() <= 1) {
      in_table = false;
      continue;
    }
    std::vector<std::string> f = words(line.substr(21));
    rows.push_back({std::stod(f[0]), std::stoi(f[3]), std::stoi(f[4])});
  }
  return rows;
}

int promtool_check(const std::string& dir, const std::string& file, std::string* out) {
  return shell(dir, PROMTOOL + " check metrics < '" + file + "'", 20s, out);
}

// One run to three destinations in continue mode: a good one, one whose
// copies come back changed, one that is full. The good one's name holds a
// quote, which the label must escape; the ID is cut next to a two-byte "ü".
TEST(Metrics, FiguresEqualTheStatisticsMidRunAndAtTheEnd) {
  REQUIRE_FUSE();
  if (!have_program(PROMTOOL)) GTEST_SKIP() << "needs promtool (Debian's prometheus)";
  TempDir dir;
  const std::string good = dir / "go\"od";
  fs::create_directory(good);
  faultfs::FaultMount flip(dir.path(), faultfs::FaultOptions("flip"));
  ASSERT_TRUE(flip.ok()) << flip.error();
  faultfs::TmpfsMount full(dir.path(), 12 * 1024);  // room for the probe, not the file
  ASSERT_TRUE(full.ok()) << full.error();
  const std::string metrics = dir / "vantor.prom";

  Child child(dir.path(),
              {"--metrics", metrics, "Müller-PC-01", "-t",
               good + " " + flip.mount_path() + " " + full.path(), "-s", "16k", "-c", "-v"});
  // Mid-run: the file says running and has counted a few compares.
  std::string mid;
  const std::string good_labels =
      "machine=\"Müller-PC-0\",destination=\"" + dir / "go\\\"od" + "\"";
  for (int i = 0; i < 400; ++i) {
    mid = read_whole_file(metrics);
    auto s = samples(mid);
    if (s["vantor_running{machine=\"Müller-PC-0\"}"] == 1 &&
        s["vantor_compares_total{" + good_labels + "}"] >= 4)
      break;
    std::this_thread::sleep_for(25ms);
  }
  write_file(dir / "mid.prom", mid);
  child.signal(SIGINT);
  ASSERT_TRUE(child.wait(20s));
  EXPECT_EQ(child.exit_code(), 1) << child.out();

  std::string out;
  EXPECT_EQ(promtool_check(dir.path(), dir / "mid.prom", &out), 0) << out << mid;
  auto m = samples(mid);
  EXPECT_EQ(m["vantor_running{machine=\"Müller-PC-0\"}"], 1) << mid;
  EXPECT_GE(m["vantor_compares_total{" + good_labels + "}"], 4) << mid;

  const std::string end = read_whole_file(metrics);
  EXPECT_EQ(promtool_check(dir.path(), metrics, &out), 0) << out << end;
  auto e = samples(end);
  EXPECT_EQ(e["vantor_running{machine=\"Müller-PC-0\"}"], 0) << end;
  EXPECT_GE(e["vantor_last_update_time_seconds{machine=\"Müller-PC-0\"}"],
            e["vantor_start_time_seconds{machine=\"Müller-PC-0\"}"]);
  const std::vector<Row> rows = statistics(read_whole_file(dir / "vantor.log"));
  const std::vector<std::string> labels = {
      good_labels, "machine=\"Müller-PC-0\",destination=\"" + flip.mount_path() + "\"",
      "machine=\"Müller-PC-0\",destination=\"" + full.path() + "\""};
  ASSERT_EQ(rows.size(), 3u) << read_whole_file(dir / "vantor.log");
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(labels[i]);
    const std::string& l = labels[i];
    const double bytes = e["vantor_bytes_total{" + l + ",direction=\"write\"}"] +
                         e["vantor_bytes_total{" + l + ",direction=\"read\"}"];
    EXPECT_EQ(bytes, rows[i].bytes);
    const double compares = e["vantor_compares_total{" + l + "}"];
    const double failures = e["vantor_compare_failures_total{" + l + "}"];
    EXPECT_EQ(compares - failures, rows[i].passes);
    EXPECT_EQ(failures, rows[i].failures);
  }
  EXPECT_GT(rows[0].passes, 0);
  EXPECT_GT(rows[1].failures, 0);
  // The full destination's every write fails: copy errors, nothing compared.
  EXPECT_GT(e["vantor_copy_errors_total{" + labels[2] + "}"], 0) << end;
  EXPECT_EQ(e["vantor_compares_total{" + labels[2] + "}"], 0) << end;
  EXPECT_EQ(e["vantor_copy_errors_total{" + labels[0] + "}"], 0) << end;
  EXPECT_GT(e["vantor_last_rate_bytes_per_second{" + labels[0] + ",direction=\"write\"}"], 0);
  // Replaced by rename: nothing half-written or left beside it.
  for (const fs::directory_entry& f : fs::directory_iterator(dir.path()))
    EXPECT_EQ(f.path().filename().string().find(".tmp"), std::string::npos) << f.path();
}

// Files the metrics may not replace: each refused before any test, naming
// the switch and the file, and left as it was.
TEST(Metrics, RefusedFiles) {
  TempDir dir;
  fs::create_directory(dir / "dst");
  fs::create_directory(dir / "folder");
  write_file(dir / "victim", "keep me");
  fs::create_symlink(dir / "victim", dir / "link.prom");
  write_file(dir / "run.log", "an earlier run's log\n");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--metrics", dir / "link.prom"},
       "ERROR: --metrics " + dir / "link.prom" + " is a symbolic link"},
      {{"--metrics", dir / "folder"},
       "ERROR: --metrics " + dir / "folder" + " is not a regular file"},
      {{"--metrics", dir / "fifo"}, "ERROR: --metrics " + dir / "fifo" + " is not a regular file"},
      {{"--metrics", dir / "run.log"},
       "ERROR: run.log and " + dir / "run.log" + " are the same file"},
      {{"--metrics", "T1"}, "ERROR: T1 and T1 are the same file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = c.args;
    for (const char* a : {"T1", "-t", "", "-s", "1k", "-n", "1", "-v", "-l", "run.log"})
      args.push_back(a);
    args[4] = dir / "dst";
    Result r = run(dir.path(), args);
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_TRUE(has_line(r.out, c.message)) << r.out;
    EXPECT_EQ(read_whole_file(dir / "victim"), "keep me");
    EXPECT_EQ(read_whole_file(dir / "run.log").rfind("an earlier run's log\n", 0), 0u);
    EXPECT_FALSE(exists(dir / "dst/T1"));
  }
  Result r = run(dir.path(), {"--metrics"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(has_line(r.out, "ERROR: --metrics needs a file name")) << r.out;
}

}  // namespace
