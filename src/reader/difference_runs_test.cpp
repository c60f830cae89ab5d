// Real runs on a fault file system that serves a damaged copy, one run per
// kind of damage: the log's difference details give the exact place, count
// and kind, vantor-report reads the same numbers back, and the evidence files
// hold the bytes that were served.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/fault_mount.h"
#include "support/reader_fixture.h"

namespace {

using namespace reader_test;

constexpr std::size_t SIZE = 1 << 20;  // 256 blocks, 4 to a map cell
constexpr std::size_t BLOCK = 4096;

// Distinct blocks and no zero byte, so that every count is exact.
std::string test_bytes() {
  std::string b(SIZE, '\0');
  // A fixed seed gives the same bytes in each run. It must not be zero, since the shifts and xors
  // below would then yield zero for ever.
  std::uint32_t x = 2463534242u;
  for (char& c : b) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // x % 255 is 0 to 254, so the byte is 1 to 255. A zeroed block therefore differs in every one
    // of its 4096 bytes.
    c = static_cast<char>(1 + x % 255);
  }
  return b;
}

// One kind of damage: the fault given to the mount, the bytes it then serves, and the figures that
// the log, the report and the CSV row must all agree on. The cases fill it by position, so the
// order of the fields matters.
struct KindCase {
  const char* what;
  std::string serve;
  std::string served;  // the bytes the fault file system serves, made by `damage`
  // Expected details, the lengths only when they differ.
  std::uint64_t first, last, bytes, blocks, total;
  // Compared with SIZE to decide whether a lengths line and the two length values are expected.
  std::uint64_t dest_length;
  std::uint64_t kinds[4];  // zeroes, flipped bits, misplaced, other
  std::string map;
};

// A map with single cells marked; the cells not named stay '.'.
std::string map_of(std::initializer_list<std::pair<int, char>> cells) {
  std::string m(64, '.');
  for (auto [cell, letter] : cells) m[static_cast<std::size_t>(cell)] = letter;
  return m;
}

// A map with one run of cells marked, both ends included.
std::string map_from(int first, int last, char letter) {
  std::string m(64, '.');
  for (int i = first; i <= last; ++i) m[static_cast<std::size_t>(i)] = letter;
  return m;
}

// Applies each damage in memory to a copy of `data`, so the expected figures do not depend on what
// the mount really served. The browser test takes element 0, so the flipped bytes must stay first.
std::vector<KindCase> cases(const std::string& data) {
  std::vector<KindCase> v;
  {
    std::string s = data;
    // Inverting a byte guarantees that it differs. Offset 5000 is in block 1, so map cell 0;
    // 999424 is 244 * 4096, the first byte of block 244, and 244 / 4 is cell 61.
    s[5000] = static_cast<char>(~s[5000]);
    s[999424] = static_cast<char>(~s[999424]);
    v.push_back({"bytes flipped at chosen offsets",
                 "flip:5000,999424",
                 s,
                 5000,
                 999424,
                 2,
                 2,
                 256,
                 SIZE,
                 {0, 2, 0, 0},
                 map_of({{0, 'F'}, {61, 'F'}})});
  }
  {
    std::string s = data;
    // 409600 is 100 * 4096, so blocks 100 to 102 are zeroed. All three lie in cell 25, which
    // covers blocks 100 to 103.
    std::fill(s.begin() + 409600, s.begin() + 409600 + 3 * BLOCK, '\0');
    v.push_back({"a range zeroed",
                 "zero:409600+12288",
                 s,
                 409600,
                 409600 + 3 * BLOCK - 1,
                 3 * BLOCK,
                 3,
                 256,
                 SIZE,
                 {3, 0, 0, 0},
                 map_of({{25, 'Z'}})});
  }
  {
    std::string s = data;
    // Block 200 (819200 / 4096) replaces block 10 (40960 / 4096), which lies in map cell 2. In the
    // serve text the overwritten offset comes first and the origin second.
    std::copy(data.begin() + 819200, data.begin() + 819200 + BLOCK, s.begin() + 40960);
    std::uint64_t first = 0, last = 0, bytes = 0;
    // Two different blocks can still hold the same byte at some positions, so the first offset,
    // the last offset and the count are measured here rather than taken as the block's bounds and
    // 4096.
    for (std::size_t i = 40960; i < 40960 + BLOCK; ++i) {
      if (s[i] == data[i]) continue;
      if (bytes++ == 0) first = i;
      last = i;
    }
    v.push_back({"a block moved",
                 "move:40960<819200",
                 s,
                 first,
                 last,
                 bytes,
                 1,
                 256,
                 SIZE,
                 {0, 0, 1, 0},
                 map_of({{2, 'M'}})});
  }
  // The missing half counts as differing: 524288 bytes, blocks 128 to 255, cells 32 to 63. They
  // are expected as other, not as zeroes, and the total stays at 256 because the longer file sets
  // it.
  v.push_back({"the file cut short",
               "cut:524288",
               data.substr(0, SIZE / 2),
               SIZE / 2,
               SIZE - 1,
               SIZE / 2,
               128,
               256,
               SIZE / 2,
               {0, 0, 0, 128},
               map_from(32, 63, 'X')});
  // The 100 extra bytes need a block of their own, number 256, which makes the total 257. It is
  // marked in the last cell, and its unequal length makes it one of the other kind.
  v.push_back({"a longer file",
               "grow:100",
               data + std::string(100, '\x5A'),
               SIZE,
               SIZE + 99,
               100,
               1,
               257,
               SIZE + 100,
               {0, 0, 0, 1},
               map_of({{63, 'X'}})});
  return v;
}

