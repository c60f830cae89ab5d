// Disk drives: ext4, xfs and btrfs, each on a loop device of the test's own,
// take whole runs at megabyte blocks; every copy both ways passes, and the
// copies on the drive are the test file's bytes.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/e2e_support.h"
#include "support/loop_disk.h"

namespace {

using namespace e2e;

struct Drive {
  const char* type;
  const char* mkfs;
  const char* tool;  // the mkfs program, to skip without it
};

constexpr Drive DRIVES[] = {
    {"ext4", "mkfs.ext4 -q -F", "/usr/sbin/mkfs.ext4"},
    {"xfs", "mkfs.xfs -q -f", "/usr/sbin/mkfs.xfs"},
    {"btrfs", "mkfs.btrfs -q -f", "/usr/sbin/mkfs.btrfs"},
};

class Drives : public ::testing::TestWithParam<Drive> {};

// `range` with -s 64m: `reps` repetitions, each a write and a read pass.
void expect_run_passes(const TempDir& dir, const LoopDisk& disk, const std::string& range,
                       int reps) {
  SCOPED_TRACE("-b " + range);
  Result r = run(
      dir.path(),
      {"D1", "-t", disk.mount(), "-s", "64m", "-b", range, "-n", std::to_string(reps), "-v"}, 240s);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.code, 0) << r.out;
  const std::regex pass(R"([<>] .* 67108864 bytes BufSize *\d+ .* Compare\.\.PASS\r?)");
  EXPECT_EQ(count_matches(r.out, pass), 2 * reps) << r.out;
  EXPECT_EQ(read_whole_file(disk.mount() + "/D1"), read_whole_file(dir / "D1"));
  EXPECT_EQ(read_whole_file(dir / "D1").size(), 64u << 20);
}

TEST_P(Drives, MegabyteAndSixteenMegabyteBlocksPass) {
  const Drive& d = GetParam();
  if (!is_root()) GTEST_SKIP() << "needs root for a loop device";
  if (!have_program(d.tool)) GTEST_SKIP() << "needs " << d.tool;
  TempDir dir;
  // xfs takes no file system under 300 MiB; the image stays sparse.
  LoopDisk disk(dir, d.type, "512M", d.mkfs);
  ASSERT_TRUE(disk.ok()) << disk.error();
  expect_run_passes(dir, disk, "1m..1m", 2);
  expect_run_passes(dir, disk, "16m..16m", 2);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, Drives, ::testing::ValuesIn(DRIVES),
                         [](const auto& info) { return std::string(info.param.type); });

}  // namespace
