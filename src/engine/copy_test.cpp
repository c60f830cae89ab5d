#include "engine/copy.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "engine/compare.h"
#include "report/status.h"
#include "support/engine_fixture.h"

namespace {

class CopyTest : public EngineDirTest {
 protected:
  struct Result {
    std::uint64_t bytes = 0xDEADBEEF;
    double write_rate = -1.0;
    double write_time = -1.0;
    double read_rate = -1.0;
    double read_time = -1.0;
  };

  std::uint16_t copy(const char* from, const char* to, std::uint32_t buffer, Result& r) {
    return vnt_copy(from, to, &r.bytes, &r.write_rate, &r.write_time, &r.read_rate, &r.read_time,
                    buffer);
  }

  // Bytes per millisecond over the hundredths the copy reported.
  static double expected_rate(std::uint64_t bytes, double hundredths) {
    return hundredths != 0.0 ? static_cast<double>(bytes) / (hundredths * 10.0) : 0.0;
  }

  static void expect_untouched(const Result& r) {
    EXPECT_EQ(r.bytes, 0xDEADBEEF);
    EXPECT_EQ(r.write_time, -1.0);
    EXPECT_EQ(r.read_time, -1.0);
    EXPECT_EQ(r.write_rate, -1.0);
    EXPECT_EQ(r.read_rate, -1.0);
  }

  static std::string crlf(std::string s) {
    s.insert(s.size() - 1, "\r");
    return s;
  }
};

constexpr std::size_t MIB = 1 << 20;

struct CopyCase {
  std::size_t size;
  std::uint32_t buffer;
  unsigned long writes;  // each write is framed by two indicator cells
};

const CopyCase COPY_CASES[] = {
    {0, 20480, 0},
    {1, 20480, 1},
    {50000, 20480, 3},
    {40960, 20480, 2},
    {20481, 20480, 2},
    {7, 1, 7},
    {1000, 512, 2},
    {1024, 512, 2},
    {100000, 4096, 25},
    {3, 65535, 1},
    {3 * MIB + 1, MIB, 4},
    {MAX_BUFFER_SIZE + 1, MAX_BUFFER_SIZE, 2},
    {MAX_BUFFER_SIZE + 1, MAX_BUFFER_SIZE + 4096, 2},  // a larger ask is bounded by the maximum
};

TEST_F(CopyTest, BlocksContentAndFigures) {
  test_settings.no_vio = 0;
  for (const CopyCase& c : COPY_CASES) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes, buffer " << c.buffer);
    std::string data = make_bytes(c.size, 7);
    write_file("src", data);
    write_file("dst", std::string(70000, 'x'));  // replaced, not overwritten in place
    Result r;
    unsigned long before = vio_write_count();
    ASSERT_EQ(copy("src", "dst", c.buffer, r), 0);
    EXPECT_EQ(vio_write_count() - before, 2 * c.writes);
    EXPECT_EQ(read_file("dst"), data);
    EXPECT_EQ(r.bytes, c.size);
    EXPECT_DOUBLE_EQ(r.write_rate, expected_rate(r.bytes, r.write_time));
    EXPECT_DOUBLE_EQ(r.read_rate, expected_rate(r.bytes, r.read_time));
    // Every timed call takes measurable time on a clock of nanoseconds; only
    // a copy without writes (an empty file) has no write time and no rate.
    EXPECT_GT(r.read_time, 0.0);
    if (c.size == 0) {
      EXPECT_EQ(r.write_time, 0.0);
      EXPECT_EQ(r.write_rate, 0.0);
      EXPECT_EQ(r.read_rate, 0.0);
    } else {
      EXPECT_GT(r.write_time, 0.0);
      EXPECT_GT(r.write_rate, 0.0);
    }
    if (c.writes) {
      EXPECT_EQ(vio_char_at(INDICATOR_ROW, COPY_COLUMN), ind_copy_idle[0]);
      EXPECT_EQ(vio_attr_at(INDICATOR_ROW, COPY_COLUMN), ind_copy_idle[1]);
    }
  }
  EXPECT_EQ(log_text(), "");
}

