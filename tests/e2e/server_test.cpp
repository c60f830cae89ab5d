// A real file server on loopback: an sshd of the test's own on a free port,
// a directory it serves mounted with sshfs, two destinations there and one
// local.
#include <gtest/gtest.h>

#include "support/loopback_sshfs.h"

namespace {

using namespace e2e;

TEST(FileServer, TwoDestinationsOnAnSshfsMountAndOneLocal) {
  REQUIRE_SSHFS();
  TempDir dir;
  LoopbackServer server(dir);
  ASSERT_TRUE(server.ok()) << server.error();
  fs::create_directory(dir / "served/a");
  fs::create_directory(dir / "served/b");
  fs::create_directory(dir / "local");
  const std::string a = server.mount() + "/a";
  const std::string b = server.mount() + "/b";
  const std::string local = dir / "local";

  // Fixed large blocks: the default range may draw 4 bytes, a server round trip each.
  Child run(dir.path(), {"M1", "-t", a + " " + b + " " + local, "-n", "2", "-s", "64k", "-b",
                         "16k..20k", "-v"});
  ASSERT_TRUE(run.wait(90s)) << "vantor did not finish within 90 s on the sshfs mount\n"
                             << run.out();
  EXPECT_EQ(run.exit_code(), 0) << run.out();
  EXPECT_EQ(count_matches(run.out(), console_copy_line()), 12) << run.out();

  const std::string test_file = read_whole_file(dir / "M1");
  EXPECT_EQ(test_file.size(), 65536u);
  EXPECT_EQ(read_whole_file(dir / "served/a/M1"), test_file);
  EXPECT_EQ(read_whole_file(dir / "served/b/M1"), test_file);
  EXPECT_EQ(read_whole_file(local + "/M1"), test_file);
  const std::string log = read_whole_file(dir / "vantor.log");
  for (const std::string& d : {a, b, local}) {
    std::regex stat(padded(d, 20) + " 262144 {10}     .* Kb/sec      4        0\r");
    EXPECT_EQ(count_matches(log, stat), 1) << d << "\n" << log;
  }
}

}  // namespace
