// The destination table as the driver builds it, and the probe.
#include "engine/driver.h"

#include <gtest/gtest.h>

#include "engine/engine_test_util.h"
#include "intake/settings.h"
#include "intake/text.h"

namespace {

class DriverTest : public EngineDirTest {};

// The separator rule for DOS and Linux names; the illegal name last, so the
// run stops before any destination is probed.
TEST_F(DriverTest, DestinationPathsFollowTheSeparatorRule) {
  copy_text(machine_id, "M1");
  copy_text(test_settings.dest_list,
            "A: C:\\TEST \\\\SRV\\SHARE\\ \\ / /mnt/nas1 /srv/disk2/ B:dir C:/data "
            "\\dir/sub x: server /never");
  test_settings.dest_list_given = 1;
  EXPECT_EQ(vnt_test(), 1);
  const char* expected[][2] = {
      {"A:", "A:M1"},
      {"C:\\TEST", "C:\\TEST\\M1"},
      {"\\\\SRV\\SHARE\\", "\\\\SRV\\SHARE\\M1"},
      {"\\", "\\M1"},
      {"/", "/M1"},
      {"/mnt/nas1", "/mnt/nas1/M1"},
      {"/srv/disk2/", "/srv/disk2/M1"},
      {"B:dir", "B:dir\\M1"},
      {"C:/data", "C:/data/M1"},
      {"\\dir/sub", "\\dir/sub/M1"},
      {"x:", "x:M1"},
  };
  ASSERT_EQ(dest_count, static_cast<std::int16_t>(std::size(expected)));
  for (int i = 0; i < dest_count; ++i) {
    EXPECT_STREQ(dest_table[i].name, expected[i][0]);
    EXPECT_STREQ(dest_table[i].path, expected[i][1]);
  }
  const std::string log = log_text();
  EXPECT_NE(log.find("ERROR: illegal destination server\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("checking"), std::string::npos);
  EXPECT_FALSE(exists("M1"));
}

TEST_F(DriverTest, ProbeWritesAndDeletesItsFile) {
  ASSERT_EQ(mkdir("d", 0755), 0);
  EXPECT_EQ(vnt_probe("d/probe"), 0);
  EXPECT_FALSE(exists("d/probe"));
  // Backslashes are mapped before the standard library sees the name.
  EXPECT_EQ(vnt_probe("d\\probe"), 0);
  EXPECT_FALSE(exists("d/probe"));
  EXPECT_EQ(vnt_probe("missing/probe"), -1);
  EXPECT_NE(log_text().find("ERROR: file open failure\r\n"), std::string::npos);
}

}  // namespace
