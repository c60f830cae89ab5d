#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/timer.h"

namespace {

long hundredths_of(const DATETIME& t) {
  return ((t.hours * 60L + t.minutes) * 60L + t.seconds) * 100L + t.hundredths;
}

TEST(DateTime, MatchesLocaltimeAndNeverRunsBackwards) {
  // Across more than one second change: a stale cached second would jump back.
  DATETIME previous{};
  ASSERT_EQ(NO_ERROR, DosGetDateTime(&previous));
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    DATETIME now{};
    ASSERT_EQ(NO_ERROR, DosGetDateTime(&now));
    ASSERT_LT(now.hundredths, 100);
    const long a = hundredths_of(previous), b = hundredths_of(now);
    ASSERT_TRUE(b >= a || (a > 8639000 && b < 1000)) << a << " then " << b;
    previous = now;
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    if ((t.tv_sec - start.tv_sec) * 1000000000L + (t.tv_nsec - start.tv_nsec) > 1100000000L) break;
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    // The precise clock on both sides: time() reads a coarse clock that can
    // still show the last second when the precise one has moved on.
    auto second_now = [] {
      struct timespec t;
      clock_gettime(CLOCK_REALTIME, &t);
      return t.tv_sec;
    };
    DATETIME d{};
    const time_t before = second_now();
    (void)DosGetDateTime(&d);
    if (second_now() != before) continue;  // a second ticked in between
    struct tm tm {};
    localtime_r(&before, &tm);
    EXPECT_EQ(tm.tm_hour, d.hours);
    EXPECT_EQ(tm.tm_min, d.minutes);
    EXPECT_EQ(tm.tm_sec, d.seconds);
    EXPECT_EQ(tm.tm_mday, d.day);
    EXPECT_EQ(tm.tm_mon + 1, d.month);
    EXPECT_EQ(tm.tm_year + 1900, d.year);
    EXPECT_EQ(tm.tm_wday, d.weekday);
    return;
  }
  FAIL() << "the clock kept ticking between the reads";
}

TEST(DateTime, FollowsTheTimeZoneRules) {
  // A fresh process with its own zone: 5 h 30 min east of UTC.
  const std::string command =
      "TZ=XYZ-5:30 " + std::string(VANTOR_BIN_DIR) + "/plat_testprog datetime";
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, p);
    long when = 0;
    int minutes = -1, zone = 0;
    const int fields = std::fscanf(p, "%ld %d %d", &when, &minutes, &zone);
    pclose(p);
    ASSERT_EQ(3, fields);
    const time_t t = static_cast<time_t>(when);
    struct tm utc {};
    gmtime_r(&t, &utc);
    const int expect = (utc.tm_hour * 60 + utc.tm_min + 330) % 1440;
    if (minutes != expect && attempt < 2) continue;  // a minute ticked
    EXPECT_EQ(expect, minutes);
    EXPECT_EQ(-330, zone);
    return;
  }
}

std::atomic<int> usr1_count{0};
void count_usr1(int) { usr1_count.fetch_add(1); }

TEST(Sleep, LastsTheWholeTimeThoughSignalsArrive) {
  struct sigaction sa {
  }, old{};
  sa.sa_handler = count_usr1;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: the signal does interrupt the sleep
  ASSERT_EQ(0, sigaction(SIGUSR1, &sa, &old));
  usr1_count = 0;
  const pthread_t sleeper = pthread_self();
  std::thread sender([sleeper] {
    for (int i = 0; i < 3; ++i) {
      usleep(40000);
      pthread_kill(sleeper, SIGUSR1);
    }
  });
  struct timespec a, b;
  clock_gettime(CLOCK_MONOTONIC, &a);
  EXPECT_EQ(NO_ERROR, DosSleep(250));
  clock_gettime(CLOCK_MONOTONIC, &b);
  sender.join();
  sigaction(SIGUSR1, &old, nullptr);
  const long elapsed_ms = (b.tv_sec - a.tv_sec) * 1000L + (b.tv_nsec - a.tv_nsec) / 1000000L;
  EXPECT_EQ(3, usr1_count.load());
  EXPECT_GE(elapsed_ms, 250);
  EXPECT_LT(elapsed_ms, 2000);
}

// The interval clock never runs backwards, steps far below one hundredth
// of a second, and agrees with a sleep of known length.
TEST(IntervalClock, MonotonicFineAndTrue) {
  std::uint64_t previous = interval_ns();
  std::uint64_t smallest_step = ~std::uint64_t{0};
  for (int i = 0; i < 100000; ++i) {
    const std::uint64_t now = interval_ns();
    ASSERT_GE(now, previous);
    if (now != previous && now - previous < smallest_step) smallest_step = now - previous;
    previous = now;
  }
  EXPECT_LT(smallest_step, 10'000u) << "a step of at least 10 us";
  const std::uint64_t before = interval_ns();
  EXPECT_EQ(NO_ERROR, DosSleep(30));
  const std::uint64_t slept = interval_ns() - before;
  EXPECT_GE(slept, 30'000'000u);
  EXPECT_LT(slept, 1'000'000'000u);
}

TEST(Machine, SystemName) {
  EXPECT_STREQ("Linux", os_name());
  EXPECT_LE(std::strlen(os_name()), 11u);
}

}  // namespace
