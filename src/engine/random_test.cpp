#include "engine/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// The generator written out plainly, one value at a time.
struct RefLcg {
  std::uint32_t s;
  unsigned draws = 0;
  std::uint32_t next() {
    s = s * 214013u + 2531011u;
    ++draws;
    return (s >> 16) & 0x7FFF;
  }
};

struct RefDraw {
  std::uint32_t value;
  std::uint32_t state;
  unsigned draws;
};

RefDraw ref_rand_range(std::uint32_t seed_state, std::uint32_t low, std::uint32_t high) {
  RefLcg g{seed_state};
  std::uint32_t value;
  if (low > high) {
    value = 0;
  } else if (low == high) {
    value = low;
  } else {
    std::uint32_t d = high - low;
    if (d <= 32767) {
      std::uint32_t r;
      do r = g.next();
      while (r > d);
      value = low + r;
    } else {
      std::uint32_t q = d / 32767, m = d % 32767;
      if (m == 0) {
        std::uint32_t u = g.next() % q;
        std::uint32_t v = g.next();
        value = low + 32767 * u + v;
      } else {
        for (;;) {
          std::uint32_t u = g.next() % (q + 1);
          std::uint32_t v = g.next();
          std::uint32_t x = 32767 * u + v;
          if (x <= 32767 * q) {
            value = low + x;
            break;
          }
          std::uint32_t w = g.next();
          if (w < m && x <= d) {
            value = low + x;
            break;
          }
        }
      }
    }
  }
  return {value, g.s, g.draws};
}

TEST(Random15, FirstValuesAfterSeeding) {
  seed_random15(1);
  for (std::uint16_t v : {41, 18467, 6334, 26500, 19169}) EXPECT_EQ(random15(), v);
  seed_random15(0);
  for (std::uint16_t v : {38, 7719, 21238}) EXPECT_EQ(random15(), v);
  // The seed fills the low half only.
  seed_random15(0xFFFF);
  EXPECT_EQ(random15_state(), 0xFFFFu);
}

TEST(Random15, BulkBytesMatchOneAtATime) {
  std::vector<std::uint8_t> got(5000), want(5000);
  for (std::uint32_t seed : {0u, 1u, 12345u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    for (std::size_t n :
         {0, 1, 7, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 511, 512, 513, 1000, 1024, 4999}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " count " << n);
      RefLcg ref{seed};
      for (std::size_t i = 0; i < n; ++i) want[i] = static_cast<std::uint8_t>(ref.next());
      for (auto fill : {random15_fill_bytes, random15_fill_bytes_portable}) {
        set_random15_state(seed);
        got.assign(got.size(), 0xAA);
        fill(got.data(), n);
        EXPECT_TRUE(std::equal(want.begin(), want.begin() + n, got.begin()));
        EXPECT_EQ(got[n], 0xAA) << "wrote past the count";
        EXPECT_EQ(random15_state(), ref.s);
      }
    }
  }
}

TEST(RandRange, HandCheckedDraws) {
  struct {
    std::uint32_t low, high, seed_state, expected;
    unsigned draws;
  } cases[] = {
      {5, 3, 1, 0, 0},                  // low above high
      {7, 7, 1, 7, 0},                  // no draw for a single value
      {1, 1024, 1, 42, 1},              // 41 is in range: 41 + 1
      {0, 40, 0, 38, 1},                // seed 0: 38 is in range
      {0, 65534, 1, 32767 + 18467, 2},  // q = 2, m = 0: u = 41 % 2, v = 18467
      // q = 1, m = 7233: 51234 is past 32767 and w = 6334 < m, but past d;
      // the retry gives u = 26500 % 2 = 0, v = 19169.
      {0, 40000, 1, 19169, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.low << ".." << c.high);
    set_random15_state(c.seed_state);
    EXPECT_EQ(rand_range(c.low, c.high), c.expected);
    RefLcg ref{c.seed_state};
    for (unsigned i = 0; i < c.draws; ++i) ref.next();
    EXPECT_EQ(random15_state(), ref.s) << "wrong number of draws";
  }
}

