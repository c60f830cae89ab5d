// The bad bytes outlive the run: every failing repetition's evidence files
// stay next to the log, hold what was expected and what the file system
// served, and the run's limit is kept.
#include <gtest/gtest.h>

#include "support/e2e_support.h"
#include "support/fault_mount.h"

namespace {

using namespace e2e;

constexpr std::size_t SIZE = 256 * 1024;

std::string test_bytes() {
  std::string b(SIZE, '\0');
  std::uint32_t x = 88172645u;
  for (char& c : b) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return b;
}

// Blocks are pinned at 4 KiB: a drawn block of a few bytes makes a copy of
// thousands of synchronous writes, minutes on a busy disk.
// Each repetition's compare fails; with -c the run goes on, and no
// repetition's files replace an earlier one's. Five pairs are the limit of
// ten files: the sixth failure says it kept none.
TEST(Evidence, EveryFailingRepetitionKeepsItsOwnFiles) {
  REQUIRE_FUSE();
  TempDir dir;
  faultfs::FaultMount fs(
      dir.path(),
      faultfs::FaultOptions("serve").with_serve("flip:70000").with_name("M1").with_after_delete());
  ASSERT_TRUE(fs.ok()) << fs.error();
  const std::string data = test_bytes();
  write_file(dir / "data.bin", data);
  Result r = run(
      dir.path(),
      {"M1", "-t", fs.mount_path(), "-f", dir / "data.bin", "-b", "4k..4k", "-n", "6", "-c", "-v"},
      60s);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.code, 1) << r.out;
  const std::string log = read_whole_file(dir / "vantor.log");
  std::string served = data;
  served[70000] = static_cast<char>(~served[70000]);
  for (int n = 1; n <= 5; ++n) {
    SCOPED_TRACE("repetition " + std::to_string(n));
    const std::string expected = dir / ("M1." + std::to_string(n) + ".expected");
    const std::string received = dir / ("M1." + std::to_string(n) + ".received");
    EXPECT_NE(log.find("- " + expected + " " + received + "\r\n"), std::string::npos) << log;
    EXPECT_TRUE(read_whole_file(expected) == data.substr(69632, 4096)) << "the block of byte 70000";
    EXPECT_TRUE(read_whole_file(received) == served.substr(69632, 4096)) << "as served";
  }
  EXPECT_EQ(count_of(log,
                     "*        evidence              - not kept (limit of 10 files or 32 MiB "
                     "reached)"),
            1)
      << log;
  EXPECT_FALSE(exists(dir / "M1.6.expected"));
}

// The read pass fails: the read-back file, written with a bad byte, is kept
// as evidence before the next repetition writes it again.
TEST(Evidence, AFailedReadBackIsKeptBeforeTheNextRepetition) {
  REQUIRE_FUSE();
  TempDir dir;
  fs::create_directory(dir / "dest");
  // The run's own folder stores its read-back file with one byte inverted.
  faultfs::FaultMount work(dir.path(), faultfs::FaultOptions("flip").with_name("M1.bac"));
  ASSERT_TRUE(work.ok()) << work.error();
  const std::string data = test_bytes();
  write_file(work.mount_path() + "/data.bin", data);
  Result r =
      run(work.mount_path(),
          {"M1", "-t", dir / "dest", "-f", "data.bin", "-b", "4k..4k", "-n", "2", "-c", "-v"}, 60s);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.code, 1) << r.out;
  std::string stored = data;
  stored[SIZE / 2] = static_cast<char>(~stored[SIZE / 2]);
  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE("repetition " + std::to_string(n));
    const std::string base = work.backing_path() + "/M1." + std::to_string(n);
    EXPECT_TRUE(read_whole_file(base + ".expected") == data.substr(SIZE / 2, 4096))
        << "as the test file has it";
    EXPECT_TRUE(read_whole_file(base + ".received") == stored.substr(SIZE / 2, 4096))
        << "as stored";
  }
  const std::string log = read_whole_file(work.backing_path() + "/vantor.log");
  EXPECT_EQ(count_of(log, "*        dest   - M1.bac"), 2) << log;
}

}  // namespace
