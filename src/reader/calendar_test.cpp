#include "reader/calendar.h"

#include <gtest/gtest.h>

#include "reader/series.h"

namespace reader {
namespace {

// A pass stamp has no year: the weekday picks it, from a hint some years off.
TEST(Stamps, WeekdayPicksTheYearNearTheHint) {
  struct Case {
    const char* stamp;
    int hint;
    const char* iso;
  } cases[] = {
      {"Wed Dec 23 16:56:18", 2026, "2026-12-23T16:56:18"},
      {"Wed Dec 23 16:56:18", 2028, "2026-12-23T16:56:18"},  // a log copied years later
      {"Thu Jan  1 00:00:05", 2026, "2026-01-01T00:00:05"},
      {"Thu Feb 29 12:00:00", 2023, "2024-02-29T12:00:00"},  // only a leap year has it
      {"Sat Jan  1 00:00:00", 2026, "2028-01-01T00:00:00"},  // 2022 fits too, but is farther
  };
  for (const Case& c : cases) {
    StampReader r;
    std::int64_t t = 0;
    ASSERT_TRUE(r.parse(c.stamp, c.hint, &t)) << c.stamp;
    EXPECT_EQ(iso_time(t), c.iso) << c.stamp;
  }
  StampReader r;
  std::int64_t t = 0;
  for (const char* bad :
       {"Wed Dec 32 16:56:18", "Xyz Dec 23 16:56:18", "Wed Dec 23 16:56", "Wed Dec 23 25:00:00"})
    EXPECT_FALSE(r.parse(bad, 2026, &t)) << bad;
}

TEST(Stamps, FullTimeText) {
  std::int64_t t = 0;
  ASSERT_TRUE(parse_full_time("Wed Dec 23 16:58:51 2026", &t));
  EXPECT_EQ(iso_time(t), "2026-12-23T16:58:51");
  EXPECT_EQ(year_of(t), 2026);
  EXPECT_FALSE(parse_full_time("Wed Feb 30 16:58:51 2026", &t));
  EXPECT_FALSE(parse_full_time("Wed Dec 23 16:58:51 20x6", &t));
}

// However many values and in whatever order, the buckets keep the extremes
// and the count, and stay within their number.
TEST(Series, DownsamplingKeepsMinimaAndMaxima) {
  TimeSeries s;
  std::uint32_t n = 0;
  for (std::int64_t t = 0; t < 100000; ++t) {
    s.add(1000000 - t * 7, t == 5000 ? 1.0f : t == 77777 ? 900.0f : 50.0f);  // backwards in time
    ++n;
  }
  std::vector<Bucket> b = s.buckets();
  ASSERT_LE(b.size(), static_cast<std::size_t>(TimeSeries::BUCKETS));
  ASSERT_GE(b.size(), static_cast<std::size_t>(TimeSeries::BUCKETS / 4));
  float lo = 1e9f, hi = 0;
  std::uint32_t total = 0;
  for (std::size_t i = 0; i < b.size(); ++i) {
    lo = std::min(lo, b[i].min);
    hi = std::max(hi, b[i].max);
    total += b[i].count;
    if (i > 0) {
      EXPECT_LT(b[i - 1].key, b[i].key);
    }
  }
  EXPECT_EQ(lo, 1.0f);
  EXPECT_EQ(hi, 900.0f);
  EXPECT_EQ(total, n);

  BufferSeries buf;
  buf.add(1, 10);
  buf.add(20480, 30);
  buf.add(20000, 20);
  EXPECT_EQ(buf.at(BufferSeries::index_of(1)).count, 1u);
  EXPECT_EQ(buf.at(BufferSeries::index_of(20480)).count, 2u);
  EXPECT_EQ(buf.at(BufferSeries::index_of(20480)).min, 20.0f);
}

}  // namespace
}  // namespace reader
