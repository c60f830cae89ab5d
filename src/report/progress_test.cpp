// The progress field of a long step on the virtual screen, with the step's
// times given, so that each rule shows at its own moment.
#include "report/progress.h"

#include <gtest/gtest.h>

#include <string>

#include "core/settings.h"
#include "platform/vio.h"
#include "support/report_fixture.h"
#include "support/test_run.h"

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
    ctx.reset_command();
    ctx.dest_count = 0;
    add_destination(ctx, "server1", 0, 0, 0, 0);
    ctx.settings.no_vio = 0;
    vio_reset_screen();
    show_status(ctx);  // the panel the field lives in
    blank_ = field();
    ctx.progress_step = {2, 3, 10};
  }
  std::string blank_;
};

TEST_F(ProgressTest, ShownAfterASecondAtMostTenTimesASecondThenCleared) {
  ASSERT_EQ(blank_, std::string(PROGRESS_WIDTH, ' '));
  {
    StepProgress p(ctx, 409600, T0);
    const unsigned long writes = vio_write_count();
    p.update(20480, T0 + 500 * MS);
    p.update(40960, T0 + 999 * MS);
    EXPECT_EQ(vio_write_count(), writes) << "a step shorter than a second shows nothing";
    EXPECT_EQ(field(), blank_);

    // 204800 bytes in the 1.024 s since the start: 200 Kb/sec.
    p.update(204800, T0 + 1024 * MS);
    EXPECT_EQ(field(), padded("dest 2 rep 3/10 50% 200.0 Kb/sec"));
    EXPECT_EQ(vio_attr_at(1, PROGRESS_COLUMN), 0x20);
    p.update(215040, T0 + 1100 * MS);  // 76 ms later: not painted
    EXPECT_EQ(field(), padded("dest 2 rep 3/10 50% 200.0 Kb/sec"));
    // The current rate: 102400 bytes in the 100 ms since the last paint.
    p.update(307200, T0 + 1124 * MS);
    EXPECT_EQ(field(), padded("dest 2 rep 3/10 75% 1024.0 Kb/sec"));
    // From two seconds on, the time left at the average rate so far: a
    // quarter left after 2.5 s, rounded up to 1 s.
    p.update(307201, T0 + 2500 * MS);
    EXPECT_EQ(field(), padded("dest 2 rep 3/10 75% 0.0 Kb/sec 0:01 left"));
    p.finish(409600, T0 + 2600 * MS);  // the end is always shown
    EXPECT_EQ(field(), padded("dest 2 rep 3/10 100% 1024.0 Kb/sec 0:00 left"));
  }
  EXPECT_EQ(field(), blank_) << "cleared when the step ends";
  EXPECT_EQ(vio_attr_at(1, PROGRESS_COLUMN), 0x2A);

  // A short step that never showed the field does not touch it at its end.
  const unsigned long writes = vio_write_count();
  {
    StepProgress p(ctx, 100, T0);
    p.finish(100, T0 + 10 * MS);
  }
  EXPECT_EQ(vio_write_count(), writes);
}

TEST_F(ProgressTest, RedAfterAFailureAndNothingWithoutTheScreen) {
  ctx.totals.total_failures = 1;
  {
    StepProgress p(ctx, 1000, T0);
    p.update(500, T0 + 2000 * MS);
    EXPECT_EQ(vio_attr_at(1, PROGRESS_COLUMN), 0x47);
  }
  ctx.settings.no_vio = 1;
  const unsigned long writes = vio_write_count();
  {
    StepProgress p(ctx, 1000, T0);
    p.update(500, T0 + 2000 * MS);
    p.finish(1000, T0 + 3000 * MS);
  }
  EXPECT_EQ(vio_write_count(), writes);
}

// Every part in its form, and the largest figures still inside the field.
TEST(ProgressText, PartsAndTheLargestFiguresFitTheField) {
  const struct {
    ProgressFigures figures;
    const char* text;
  } cases[] = {
      {{{1, 1, 0}, 0, 0, 0.0, -1}, "dest 1 rep 1 100% 0.0 Kb/sec"},  // without -n; empty file
      {{{2, 3, 10}, 1, 4, 12.5, 59}, "dest 2 rep 3/10 25% 12.5 Kb/sec 0:59 left"},
      {{{2, 3, 10}, 1, 4, 12.5, 3599}, "dest 2 rep 3/10 25% 12.5 Kb/sec 59:59 left"},
      {{{2, 3, 10}, 1, 4, 12.5, 3600}, "dest 2 rep 3/10 25% 12.5 Kb/sec 1:00:00 left"},
      {{{30, 32767, 32767}, 1099511627776ull, 1099511627776ull, 9999999.9, 0},
       "dest 30 rep 32767/32767 100% 9999999.9 Kb/sec 0:00"},
      {{{30, 32767, 32767}, 1, 10, 9999999.9, 3600},
       "dest 30 rep 32767/32767 10% 9999999.9 Kb/s 1:00:00"},
      {{{30, 32767, 32767}, 1, 1099511627776ull, 99.9, 3599999},
       "dest 30 rep 32767/32767 0% 99.9 Kb/sec 999:59:59"},
      {{{30, 40000, 0}, 1, 2, 1.0, 7 * 24 * 3600},
       "dest 30 rep 40000 50% 1.0 Kb/sec 168:00:00 left"},
  };
  for (const auto& c : cases) {
    char text[PROGRESS_WIDTH + 1];
    format_progress(c.figures, text);
    EXPECT_EQ(std::string(text), padded(c.text));
  }
}

}  // namespace