// One detail line as the log holds it: the label padded to 22 characters, so that the dashes line
// up, and a CRLF end. A label longer than 22 would be cut.
std::string detail(const std::string& label, const std::string& value) {
  std::string l = label;
  l.resize(22, ' ');
  return "*        " + l + "- " + value + "\r\n";
}

std::string n(std::uint64_t v) { return std::to_string(v); }

// A mount that serves the copy of M1 back damaged as `serve` says.
faultfs::FaultOptions serving(const std::string& serve) {
  // The damaged file's name has to match the machine ID that run_once passes, because the copy on
  // the mount is called M1.
  return faultfs::FaultOptions("serve").with_serve(serve).with_name("M1").with_after_delete();
}

// One vantor command that copies `data` to the mount and compares it.
Result run_once(const TempDir& dir, const faultfs::FaultMount& fs, const std::string& data) {
  write_file(dir / "data.bin", data);
  // Fixed large blocks: a drawn block of a few bytes makes 1 MiB a long run of tiny writes.
  return run(
      dir.path(),
      {"M1", "-t", fs.mount_path(), "-f", dir / "data.bin", "-b", "16k..20k", "-n", "1", "-v"},
      60s);
}

TEST(DifferenceRuns, EachKindOfDamageIsPlacedCountedAndKept) {
  REQUIRE_FUSE();
  const std::string data = test_bytes();
  for (const KindCase& c : cases(data)) {
    SCOPED_TRACE(c.what);
    // Order matters: locals are destroyed in reverse, so the mount object goes before the
    // directory it was given.
    TempDir dir;
    faultfs::FaultMount fs(dir.path(), serving(c.serve));
    ASSERT_TRUE(fs.ok()) << fs.error();
    Result r = run_once(dir, fs, data);
    EXPECT_EQ(r.code, 1) << r.out;
    const std::string log = read_whole_file(dir / "vantor.log");

    // The seven lines as they were, then the details in their order.
    std::string expected =
        "*\r\n*\r\n* ERROR: source and dest files are different - \r\n"
        "*        source - M1\r\n*        dest   - " +
        fs.mount_path() + "/M1\r\n*\r\n*\r\n";
    // The details are joined to the heading into one string, so the search below also proves their
    // order and that no other line stands between them.
    expected += detail("first difference", n(c.first));
    expected += detail("last difference", n(c.last));
    expected += detail("differing bytes", n(c.bytes));
    expected +=
        detail("differing blocks", n(c.blocks) + " of " + n(c.total) + " (4096 bytes each)");
    // Only the cut and the grown file get this line; the other cases keep the length.
    if (c.dest_length != SIZE)
      expected += detail("lengths", "source " + n(SIZE) + ", dest " + n(c.dest_length));
    expected +=
        detail("block kinds", "zeroes " + n(c.kinds[0]) + ", flipped bits " + n(c.kinds[1]) +
                                  ", misplaced " + n(c.kinds[2]) + ", other " + n(c.kinds[3]));
    expected += detail("block map", c.map);
    const std::string expected_file = dir / "M1.1.expected";
    const std::string received_file = dir / "M1.1.received";
    expected += detail("evidence", expected_file + " " + received_file);
    EXPECT_NE(log.find(expected), std::string::npos) << "wanted:\n"
                                                     << expected << "\nlog:\n"
                                                     << log;
    // The console shows the same lines.
    std::string console = expected;
    // Each pass removes the \r of one CRLF, which leaves the bare \n that the console text is
    // searched for. The loop ends when no pair is left.
    for (std::size_t at; (at = console.find("\r\n")) != std::string::npos;) console.erase(at, 1);
    EXPECT_NE(r.out.find(console.substr(console.find("*        first"))), std::string::npos)
        << r.out;

    // Evidence: the aligned region of the difference, as expected and as served.
    const std::size_t start = c.first / BLOCK * BLOCK;
    // The region runs from the start of the first differing block to the end of the last one, at
    // most 1 MiB. For the flipped bytes that is 4096 to 245 * 4096 = 1003520. None of these cases
    // is long enough for the limit to shorten it.
    const std::size_t end = std::min<std::size_t>((c.last / BLOCK + 1) * BLOCK, start + (1 << 20));
    // Clipped to the source's length. For the longer file the region starts at SIZE, so the
    // expected evidence is an empty file; substr allows a start equal to the size.
    EXPECT_EQ(read_whole_file(expected_file), data.substr(start, std::min(end, SIZE) - start));
    // Clipped to what was served: empty for the cut file, whose region starts where the served
    // bytes end, and 100 bytes for the longer one.
    EXPECT_EQ(read_whole_file(received_file),
              c.served.substr(start, std::min<std::size_t>(end, c.served.size()) - start));

    Report rep = report(dir.path(), {dir / "vantor.log"});
    ASSERT_EQ(rep.code, 1) << rep.err;
    EXPECT_EQ(rep.err, "") << "no warnings on a log vantor wrote";
    const Json& failure = rep.json["machines"][0]["commands"][0]["failures"][0];
    // Has to stop the test here, since reading an absent key from a const Json is not allowed.
    ASSERT_TRUE(failure.contains("difference")) << failure.dump(1);
    const Json& d = failure["difference"];
    EXPECT_EQ(d["first_offset"], c.first);
    EXPECT_EQ(d["last_offset"], c.last);
    EXPECT_EQ(d["differing_bytes"], c.bytes);
    EXPECT_EQ(d["differing_blocks"], c.blocks);
    EXPECT_EQ(d["total_blocks"], c.total);
    if (c.dest_length != SIZE) {
      EXPECT_EQ(d["source_length"], SIZE);
      EXPECT_EQ(d["dest_length"], c.dest_length);
    } else {
      // Equal lengths are reported as null, not as two equal numbers.
      EXPECT_TRUE(d["dest_length"].is_null());
    }
    EXPECT_EQ(d["kinds"]["zeroes"], c.kinds[0]);
    EXPECT_EQ(d["kinds"]["flipped_bits"], c.kinds[1]);
    EXPECT_EQ(d["kinds"]["misplaced"], c.kinds[2]);
    EXPECT_EQ(d["kinds"]["other"], c.kinds[3]);
    EXPECT_EQ(d["block_map"], c.map);
    EXPECT_EQ(d["evidence"]["kept"], true);
    EXPECT_EQ(d["evidence"]["expected"], expected_file);
    EXPECT_EQ(d["evidence"]["received"], received_file);
    // The CSV row of the failed copy ends with the same figures.
    const auto failed = std::find_if(rep.csv.begin(), rep.csv.end(), [](const std::string& row) {
      return row.find(",FAIL,") != std::string::npos;
    });
    ASSERT_NE(failed, rep.csv.end());
    // The eleven columns in the order of DIFFERENCE_CSV_HEADER. The total block count and the
    // lengths have no column. The comparison is with ends_with, so a column added after these
    // breaks it.
    EXPECT_TRUE(failed->ends_with("," + n(c.first) + "," + n(c.last) + "," + n(c.bytes) + "," +
                                  n(c.blocks) + "," + n(c.kinds[0]) + "," + n(c.kinds[1]) + "," +
                                  n(c.kinds[2]) + "," + n(c.kinds[3]) + "," + c.map + "," +
                                  expected_file + "," + received_file))
        << *failed;
  }
}