TEST_F(CopyTest, NoVioWritesNoCell) {
  write_file("src", make_bytes(50000));
  Result r;
  unsigned long before = vio_write_count();
  ASSERT_EQ(copy("src", "dst", 1024, r), 0);
  EXPECT_EQ(vio_write_count(), before);
}

TEST_F(CopyTest, MissingSourceCreatesNoDestination) {
  Result r;
  EXPECT_EQ(copy("nosuch", "dst", 512, r), 1);
  // The reason takes the place of the blank the copy's message has before its line end.
  EXPECT_EQ(log_text(), "ERROR: source file open error - nosuch (No such file or directory)\r\n");
  EXPECT_STREQ(fail_info.error_text,
               "ERROR: source file open error - nosuch (No such file or directory)\n");
  EXPECT_FALSE(exists("dst"));
  expect_untouched(r);
}

TEST_F(CopyTest, DestinationOpenError) {
  write_file("src", "abc");
  Result r;
  EXPECT_EQ(copy("src", "nodir/dst", 512, r), 1);
  EXPECT_EQ(log_text(),
            "ERROR: destination file open error - nodir/dst (No such file or directory)\r\n");
  EXPECT_STREQ(fail_info.error_text,
               "ERROR: destination file open error - nodir/dst (No such file or directory)\n");
  expect_untouched(r);
  // The source was closed: it can be opened for writing again.
  USHORT h = 0;
  ASSERT_EQ(vnt_open("src", &h, 'w'), 0);
  (void)DosClose(h);
}

TEST_F(CopyTest, ReadError) {
  Result r;
  EXPECT_EQ(copy(FAILING_READ, "dst", 512, r), 1);
  EXPECT_EQ(log_text(), "ERROR: source file read error - /proc/self/mem (Input/output error)\r\n");
  EXPECT_STREQ(fail_info.error_text,
               "ERROR: source file read error - /proc/self/mem (Input/output error)\n");
  expect_untouched(r);
  EXPECT_TRUE(exists("dst"));  // a failed copy leaves its destination behind
}

TEST_F(CopyTest, WriteErrors) {
  write_file("src", make_bytes(3000));
  struct {
    rlim_t limit;
    const char* how;
  } cases[] = {
      {2000, "second write cut short with result 0"},
      {1024, "second write refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    Result r;
    std::size_t mark = log_size();
    {
      FileSizeLimit limit(c.limit);
      EXPECT_EQ(copy("src", "dst", 1024, r), 1);
    }
    EXPECT_EQ(log_text(mark), "ERROR: destination file write error - dst (File too large)\r\n");
    EXPECT_STREQ(fail_info.error_text,
                 "ERROR: destination file write error - dst (File too large)\n");
    expect_untouched(r);
    EXPECT_EQ(read_file("dst").size(), c.limit);  // left behind as far as it got
  }
}

TEST_F(CopyTest, ClockAndIntervals) {
  DATETIME before{}, after{};
  (void)DosGetDateTime(&before);
  std::uint32_t now = clock_hundredths();
  (void)DosGetDateTime(&after);
  auto hundredths = [](const DATETIME& t) {
    return ((t.hours * 60u + t.minutes) * 6000u) + t.seconds * 100u + t.hundredths;
  };
  if (hundredths(after) >= hundredths(before)) {  // not across midnight
    EXPECT_GE(now, hundredths(before));
    EXPECT_LE(now, hundredths(after));
  }
  EXPECT_LT(now, HUNDREDTHS_PER_DAY);

  struct {
    std::uint32_t t0, t1, expected;
  } cases[] = {
      {0, 0, 0},       {4950752, 4950752, 0},
      {100, 250, 150}, {8639990, 10, 20},  // across midnight: one day is added
      {8639999, 0, 1}, {1, 0, HUNDREDTHS_PER_DAY - 1},
  };
  for (const auto& c : cases) EXPECT_EQ(clock_interval(c.t0, c.t1), c.expected) << c.t0;
}

}  // namespace
