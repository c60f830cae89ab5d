// Runs vantor-report on logs and reads back what it wrote; holds a log's own
// statistics tables up against the report, read here independently of the
// reader's parser.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/e2e_support.h"
#include "support/fault_mount.h"
#include "support/read_file.h"
#include "support/text_count.h"

namespace reader_test {

using Json = nlohmann::json;
using namespace e2e;
using testsupport::count_substrings;
using testsupport::read_whole_file;

inline std::string report_bin() { return VANTOR_REPORT_BIN; }

struct Report {
  int code = -1;
  std::string out;
  std::string err;
  Json json;
  std::vector<std::string> csv;  // data rows, header left out
};

// Splits RFC 4180 text into records (quoted fields may hold CR LF).
inline std::vector<std::string> csv_records(const std::string& text) {
  std::vector<std::string> rows;
  std::string row;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') quoted = !quoted;
    if (!quoted && c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      rows.push_back(row);
      row.clear();
      ++i;
      continue;
    }
    row.push_back(c);
  }
  if (!row.empty()) rows.push_back(row);
  return rows;
}

// vantor-report with --json and --csv into `dir`, plus `extra` arguments.
inline Report report(const std::string& dir, const std::vector<std::string>& inputs,
                     const std::vector<std::string>& extra = {}, bool summary = false) {
  std::vector<std::string> args = {"--json", dir + "/report.json", "--csv", dir + "/report.csv"};
  if (summary) args.push_back("--summary");
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(), inputs.begin(), inputs.end());
  Child child(dir, args, "report", report_bin());
  child.wait(60s);
  Report r;
  r.code = child.exit_code();
  r.out = child.out();
  r.err = child.err();
  std::string text = read_whole_file(dir + "/report.json");
  r.json = Json::parse(text, nullptr, false);
  std::vector<std::string> rows = csv_records(read_whole_file(dir + "/report.csv"));
  if (!rows.empty()) rows.erase(rows.begin());
  r.csv = rows;
  return r;
}

// vantor-report --html DIR/page.html LOG: its exit code (-1 when it did not
// end in time) and its standard error.
inline int write_page(const std::string& dir, const std::string& log, std::string* err) {
  Child rep(dir, {"--html", dir + "/page.html", log}, "html", report_bin());
  const bool ended = rep.wait(60s);
  *err = rep.err();
  return ended ? rep.exit_code() : -1;
}

// A page as headless Chromium shows it (tests/browser/check_page.py): exit
// code 3 when Chromium did not start; `json` is read only from a clean run.
struct PageCheck {
  int code = -1;
  std::string out;
  Json json;
};

inline PageCheck check_page(const std::string& dir, const std::string& page,
                            const std::string& focus = "") {
  PageCheck c;
  c.code = shell(dir,
                 std::string("python3 ") + VANTOR_SOURCE_DIR + "/tests/browser/check_page.py " +
                     page + " " + dir + "/shot.png" + (focus.empty() ? "" : " " + focus),
                 90s, &c.out);
  const std::size_t brace = c.out.find('{');
  c.json = c.code == 0 && brace != std::string::npos
               ? Json::parse(c.out.substr(brace), nullptr, false)
               : Json(Json::value_t::discarded);
  return c;
}

// A mount that flips a byte of every copy of `machine`'s test file.
inline faultfs::FaultOptions flipping(const std::string& machine) {
  return faultfs::FaultOptions("flip").with_name(machine).with_after_delete();
}

// A -c run over that mount and a good folder, `passes` times: every write
// to the mount fails its compare.
inline Result run_flipped(const TempDir& dir, const faultfs::FaultMount& mount,
                          const std::string& machine, const std::string& passes) {
  fs::create_directories(dir / "good");
  return run(dir.path(),
             {machine, "-t", mount.mount_path() + " " + (dir / "good"), "-s", "24k", "-n", passes,
              "-c", "-v"},
             60s);
}

struct TableRow {
  std::string name;
  std::string bytes;
  double rate;
  std::uint64_t passes;
  std::uint64_t failures;
};

