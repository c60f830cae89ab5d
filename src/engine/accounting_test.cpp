/*
 * Feeds sequences of copies to account_copy and checks the entry's three running figures after
 * every step, since each step builds on the state the one before it left.
 */
#include "engine/accounting.h"

#include <gtest/gtest.h>

namespace {

struct Step {
  std::uint64_t bytes;
  double time;
  // Running figures expected after this step, not the step's own share.
  double total_bytes, total_time, avg_rate;
};

struct Sequence {
  const char* label;
  std::vector<Step> steps;
};

TEST(AccountCopy, Sequences) {
  // Worked example: after 0 bytes in 50 hundredths, 4000 bytes in 20 set the rate to 4000 / 200 =
  // 20, and total_time becomes 4000 / 200 = 20, so the 50 is gone. The next 4000 in 80 give 8000 /
  // 1000 = 8.
  const Sequence sequences[] = {
      {"measured, measured, untimed",
       {{100000, 250, 100000, 250, 40.0},
        {100000, 150, 200000, 400, 50.0},
        {100000, 0, 300000, 600, 50.0}}},
      {"untimed first copy folded in at the first rate",
       {{1000, 0, 1000, 0, 0.0}, {1000, 10, 2000, 20, 10.0}}},
      {"empty user file: times add, no average",
       {{0, 30, 0, 30, 0.0}, {0, 0, 0, 30, 0.0}, {0, 12, 0, 42, 0.0}}},
      {"empty copy before the first measured one",
       {{0, 50, 0, 50, 0.0}, {4000, 20, 4000, 20, 20.0}, {4000, 80, 8000, 100, 8.0}}},
      {"both passes of one repetition of S bytes",
       {{65536, 100, 65536, 100, 65.536}, {65536, 60, 131072, 160, 81.92}}},
      {"largest counts are taken as unsigned",
       {{0xFFFFFFFFu, 0xFFFFFFFFu, 4294967295.0, 4294967295.0, 0.1}}},
      // Copies shorter than one tick keep their fraction: the sums and the
      // average are exact, not rounded to whole hundredths.
      {"fractional hundredths",
       {{4194304, 0.36, 4194304, 0.36, 4194304 / 3.6},
        {1000000, 0.04, 5194304, 0.40, 5194304 / 4.0},
        {100, 0.0, 5194404, 5194404 / (5194304 / 4.0) / 10.0, 5194304 / 4.0}}},
      {"a fraction first, then whole ticks",
       {{0, 0.25, 0, 0.25, 0.0}, {250, 0.5, 250, 0.5, 50.0}, {750, 1, 1000, 1.5, 1000 / 15.0}}},
      {"sizes past 4 GiB",
       {{4294968320ull, 1000, 4294968320.0, 1000, 429496.832},
        {4294968320ull, 1000.5, 8589936640.0, 2000.5, 8589936640.0 / 20005.0}}},
  };
  for (const Sequence& s : sequences) {
    SCOPED_TRACE(s.label);
    // Each sequence starts from zeroes; a rate left over would skip the first-rate branch.
    DestEntry e{};
    for (const Step& st : s.steps) {
      account_copy(e, st.bytes, st.time);
      EXPECT_DOUBLE_EQ(e.total_bytes, st.total_bytes);
      EXPECT_DOUBLE_EQ(e.total_time, st.total_time);
      EXPECT_DOUBLE_EQ(e.avg_rate, st.avg_rate);
    }
    // Accounting must leave the pass and failure counts alone.
    EXPECT_EQ(e.pass_count, 0u);
    EXPECT_EQ(e.fail_count, 0u);
  }
}

}  // namespace
