// A destination folder is held from its check to the command's end: a mount
// that goes away, a folder swapped for a link or a test file emptied by its
// own copy fails, and nothing is written anywhere else. Faults of the local
// disk are named as local and charged to no destination.
#include <gtest/gtest.h>

#include "support/fault_mount.h"
#include "support/loop_disk.h"
#include "support/loopback_sshfs.h"
#include "support/text_count.h"

namespace {

using namespace e2e;

// Waits until the log at `log` holds a whole copy line: the console is
// buffered, the log is not, and with -z the run is then in the pause after it.
bool wait_for_pass_in_log(const std::string& log, Child& run, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const std::string text = read_whole_file(log);
    const std::size_t rate = text.find(" Kb/sec ");
    if (rate != std::string::npos && text.find("\r\n", rate) != std::string::npos) return true;
    if (run.finished() || std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

// Runs vantor on `dest` (a mount point), unmounts it lazily with `unmount`
// during the pause after the first PASS, and checks that the run fails and
// that nothing reached the folder under the mount point.
void expect_lazy_unmount_fails(const TempDir& dir, const std::string& dest,
                               const std::string& unmount, bool continue_mode) {
  std::vector<std::string> args = {"V1", "-t", dest, "-s", "64k", "-n", "3", "-z", "2", "-v"};
  if (continue_mode) args.push_back("-c");
  Child run(dir.path(), args);
  ASSERT_TRUE(wait_for_pass_in_log(dir / "vantor.log", run, 90s)) << run.out();
  ASSERT_EQ(shell(dir.path(), unmount + " " + dest, 20s), 0);
  ASSERT_TRUE(run.wait(90s)) << run.out();
  EXPECT_EQ(run.exit_code(), 1) << run.out();
  EXPECT_NE(run.out().find("ERROR: destination changed - " + dest + "\n"), std::string::npos)
      << run.out();
  EXPECT_TRUE(fs::is_empty(dest)) << "written under the mount point";
  const std::string log = read_whole_file(dir / "vantor.log");
  EXPECT_NE(log.find("ERROR: destination changed - " + dest + "\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Destination: " + dest + "\r\n"), std::string::npos) << log;
}

TEST(HeldDestination, LazyUnmountOfAnSshfsMountMidRunFails) {
  REQUIRE_SSHFS();
  TempDir dir;
  LoopbackServer server(dir);
  ASSERT_TRUE(server.ok()) << server.error();
  expect_lazy_unmount_fails(dir, server.mount(), "fusermount3 -u -z", false);
}

TEST(HeldDestination, LazyUnmountOfExt4OnALoopDeviceFailsInContinueMode) {
  if (!is_root()) GTEST_SKIP() << "needs root for a loop device";
  if (!have_program("/usr/sbin/mkfs.ext4") && !have_program("/sbin/mkfs.ext4"))
    GTEST_SKIP() << "needs mkfs.ext4";
  TempDir dir;
  LoopDisk disk(dir, "ext4", "32M", "mkfs.ext4 -q -F");
  if (!disk.ok()) GTEST_SKIP() << "no loop device: " << disk.error();
  expect_lazy_unmount_fails(dir, disk.mount(), "umount -l", true);
  // Every later copy was refused too, each a copy error of its own.
  EXPECT_EQ(testsupport::count_substrings(read_whole_file(dir / "vantor.log"),
                                          "ERROR: destination changed - "),
            3)
      << read_whole_file(dir / "vantor.log");
}

TEST(HeldDestination, FolderSwappedForALinkDuringAPauseIsNotWrittenThrough) {
  TempDir dir;
  fs::create_directory(dir / "sub");
  fs::create_directory(dir / "victim");
  write_file(dir / "victim/T1", "the user's own file");
  Child run(dir.path(), {"T1", "-t", dir / "sub", "-s", "4k", "-n", "2", "-z", "2", "-v"});
  ASSERT_TRUE(wait_for_pass_in_log(dir / "vantor.log", run, 30s)) << run.out();
  ASSERT_EQ(shell(dir.path(), "mv sub sub.old && ln -s victim sub"), 0);
  ASSERT_TRUE(run.wait(30s)) << run.out();
  EXPECT_EQ(run.exit_code(), 1) << run.out();
  EXPECT_NE(run.out().find("ERROR: destination changed - " + (dir / "sub") + "\n"),
            std::string::npos)
      << run.out();
  EXPECT_EQ(read_whole_file(dir / "victim/T1"), "the user's own file");
}

// A user's own link to the folder (a mount point named through a link) is
// followed at the check and then held: the run passes and writes there.
TEST(HeldDestination, FolderNamedThroughALinkIsFollowedOnce) {
  TempDir dir;
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  const Result r = run(dir.path(), {"T1", "-t", dir / "link", "-s", "4k", "-n", "1", "-v"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(count_matches(r.out, console_copy_line()), 2) << r.out;
  EXPECT_EQ(read_whole_file(dir / "real/T1"), read_whole_file(dir / "T1"));
}

// The folder an sshfs mount serves is the current one: writing the
// destination empties the test file, which then copies as 0 bytes.
TEST(HeldDestination, CurrentFolderThroughAnSshfsMountFailsItsCopy) {
  REQUIRE_SSHFS();
  TempDir dir;
  LoopbackServer server(dir);
  ASSERT_TRUE(server.ok()) << server.error();
  Child run(dir / "served",
            {"AL", "-t", server.mount(), "-s", "64k", "-n", "3", "-v", "-l", "../a.log"});
  ASSERT_TRUE(run.wait(90s)) << run.out();
  EXPECT_EQ(run.exit_code(), 1) << run.out();
  EXPECT_NE(run.out().find("ERROR: copy moved 0 of 65536 bytes - " + server.mount() + "/AL\n"),
            std::string::npos)
      << run.out();
  EXPECT_EQ(run.out().find("PASS"), std::string::npos) << run.out();
}

TEST(HeldDestination, TestFileReplacedDuringAPauseEndsTheCommand) {
  TempDir dir;
  fs::create_directory(dir / "d");
  Child run(dir.path(), {"T1", "-t", dir / "d", "-s", "4k", "-n", "2", "-z", "2", "-v", "-c"});
  ASSERT_TRUE(wait_for_pass_in_log(dir / "vantor.log", run, 30s)) << run.out();
  // Same size, another file: only its identity tells it apart.
  ASSERT_EQ(shell(dir.path(), "head -c 4096 /dev/zero > T1.new && mv T1.new T1"), 0);
  ASSERT_TRUE(run.wait(30s)) << run.out();
  EXPECT_EQ(run.exit_code(), 1) << run.out();
  EXPECT_NE(run.out().find("ERROR: test file changed - T1\n"), std::string::npos) << run.out();
  const std::string log = read_whole_file(dir / "vantor.log");
  EXPECT_EQ(log.find("Destination: "), std::string::npos) << "charged to no destination\n" << log;
}

// M1 and M1.x share the read-back file M1.bac: the second run is refused
// while the first holds it, and writes nothing.
TEST(LocalFault, SharedReadBackFileIsRefusedWhileHeld) {
  TempDir dir;
  fs::create_directory(dir / "a");
  fs::create_directory(dir / "b");
  Child first(dir.path(),
              {"M1", "-t", dir / "a", "-s", "4k", "-n", "2", "-z", "30", "-v", "-l", "a.log"},
              "first");
  ASSERT_TRUE(wait_for_pass_in_log(dir / "a.log", first, 30s)) << first.out();
  const Result second =
      run(dir.path(), {"M1.x", "-t", dir / "b", "-s", "4k", "-n", "1", "-v", "-l", "b.log"});
  EXPECT_EQ(second.code, 1) << second.out;
  EXPECT_NE(second.out.find("ERROR: read-back file M1.bac is held by another run\n"),
            std::string::npos)
      << second.out;
  EXPECT_TRUE(fs::is_empty(dir / "b"));
  EXPECT_EQ(read_whole_file(dir / "b.log").find("Destination: "), std::string::npos);
  first.signal(SIGINT);
  ASSERT_TRUE(first.wait(30s));
  EXPECT_EQ(first.out().find("ERROR"), std::string::npos) << first.out();
}

// The current folder is a tmpfs that holds the test file but not its
// read-back copy: a local write error, which names the read-back file and
// charges no destination.
TEST(LocalFault, FullLocalDiskWhileTheReadBackIsWritten) {
  if (!faultfs::TmpfsMount::available()) GTEST_SKIP() << "needs root for tmpfs";
  TempDir dir;
  faultfs::TmpfsMount small(dir.path(), 96 * 1024);
  ASSERT_TRUE(small.ok()) << small.error();
  fs::create_directory(dir / "d");
  const Result r =
      run(small.path(), {"M1", "-t", dir / "d", "-s", "64k", "-n", "1", "-v", "-l", dir / "v.log"});
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("ERROR: read-back file write error - M1.bac (No space left on device)\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("destination file"), std::string::npos) << r.out;
  const std::string log = read_whole_file(dir / "v.log");
  EXPECT_EQ(log.find("Destination: "), std::string::npos) << log;
}

}  // namespace
