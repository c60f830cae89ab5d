// The exit code of an options file: any command that ends with an ERROR
// makes it 1, even when a later command passes.
#include <gtest/gtest.h>

#include "support/e2e_support.h"
#include "support/fault_mount.h"

namespace {

using namespace e2e;

TEST(OptionsFileExit, AFailedCommandIsNotForgottenByALaterPass) {
  if (!faultfs::TmpfsMount::available()) GTEST_SKIP() << "needs root to mount a tmpfs";
  TempDir dir;
  fs::create_directory(dir / "good");
  faultfs::TmpfsMount read_only(dir.path(), 1024 * 1024, true, "ro");
  ASSERT_TRUE(read_only.ok()) << read_only.error();
  write_file(dir / "cmds.txt", "-t " + read_only.path() + " -s 4k -n 1 -v\n-t " + (dir / "good") +
                                   " -s 4k -n 1 -v\n");
  Result r = run(dir.path(), {"M1", "-o", "cmds.txt"});
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_TRUE(
      has_line(r.out, "destination      - " + read_only.path() + ".....ERROR: file open failure"))
      << r.out;
  // The second command ran and passed.
  EXPECT_EQ(count_matches(r.out, console_copy_line()), 2) << r.out;
  EXPECT_EQ(read_file(dir / "good/M1"), read_file(dir / "M1"));
}

}  // namespace
