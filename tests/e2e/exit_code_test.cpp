// The exit code of an options file: any command that ends with an ERROR
// makes it 1, even when a later command passes or Ctrl-C ends the run.
#include <gtest/gtest.h>
#include <signal.h>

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
  EXPECT_TRUE(has_line(r.out, "destination      - " + read_only.path() +
                                  ".....ERROR: file open failure (Read-only file system)"))
      << r.out;
  // The second command ran and passed.
  EXPECT_EQ(count_matches(r.out, console_copy_line()), 2) << r.out;
  EXPECT_EQ(read_whole_file(dir / "good/M1"), read_whole_file(dir / "M1"));
}

// Ctrl-C during the last command's -z pause: 0 when nothing failed before, 1
// after a refused command.
TEST(OptionsFileExit, CtrlCKeepsAnEarlierErrorAndAloneExitsZero) {
  const struct {
    const char* first;
    int code;
  } cases[] = {{"-T", 1}, {"-s 1k -n 1 -v -t ", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    TempDir dir;
    fs::create_directory(dir / "good");
    const std::string first = c.code == 0 ? c.first + (dir / "good") : c.first;
    write_file(dir / "cmds.txt", first + "\n-t " + (dir / "good") + " -s 4k -n 1 -z 60 -v\n");
    Child child(dir.path(), {"M1", "-o", "cmds.txt"});
    ASSERT_TRUE(child.wait_for_output("INPUT OPTIONS -t", 20s)) << child.out();
    ASSERT_TRUE(child.wait_for_output("WRITE Compare..", 20s)) << child.out();
    child.signal(SIGINT);
    ASSERT_TRUE(child.wait(30s)) << child.out();
    EXPECT_EQ(child.exit_code(), c.code) << child.out();
    EXPECT_TRUE(
        read_whole_file(dir / "vantor.log").ends_with("Vantor abort by CNTL-C, END of Vantor"));
  }
}

}  // namespace
