// A log whose medium fills during a run: the run ends at the failed write,
// with the ERROR as the console's last line and exit code 1, whichever of
// the run's messages the medium fills in.
#include <gtest/gtest.h>

#include <string>

#include "support/e2e_support.h"
#include "support/fault_mount.h"

namespace e2e {
namespace {

TEST(LogFull, TheRunEndsAtTheFailedWriteWithNothingShownAfterIt) {
  if (!faultfs::TmpfsMount::available()) GTEST_SKIP() << "needs root to mount a tmpfs";
  // The comment's length moves every later message of the log, so the two
  // pages fill in a different message of the run each time: the header, the
  // echo, the destination check, a copy line's pieces, a PASS time stamp.
  for (int comment_length = 1; comment_length <= 60; comment_length += 3) {
    SCOPED_TRACE(comment_length);
    TempDir dir;
    fs::create_directory(dir / "dest");
    faultfs::TmpfsMount medium(dir.path(), 8192, false, "logs");
    ASSERT_TRUE(medium.ok()) << medium.error();
    const std::string log = medium.path() + "/v.log";
    Result r = run(dir.path(), {"M1", "-t", dir / "dest", "-s", "1", "-n", "30000", "-v", "-l", log,
                                "-C", std::string(comment_length, 'c')});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, 1) << r.out;
    const std::string end =
        "ERROR: logfile write error - " + log + " (No space left on device)\nProgram Abort!\n";
    ASSERT_GE(r.out.size(), end.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end) << r.out;
    EXPECT_EQ(count_substrings(r.out, "Program Abort!"), 1) << r.out;
    EXPECT_EQ(r.out.find("END of Vantor"), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace e2e
