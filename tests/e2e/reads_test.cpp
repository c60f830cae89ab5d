// What reaches the destination's file system: the fault file system counts
// the reads of each handle, and keeps its pages cached across opens, so only
// a reader that drops the cache itself reaches it.
#include <gtest/gtest.h>

#include <sstream>

#include "support/e2e_support.h"
#include "support/fault_mount.h"

namespace {

using namespace e2e;

// Bytes read through each released handle of `path`, in release order.
std::vector<unsigned long long> reads_of(const std::string& log, const std::string& path) {
  std::vector<unsigned long long> bytes;
  for (const std::string& line : lines_of(log)) {
    std::istringstream in(line);
    std::string name;
    unsigned long long calls = 0, n = 0;
    if (in >> name >> calls >> n && name == path) bytes.push_back(n);
  }
  return bytes;
}

// Each repetition reads the destination's copy twice, both times from the
// file system: the write pass's compare and the read pass's timed copy back.
TEST(DestinationReads, EveryVerifyingAndTimedReadReachesTheFileSystem) {
  REQUIRE_FUSE();
  TempDir dir;
  const std::string counts = dir / "reads";
  faultfs::FaultMount fs(dir.path(), faultfs::FaultOptions("pass").with_read_count(counts));
  ASSERT_TRUE(fs.ok()) << fs.error();
  fs::create_directory(dir / "work");
  constexpr unsigned long long SIZE = 100000;  // a partial last page
  constexpr int TIMES = 2;
  Result r = run(dir / "work", {"M1", "-t", fs.mount_path(), "-s", std::to_string(SIZE), "-b",
                                "20k..20k", "-n", std::to_string(TIMES), "-v"});
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.code, 0) << r.out;
  ASSERT_EQ(count_matches(r.out, console_copy_line()), 2 * TIMES) << r.out;
  fs.stop();  // every handle released and recorded
  const std::vector<unsigned long long> bytes = reads_of(read_whole_file(counts), "/M1");
  unsigned long long total = 0;
  int whole = 0;
  for (unsigned long long n : bytes) {
    total += n;
    if (n == SIZE) ++whole;
  }
  EXPECT_EQ(whole, 2 * TIMES) << read_whole_file(counts);
  EXPECT_EQ(total, 2 * TIMES * SIZE) << read_whole_file(counts);
}

}  // namespace
