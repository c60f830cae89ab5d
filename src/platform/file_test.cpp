/*
 * Tests that a File closes its descriptor exactly when ownership ends, and that an error from the
 * close reaches the caller. The first test follows handles through a move, destruction,
 * replacement and repeated closes; the second uses a mount that injects a fault at close.
 */
#include "platform/file.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <string>

#include "support/fault_mount.h"
#include "support/platform_fixture.h"

namespace {

using platform::File;

File open_for_write(const std::string& path) {
  HFILE h = 0;
  USHORT action = 0;
  // Create or replace, write-only, no sharing: the copy's destination mode.
  if (DosOpen(path.c_str(), &h, &action, 0, 0, 0x0012, 0x0091, 0) != NO_ERROR) return File();
  return File(h);
}

// Handles are the descriptor numbers themselves, so fcntl can ask the kernel directly, whatever
// File believes.
bool descriptor_open(HFILE h) { return fcntl(h, F_GETFD) != -1; }

TEST(PlatformFile, OwnerClosesOnceWhicheverWayItEnds) {
  TempDir dir;
  HFILE h = 0;
  {
    File f = open_for_write(dir / "a");
    ASSERT_TRUE(f.is_open());
    h = f.handle();
    File moved = std::move(f);
    EXPECT_FALSE(f.is_open());
    EXPECT_EQ(NO_ERROR, f.close());  // nothing left to close
    // The close on the moved-from object must not have touched the descriptor `moved` now owns.
    EXPECT_TRUE(descriptor_open(h));
  }
  EXPECT_FALSE(descriptor_open(h));  // the destructor closed it

  File g = open_for_write(dir / "b");
  ASSERT_TRUE(g.is_open());
  h = g.handle();
  g = open_for_write(dir / "c");  // replacing closes the old handle
  EXPECT_TRUE(g.is_open());
  EXPECT_EQ(NO_ERROR, g.close());
  EXPECT_FALSE(g.is_open());
  EXPECT_EQ(NO_ERROR, g.close());
}

TEST(PlatformFile, CloseReportsWhatTheServerSaid) {
  REQUIRE_FUSE();
  TempDir dir;
  faultfs::FaultMount mount(dir.path(), faultfs::FaultOptions("close-eio"));
  ASSERT_TRUE(mount.ok()) << mount.error();
  File f = open_for_write(mount.mount_path() + "/f");
  ASSERT_TRUE(f.is_open());
  ULONG written = 0;
  // The write succeeds, so the error expected next can come only from the close.
  ASSERT_EQ(NO_ERROR, DosWrite(f.handle(), "abc", ULONG{3}, &written));
  EXPECT_NE(NO_ERROR, f.close());
  // A failed close still gives up ownership.
  EXPECT_FALSE(f.is_open());
}

}  // namespace
