// A test file just over 4 GiB, made, copied and compared both ways: every
// size, count and total that passes through 32 bits must not wrap.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <string>

#include "support/e2e_support.h"
#include "support/fault_mount.h"

namespace {

using namespace e2e;
using namespace std::chrono_literals;

constexpr unsigned long long SIZE = 4194305ull * 1024;  // 4 GiB + 1 KiB
constexpr unsigned long long GIB = 1ull << 30;

unsigned long long available_memory() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  unsigned long long kib = 0;
  while (in >> key >> kib) {
    if (key == "MemAvailable:") return kib * 1024;
    in.ignore(1 << 10, '\n');
  }
  return 0;
}

unsigned long long size_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<unsigned long long>(st.st_size) : 0;
}

// Three such files exist at once (test file, copy, read-back). The copy and
// the read-back are written through, which a disk of a test machine does at
// a few tens of MB/s, so all three live on tmpfs mounts of our own: 13 GiB of
// memory, given back when they are unmounted.
TEST(LargeFile, JustOver4GiBIsMadeCopiedAndComparedBothWays) {
  if (!faultfs::TmpfsMount::available()) GTEST_SKIP() << "needs root to mount a tmpfs";
  if (available_memory() < 14 * GIB) GTEST_SKIP() << "needs 14 GiB of available memory";
  TempDir base;
  faultfs::TmpfsMount work(base.path(), 9 * GIB, false, "work");
  ASSERT_TRUE(work.ok()) << work.error();
  faultfs::TmpfsMount dest(base.path(), 5 * GIB, false, "dest");
  ASSERT_TRUE(dest.ok()) << dest.error();

  Result r =
      run(work.path(),
          {"M1", "-t", dest.path(), "-s", "4194305k", "-b", "20k..20k", "-n", "1", "-v"}, 240s);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(size_of(work.path() + "/M1"), SIZE);
  EXPECT_EQ(size_of(dest.path() + "/M1"), SIZE);
  EXPECT_EQ(size_of(work.path() + "/M1.bac"), SIZE);
  EXPECT_TRUE(has_line(r.out, "     FILE SIZE    4294968320")) << r.out;

  // The line that starts with `lead`, or "" when there is none.
  auto line_of = [](const std::string& text, const std::string& lead) {
    for (const std::string& l : lines_of(text))
      if (l.rfind(lead, 0) == 0) return l.substr(lead.size());
    return std::string();
  };
  const std::string log = read_whole_file(work.path() + "/vantor.log");
  const std::string name = field15(dest.path());
  const std::regex console_rest(
      " 4294968320 bytes BufSize20480 +[0-9]+\\.[0-9] Kb/sec "
      "(WRITE|READ ) Compare\\.\\.PASS");
  const std::regex log_rest(" 4294968320 bytes BufSize20480 +[0-9]+\\.[0-9] Kb/sec [A-Z].*\r?");
  for (const char* pass : {"> ", "< "}) {
    SCOPED_TRACE(pass);
    EXPECT_TRUE(std::regex_match(line_of(r.out, pass + name), console_rest)) << r.out;
    EXPECT_TRUE(std::regex_match(line_of(log, pass + name), log_rest)) << log;
  }
  // Both passes' bytes in the destination's totals, two passes, no failure.
  std::smatch row;
  const std::string totals = line_of(log, padded(dest.path(), 20));
  ASSERT_TRUE(
      std::regex_match(totals, row, std::regex(" 8589936640 +([0-9]+\\.[0-9]) Kb/sec +2 +0\r?")))
      << log;
  EXPECT_GT(std::stod(row[1].str()), 0.0);
}

}  // namespace
