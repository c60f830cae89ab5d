// The progress field of a long step on the virtual screen, with the step's
// times given, so that each rule shows at its own moment.
#include "report/progress.h"

#include <gtest/gtest.h>

#include <string>

#include "core/settings.h"
#include "platform/vio.h"
#include "support/report_fixture.h"

namespace {

constexpr std::uint64_t MS = 1'000'000;
constexpr std::uint64_t T0 = 5'000 * MS;

std::string field() {
  std::string s;
  for (int c = PROGRESS_COLUMN; c < VIO_COLUMNS; ++c) s += static_cast<char>(vio_char_at(1, c));
  return s;
}

std::string padded(const std::string& text) {
  return text + std::string(PROGRESS_WIDTH - text.size(), ' ');
}

class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_settings();
    dest_count = 0;
    add_destination("server1", 0, 0, 0, 0);
    test_settings.no_vio = 0;
    vio_reset_screen();
    show_status();  // the panel the field lives in
    blank_ = field();
  }
  std::string blank_;
};

TEST_F(ProgressTest, ShownAfterASecondAtMostTenTimesASecondThenCleared) {
  ASSERT_EQ(blank_, std::string(PROGRESS_WIDTH, ' '));
  {
    StepProgress p(409600, T0);
    const unsigned long writes = vio_write_count();
    p.update(20480, T0 + 500 * MS);
    p.update(40960, T0 + 999 * MS);
    EXPECT_EQ(vio_write_count(), writes) << "a step shorter than a second shows nothing";
    EXPECT_EQ(field(), blank_);

    // 204800 bytes in the 1.024 s since the start: 200 Kb/sec.
    p.update(204800, T0 + 1024 * MS);
    EXPECT_EQ(field(), padded("204800/409600 50% 200.0 Kb/sec"));
    EXPECT_EQ(vio_attr_at(1, PROGRESS_COLUMN), 0x20);
    p.update(215040, T0 + 1100 * MS);  // 76 ms later: not painted
    EXPECT_EQ(field(), padded("204800/409600 50% 200.0 Kb/sec"));
    // The current rate: 102400 bytes in the 100 ms since the last paint.
    p.update(307200, T0 + 1124 * MS);
    EXPECT_EQ(field(), padded("307200/409600 75% 1024.0 Kb/sec"));
    p.finish(409600, T0 + 1130 * MS);  // the end is always shown
    EXPECT_EQ(field(), padded("409600/409600 100% 17066.7 Kb/sec"));
  }
  EXPECT_EQ(field(), blank_) << "cleared when the step ends";
  EXPECT_EQ(vio_attr_at(1, PROGRESS_COLUMN), 0x2A);

  // A short step that never showed the field does not touch it at its end.
  const unsigned long writes = vio_write_count();
  {
    StepProgress p(100, T0);
    p.finish(100, T0 + 10 * MS);
  }
  EXPECT_EQ(vio_write_count(), writes);
}

TEST_F(ProgressTest, RedAfterAFailureAndNothingWithoutTheScreen) {
  run_totals.total_failures = 1;
  {
    StepProgress p(1000, T0);
    p.update(500, T0 + 2000 * MS);
    EXPECT_EQ(vio_attr_at(1, PROGRESS_COLUMN), 0x47);
  }
  test_settings.no_vio = 1;
  const unsigned long writes = vio_write_count();
  {
    StepProgress p(1000, T0);
    p.update(500, T0 + 2000 * MS);
    p.finish(1000, T0 + 3000 * MS);
  }
  EXPECT_EQ(vio_write_count(), writes);
}

TEST(ProgressText, FitsTheFieldForTheLargestFiles) {
  char text[PROGRESS_WIDTH + 1];
  format_progress(1099511627776ull, 1099511627776ull, 9999999.9, text);
  EXPECT_EQ(std::string(text), "1099511627776/1099511627776 100% 9999999.9 Kb/sec ");
  format_progress(0, 0, 0.0, text);  // an empty file is done at once
  EXPECT_EQ(std::string(text), padded("0/0 100% 0.0 Kb/sec"));
}

}  // namespace