// The page's failure table in a real browser: the offsets are there, and the
// map has its 64 cells with the differing ones marked by kind.
TEST(DifferenceRuns, PageShowsTheOffsetsAndTheMap) {
  REQUIRE_FUSE();
  if (!have_program("/usr/bin/chromium"))
    GTEST_SKIP() << "needs /usr/bin/chromium (Debian package chromium)";
  if (!have_program("/usr/bin/python3")) GTEST_SKIP() << "needs python3 for the DevTools client";
  const std::string data = test_bytes();
  // Copied out, because the vector is a temporary. This case marks two cells, 0 and 61, both F.
  const KindCase c = cases(data)[0];
  TempDir dir;
  faultfs::FaultMount fs(dir.path(), serving(c.serve));
  ASSERT_TRUE(fs.ok()) << fs.error();
  Result r = run_once(dir, fs, data);
  ASSERT_EQ(r.code, 1) << r.out;
  std::string err;
  // Writing the page gives 1 here because the log holds a failure.
  ASSERT_EQ(write_page(dir.path(), dir / "vantor.log", &err), 1) << err;
  const PageCheck check = check_page(dir.path(), dir / "page.html", "failure-table");
  if (check.code == 3) GTEST_SKIP() << "chromium did not start: " << check.out;
  ASSERT_EQ(check.code, 0) << check.out;
  const Json& page = check.json;
  // A discarded value means the output did not parse as JSON, so this comes before the first
  // lookup.
  ASSERT_FALSE(page.is_discarded()) << check.out;
  EXPECT_EQ(page["console"].size(), 0u) << page["console"].dump();
  EXPECT_EQ(page["exceptions"].size(), 0u) << page["exceptions"].dump();
  EXPECT_GT(page["screenshot"]["non_background"].get<double>(), 0.02);
  // The row and the map must be there in both views, so they have to be in the page's own markup
  // and not be built by a script.
  for (const char* view : {"dom", "dom_without_script"}) {
    SCOPED_TRACE(view);
    const Json& dom = page[view];
    EXPECT_EQ(dom["failure_rows"], 1);
    const std::string table = dom["failure_text"].get<std::string>();
    for (const std::string& shown : {std::string("5000"), std::string("999424"),
                                     std::string("flipped bits 2"), dir / "M1.1.received"})
      EXPECT_NE(table.find(shown), std::string::npos) << shown << " not in: " << table;
    ASSERT_EQ(dom["diff_maps"].size(), 1u);
    const Json& map = dom["diff_maps"][0];
    EXPECT_EQ(map["cells"], 64);
    EXPECT_EQ(map["marked"], c.map);
    // 64 cells of 3 px make 192; the 63 gaps of 1 px bring a fully laid out map to 255, so a map
    // without its style rules is likely to fail here.
    EXPECT_GT(map["width"].get<double>(), 64 * 3.0) << "the map is drawn";
    EXPECT_GT(map["height"].get<double>(), 8.0);
  }
  std::printf("screenshot: %s\n", (dir / "shot.png").c_str());
  // Before `::` the lookup of `fs` skips variables, so this is the namespace although the mount
  // above has the same name.
  if (const char* keep = std::getenv("VANTOR_KEEP_SCREENSHOT"))
    fs::copy_file(dir / "shot.png", keep, fs::copy_options::overwrite_existing);
}

}  // namespace
