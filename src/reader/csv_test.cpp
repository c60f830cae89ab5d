// The CSV's defence against formula injection: a cell a spreadsheet would
// run gets a leading ', and every other cell stays as the reader wrote it
// before (a golden file that the reader of that time made from the logs).
#include <gtest/gtest.h>

#include "reader/csv_report.h"
#include "support/reader_fixture.h"

namespace {

using namespace reader_test;

// The raw fields of one CSV record, quotes kept.
std::vector<std::string> raw_fields(const std::string& record) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (char c : record) {
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) {
      fields.emplace_back();
      continue;
    }
    fields.back().push_back(c);
  }
  return fields;
}

// The golden CSV as it must read now: ' in front of each dangerous cell.
std::string neutralised(const std::string& golden, int* guarded) {
  std::string out;
  for (const std::string& record : csv_records(golden)) {
    std::string row;
    for (std::string f : raw_fields(record)) {
      const std::size_t at = !f.empty() && f[0] == '"' ? 1 : 0;
      if (at < f.size() && std::string("=+-@\t\r").find(f[at]) != std::string::npos) {
        f.insert(at, "'");
        ++*guarded;
      }
      row += (row.empty() ? "" : ",") + f;
    }
    out += row + "\r\n";
  }
  return out;
}

TEST(Csv, HostileCellsGetAQuoteAndTheRestIsUnchanged) {
  TempDir dir;
  const std::string data = VANTOR_READER_TESTDATA;
  // The logs are read by relative name, as the golden file was made.
  fs::copy_file(data + "/hostile.log", dir / "hostile.log");
  fs::copy_file(data + "/@SUM(1+1).log", dir / "@SUM(1+1).log");
  Child child(dir.path(), {"--csv", "out.csv", "hostile.log", "@SUM(1+1).log"}, "report",
              report_bin());
  ASSERT_TRUE(child.wait(60s));
  EXPECT_EQ(child.exit_code(), 1) << child.err();
  int guarded = 0;
  const std::string expected = neutralised(read_whole_file(data + "/hostile.golden.csv"), &guarded);
  // 21 rows a log: the machine =HYPERLINK (a failure record) in 21, the
  // machine and log @SUM in 2 x 21, the destinations -2+3 +cmd @d4 =d5 in 2 x 12.
  EXPECT_EQ(guarded, 21 + 2 * 21 + 2 * 12);
  // Columns added after the golden file was made are left out of the comparison.
  std::string first_columns;
  for (const std::string& record : csv_records(read_whole_file(dir / "out.csv"))) {
    std::vector<std::string> f = raw_fields(record);
    ASSERT_GE(f.size(), 12u) << record;
    std::string row;
    for (std::size_t i = 0; i < 12; ++i) row += (i > 0 ? "," : "") + f[i];
    first_columns += row + "\r\n";
  }
  EXPECT_EQ(first_columns, expected);
}

// Cells the fixture cannot hold: a leading tab or CR, and near misses.
TEST(Csv, LeadingTabOrCarriageReturnIsGuarded) {
  struct Case {
    const char* cell;
    bool guarded;
  } cases[] = {{"\tcmd", true}, {"\rcmd", true}, {"=1", true}, {"+1", true},   {"-1", true},
               {"@a", true},    {"a=1", false},  {"", false},  {"'=1", false}, {" =1", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.cell)));
    EXPECT_EQ(reader::spreadsheet_would_run(c.cell), c.guarded);
  }
  // Through the writer: a machine ID with a leading tab, via --machine.
  TempDir dir;
  fs::copy_file(std::string(VANTOR_READER_TESTDATA) + "/@SUM(1+1).log", dir / "a.log");
  Child child(dir.path(), {"--csv", "out.csv", "--machine", "\tX", "a.log"}, "report",
              report_bin());
  ASSERT_TRUE(child.wait(60s));
  std::vector<std::string> rows = csv_records(read_whole_file(dir / "out.csv"));
  ASSERT_GT(rows.size(), 1u);
  EXPECT_EQ(rows[1].substr(0, 9), "'\tX,a.log");
}

}  // namespace