// The last statistics table of every command of a log, in command order.
inline std::vector<std::vector<TableRow>> last_tables(const std::string& log) {
  static const std::string stars(78, '*');
  static const std::regex row(R"((.{20}) ([0-9]+) +([0-9.]+) +Kb/sec +([0-9]+) +([0-9]+)\r?)");
  std::vector<std::vector<TableRow>> tables;
  std::vector<std::string> lines = lines_of(log);
  bool in_header = false;
  bool rows = false;
  for (std::string l : lines) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (l == stars) {
      if (!in_header) tables.emplace_back();
      in_header = !in_header;
      continue;
    }
    if (tables.empty()) continue;
    if (l.starts_with("Destination          Size transfered")) {
      tables.back().clear();
      rows = true;
      continue;
    }
    std::smatch m;
    if (rows && std::regex_match(l, m, row)) {
      std::string name = m[1];
      while (!name.empty() && name.back() == ' ') name.pop_back();
      tables.back().push_back({name, m[2], std::stod(m[3]), std::stoull(m[4]), std::stoull(m[5])});
      continue;
    }
    rows = false;
  }
  return tables;
}

// Copy lines start "> " (out) or "< " (back); a log's first line is its frame.
inline int copy_lines(const std::string& log) {
  return count_substrings(log, "\n> ") + count_substrings(log, "\n< ");
}

// Every command's destinations in the JSON equal its log's last table, and
// the machine's and the summary's counts are the sums of those tables.
inline void expect_totals_match(const Json& machine, const std::string& log) {
  std::vector<std::vector<TableRow>> tables = last_tables(log);
  const Json& commands = machine["commands"];
  ASSERT_EQ(commands.size(), tables.size());
  std::uint64_t passes = 0, failures = 0;
  for (std::size_t c = 0; c < tables.size(); ++c) {
    const Json& dests = commands[c]["destinations"];
    ASSERT_EQ(dests.size(), tables[c].size()) << "command " << c;
    for (std::size_t d = 0; d < tables[c].size(); ++d) {
      const TableRow& t = tables[c][d];
      SCOPED_TRACE("command " + std::to_string(c) + " destination " + t.name);
      EXPECT_EQ(dests[d]["name"].get<std::string>().substr(0, 20), t.name);
      EXPECT_EQ(dests[d]["bytes"].dump(), t.bytes);
      EXPECT_DOUBLE_EQ(dests[d]["avg_rate"].get<double>(), t.rate);
      EXPECT_EQ(dests[d]["passes"].get<std::uint64_t>(), t.passes);
      EXPECT_EQ(dests[d]["failures"].get<std::uint64_t>(), t.failures);
      EXPECT_EQ(dests[d]["totals"], "table");
      passes += t.passes;
      failures += t.failures;
    }
  }
  EXPECT_EQ(machine["passes"].get<std::uint64_t>(), passes);
  EXPECT_EQ(machine["failures"].get<std::uint64_t>(), failures);
}

// The CSV holds one row per copy line, each naming that line's number.
inline void expect_one_row_per_copy_line(const Report& r, const std::string& log) {
  EXPECT_EQ(static_cast<int>(r.csv.size()), copy_lines(log));
  std::vector<std::string> lines = lines_of(log);
  for (const std::string& row : r.csv) {
    // machine,log,command,line,...: the fourth field is the log line number.
    std::vector<std::string> f;
    std::string cur;
    bool q = false;
    for (char c : row) {
      if (c == '"') q = !q;
      if (c == ',' && !q) {
        f.push_back(cur);
        cur.clear();
      } else {
        cur.push_back(c);
      }
    }
    f.push_back(cur);
    ASSERT_GE(f.size(), 12u) << row;
    std::size_t n = std::stoul(f[3]);
    ASSERT_GE(n, 1u);
    ASSERT_LE(n, lines.size());
    const std::string& l = lines[n - 1];
    EXPECT_TRUE(l.starts_with(f[4] == "out" ? "> " : "< ")) << row << "\n" << l;
  }
}

}  // namespace reader_test
