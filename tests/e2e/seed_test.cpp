// The test file's bytes come from a seed of the system's random source: runs
// started together make different files.
#include <gtest/gtest.h>

#include <set>

#include "support/e2e_support.h"

namespace {

using namespace e2e;

// 200 runs at once, each in a folder of its own: 200 different test files.
TEST(Seed, TwoHundredRunsMakeTwoHundredDifferentFiles) {
  constexpr int RUNS = 200;
  TempDir dir;
  std::string script;
  for (int i = 0; i < RUNS; ++i) {
    const std::string run = dir / ("r" + std::to_string(i));
    fs::create_directories(run + "/d");
    script += "(cd " + run + " && " + vantor_bin() + " S1 -t " + run +
              "/d -s 4k -n 1 -v >out 2>&1; echo $? >rc) &\n";
  }
  script += "wait\n";
  write_file(dir / "all.sh", script);
  ASSERT_EQ(shell(dir.path(), "sh all.sh", 120s), 0);
  std::set<std::string> files;
  for (int i = 0; i < RUNS; ++i) {
    const std::string run = dir / ("r" + std::to_string(i));
    ASSERT_EQ(read_whole_file(run + "/rc"), "0\n") << read_whole_file(run + "/out");
    const std::string bytes = read_whole_file(run + "/S1");
    ASSERT_EQ(bytes.size(), 4096u);
    EXPECT_EQ(read_whole_file(run + "/d/S1"), bytes);
    files.insert(bytes);
  }
  EXPECT_EQ(files.size(), static_cast<std::size_t>(RUNS));
}

}  // namespace
