/*
 * Checks file_kind and same_file against real files, links and a pipe made in a temporary
 * directory for each test. The sameness cases cover both ways of comparing: by device and inode
 * for names that exist, and by resolved path for names not made yet.
 */
#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/platform_fixture.h"

namespace {

TEST(Paths, KindsOfFiles) {
  TempDir dir;
  write_file(dir / "f", "x");
  ASSERT_EQ(0, mkfifo((dir / "p").c_str(), 0644));
  EXPECT_EQ(file_kind((dir / "f").c_str()), FileKind::regular);
  EXPECT_EQ(file_kind(dir.path().c_str()), FileKind::directory);
  EXPECT_EQ(file_kind((dir / "p").c_str()), FileKind::pipe);
  EXPECT_EQ(file_kind("/dev/zero"), FileKind::device);
  EXPECT_EQ(file_kind((dir / "none").c_str()), FileKind::missing);
}

// One file by inode when both names exist, by resolved path before either is
// made; different files are never taken for one.
TEST(Paths, SameFileByInodeOrByResolvedPath) {
  TempDir dir;
  ASSERT_EQ(0, mkdir((dir / "sub").c_str(), 0755));
  ASSERT_EQ(0, symlink((dir / "sub").c_str(), (dir / "alias").c_str()));
  // Both files hold the same byte, so the a and b case shows that equal contents do not make one
  // file.
  write_file(dir / "a", "x");
  write_file(dir / "b", "x");
  // "hard" shares an inode with "a" but resolves to another path, so only the inode comparison can
  // match them.
  ASSERT_EQ(0, link((dir / "a").c_str(), (dir / "hard").c_str()));
  const std::string d = dir.path();
  const struct {
    std::string one, two;
    bool same;
  } cases[] = {
      {d + "/a", d + "/hard", true},
      {d + "/a", d + "/sub/../a", true},
      {d + "/a", d + "/b", false},
      {d + "/sub/new", d + "/alias/new", true},
      {d + "/sub/new", d + "\\sub\\new", true},
      {d + "/sub/new", d + "/sub/other", false},
      {d + "/a", d + "/sub/a", false},
      {d + "/nodir/x", d + "/nodir/x", false},  // cannot be told: not refused
  };
  // Nothing here creates "new", so its cases stay on the path comparison: "alias/new" resolves
  // through the link to "sub/new".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.one + " " + c.two);
    EXPECT_EQ(same_file(c.one.c_str(), c.two.c_str()), c.same);
  }
}

}  // namespace
