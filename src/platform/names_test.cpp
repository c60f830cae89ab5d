/*
 * Pins down map_dos_name from two sides: a table of names with room to spare, and an eight-byte
 * buffer that puts results just inside and just outside the limit. The second test reuses its
 * buffer, so each text check must directly follow the call it belongs to.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/dos.h"

TEST(MapDosName, Table) {
  const struct {
    const char* name;
    const char* path;
  } cases[] = {
      {"A:", "/mnt/a"},
      {"a:", "/mnt/a"},
      {"A:\\dir", "/mnt/a/dir"},
      {"A:dir", "/mnt/a/dir"},
      {"A:M1", "/mnt/a/M1"},
      {"z:\\Sub\\File.TXT", "/mnt/z/Sub/File.TXT"},
      {"C:\\", "/mnt/c/"},
      {"C:/x", "/mnt/c/x"},
      {"\\\\server\\share\\dir", "//server/share/dir"},
      {"\\\\srv\\share\\M1", "//srv/share/M1"},
      {"dir\\sub\\f", "dir/sub/f"},
      {"\\root\\f", "/root/f"},
      {"/already/linux", "/already/linux"},
      {"M1", "M1"},
      {"", ""},
      // Not a drive: a digit or a second character other than the colon.
      {"1:x", "1:x"},
      {"ab:c", "ab:c"},
      {"x", "x"},
  };
  for (const auto& c : cases) {
    char out[64];
    // The filler keeps a missing terminating NUL from passing unnoticed on a zeroed buffer.
    std::memset(out, 'Q', sizeof out);
    EXPECT_TRUE(map_dos_name(c.name, out, sizeof out)) << c.name;
    EXPECT_STREQ(c.path, out) << c.name;
  }
}

TEST(MapDosName, FailsWhenTheResultDoesNotFit) {
  char out[8];
  // "/mnt/a/b" needs 9 bytes with its NUL.
  EXPECT_FALSE(map_dos_name("A:b", out, sizeof out));
  // "/mnt/a/" was already written when 'b' failed to fit; clearing the first byte makes it read as
  // empty.
  EXPECT_STREQ("", out);
  EXPECT_TRUE(map_dos_name("A:", out, sizeof out));
  EXPECT_STREQ("/mnt/a", out);
  EXPECT_TRUE(map_dos_name("1234567", out, sizeof out));
  EXPECT_FALSE(map_dos_name("12345678", out, sizeof out));
  EXPECT_STREQ("", out);
  EXPECT_FALSE(map_dos_name("x", out, 0));
}
