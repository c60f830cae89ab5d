// Transfer blocks of a megabyte and more: whole runs pass at them, and a
// 16 MiB block reaches the destination in one write system call.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/e2e_support.h"
#include "support/fault_mount.h"

namespace {

using namespace e2e;
using namespace std::chrono_literals;

constexpr unsigned long long MIB = 1ull << 20;

class LargeBlocks : public ::testing::TestWithParam<const char*> {};

// Every repetition of both passes passes, with the block size drawn shown.
TEST_P(LargeBlocks, RunToTmpfsPasses) {
  if (!faultfs::TmpfsMount::available()) GTEST_SKIP() << "needs root to mount a tmpfs";
  TempDir base;
  faultfs::TmpfsMount dest(base.path(), 160 * MIB, false, "dest");
  ASSERT_TRUE(dest.ok()) << dest.error();
  const std::string range = GetParam();
  Result r =
      run(base.path(), {"M1", "-t", dest.path(), "-s", "40m", "-b", range, "-n", "2", "-v"}, 120s);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.code, 0) << r.out;
  const std::regex pass(R"([<>] .* 41943040 bytes BufSize *(\d+) .* Compare\.\.PASS\r?)");
  EXPECT_EQ(count_matches(r.out, pass), 4) << r.out;
  // Every drawn block lies in the range.
  std::smatch m;
  for (const std::string& line : lines_of(r.out)) {
    if (!std::regex_match(line, m, pass)) continue;
    const unsigned long long block = std::stoull(m[1]);
    if (range == "1m..1m") EXPECT_EQ(block, MIB);
    if (range == "1m..4m") EXPECT_TRUE(block >= MIB && block <= 4 * MIB) << line;
    if (range == "16m..16m") EXPECT_EQ(block, 16 * MIB);
  }
}

INSTANTIATE_TEST_SUITE_P(Ranges, LargeBlocks, ::testing::Values("1m..1m", "1m..4m", "16m..16m"),
                         [](const auto& info) {
                           std::string name = info.param;
                           return name.replace(name.find(".."), 2, "_to_");
                         });

// The copy writes a 16 MiB block with one write(2) that takes all of it:
// both passes of a 32 MiB file, four such calls.
TEST(BlockWrites, SixteenMiBBlockIsOneWriteCall) {
  if (!have_program("/usr/bin/strace")) GTEST_SKIP() << "needs strace";
  TempDir base;
  const std::string dest = base.path() + "/dest";
  ASSERT_EQ(shell(base.path(), "mkdir dest"), 0);
  const std::string trace = base.path() + "/trace";
  Child child(base.path(),
              // LeakSanitizer cannot run under ptrace: a sanitizer build would exit 1 at its end.
              {"-f", "-E", "ASAN_OPTIONS=detect_leaks=0", "-e", "trace=write,pwrite64,writev", "-e",
               "signal=none", "-o", trace, vantor_bin(), "M1", "-t", dest, "-s", "32m", "-b",
               "16m..16m", "-n", "1"},
              "strace", "/usr/bin/strace");
  child.wait(120s);
  ASSERT_FALSE(child.timed_out());
  ASSERT_EQ(child.exit_code(), 0) << child.out();
  const std::string calls = read_whole_file(trace);
  EXPECT_EQ(count_matches(calls, std::regex(R"((\d+ +)?write\(\d+, .*, 16777216\) += 16777216)")),
            4)
      << calls.substr(0, 4000);
  // No block is split into smaller writes of the copy.
  EXPECT_EQ(count_matches(calls, std::regex(R"((\d+ +)?write\(\d+, .*, 16777216\) += [0-9]{1,7})")),
            0);
}

}  // namespace