TEST(RandRange, AllPathsAgainstModel) {
  struct {
    std::uint32_t low, high;
  } ranges[] = {
      {1, 2},
      {0, 1},
      {1, 1024},
      {10, 10 + 32767},  // d = 32767: no rejection
      {0, 32766},
      {3, 3 + 65534},
      {0, 32767 * 4},
      {100, 100 + 40000},
      {1, 131072},
      {9, 9 + 32768},
      // The widest span whose draw by quotient and remainder reaches every value.
      {0, 32767u * 32768u - 1},
      {7, 7 + 32767u * 32768u - 1},
  };
  bool saw_retry = false, saw_w_accept = false;
  for (const auto& r : ranges) {
    for (std::uint32_t seed = 0; seed < 300; ++seed) {
      std::uint32_t state = seed * 2654435761u;
      RefDraw want = ref_rand_range(state, r.low, r.high);
      set_random15_state(state);
      std::uint32_t got = rand_range(r.low, r.high);
      ASSERT_EQ(got, want.value) << r.low << ".." << r.high << " seed " << seed;
      ASSERT_EQ(random15_state(), want.state) << r.low << ".." << r.high << " seed " << seed;
      ASSERT_GE(got, r.low);
      ASSERT_LE(got, r.high);
      std::uint32_t d = r.high - r.low;
      if (d > 32767 && d % 32767 != 0) {
        if (want.draws > 3) saw_retry = true;
        if (want.draws == 3) saw_w_accept = true;
      }
    }
  }
  // The wide, uneven ranges took both their accept-on-w and retry branches.
  EXPECT_TRUE(saw_retry);
  EXPECT_TRUE(saw_w_accept);
}

// Wider spans (from about 1 GiB, 32-bit or not) reach every part of the
// range: -r 1..4g draws sizes across all of it, not only its first GiB.
TEST(RandRange, WideRangesDrawAcrossTheWholeRange) {
  struct {
    std::uint64_t low, high;
    unsigned draws_per_try;  // 15-bit draws for the span's width
  } ranges[] = {
      {1, std::uint64_t{4} << 30, 3},
      {1, std::uint64_t{4000} << 20, 3},
      {0, 0xFFFFFFFFu, 3},
      {0, 32767u * 32768u, 2},  // one past the widest span of the old draw
      {1, std::uint64_t{1} << 40, 3},
      {std::uint64_t{1} << 39, std::uint64_t{1} << 40, 3},
  };
  constexpr int BUCKETS = 16;
  constexpr int DRAWS = 16000;
  for (const auto& r : ranges) {
    SCOPED_TRACE(testing::Message() << r.low << ".." << r.high);
    seed_random15(1);
    int count[BUCKETS] = {};
    std::uint64_t least = r.high, most = r.low;
    const double span = static_cast<double>(r.high - r.low) + 1;
    for (int i = 0; i < DRAWS; ++i) {
      const std::uint32_t before = random15_state();
      const std::uint64_t x = rand_range(r.low, r.high);
      ASSERT_GE(x, r.low);
      ASSERT_LE(x, r.high);
      least = std::min(least, x);
      most = std::max(most, x);
      ++count[static_cast<int>(static_cast<double>(x - r.low) / span * BUCKETS)];
      // Whole tries only: the state moved by a multiple of one try's draws.
      RefLcg ref{before};
      unsigned n = 0;
      while (ref.s != random15_state() && n < 64) ref.next(), ++n;
      ASSERT_EQ(ref.s, random15_state());
      ASSERT_EQ(n % r.draws_per_try, 0u);
    }
    for (int b = 0; b < BUCKETS; ++b) {
      EXPECT_GT(count[b], DRAWS / BUCKETS * 8 / 10) << "bucket " << b;
      EXPECT_LT(count[b], DRAWS / BUCKETS * 12 / 10) << "bucket " << b;
    }
    EXPECT_LT(static_cast<double>(least - r.low), span / 1000);
    EXPECT_LT(static_cast<double>(r.high - most), span / 1000);
  }
}

}  // namespace
