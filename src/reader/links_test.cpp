// Folders with links: a loop (r/loop -> .), two of them, and a second way to
// the same logs (s/latest -> ../logs). Each log is read once, and the reader
// ends at once (ctest's TIMEOUT of 1 s stands for "it does not hang").
#include <gtest/gtest.h>

#include "support/reader_fixture.h"

namespace {

using namespace reader_test;

TEST(Links, LoopsAndDuplicateLinksCountEachLogOnce) {
  TempDir dir;
  const std::string data = VANTOR_READER_TESTDATA;
  const std::string root = dir / "tree";
  fs::create_directories(root + "/logs");
  fs::create_directories(root + "/r");
  fs::create_directories(root + "/s");
  fs::copy_file(data + "/@SUM(1+1).log", root + "/logs/m1.log");
  fs::copy_file(data + "/@SUM(1+1).log", root + "/r/m2.log");
  fs::create_directory_symlink(".", root + "/r/loop");
  fs::create_directory_symlink(".", root + "/r/loop2");
  fs::create_directory_symlink("../logs", root + "/s/latest");
  fs::create_symlink("../logs/m1.log", root + "/s/m1-again.log");
  struct Case {
    const char* name;
    std::vector<std::string> inputs;
    std::vector<std::string> logs;
  } cases[] = {
      {"the tree", {root}, {root + "/logs/m1.log", root + "/r/m2.log"}},
      {"a file named twice and by a link",
       {root + "/logs/m1.log", root + "/s/latest/m1.log", root},
       {root + "/logs/m1.log", root + "/r/m2.log"}},
      {"a link named on the command line is followed",
       {root + "/s/latest"},
       {root + "/s/latest/m1.log"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Report rep = report(dir.path(), c.inputs, {"--summary"}, true);
    EXPECT_EQ(rep.code, 1) << rep.err;  // the fixture log holds failures
    ASSERT_FALSE(rep.json.is_discarded()) << rep.err;
    EXPECT_EQ(rep.json["summary"]["machines"], c.logs.size());
    std::vector<std::string> logs;
    for (const Json& m : rep.json["machines"]) logs.push_back(m["log"]);
    EXPECT_EQ(logs, c.logs);
  }
}

}  // namespace
