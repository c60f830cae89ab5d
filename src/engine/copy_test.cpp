#include "engine/copy.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "engine/compare.h"
#include "report/status.h"
#include "support/engine_fixture.h"
#include "support/test_run.h"

namespace {

class CopyTest : public EngineDirTest {
 protected:
  // Bytes per millisecond over the hundredths the copy reported.
  static double expected_rate(std::uint64_t bytes, double hundredths) {
    return hundredths != 0.0 ? static_cast<double>(bytes) / (hundredths * 10.0) : 0.0;
  }

  // A failed copy reports no figures.
  static void expect_no_figures(const TransferResult& r) {
    EXPECT_EQ(r.bytes, 0u);
    EXPECT_EQ(r.write_time, 0.0);
    EXPECT_EQ(r.read_time, 0.0);
    EXPECT_EQ(r.write_rate, 0.0);
    EXPECT_EQ(r.read_rate, 0.0);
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
  ctx.settings.no_vio = 0;
  for (const CopyCase& c : COPY_CASES) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes, buffer " << c.buffer);
    std::string data = make_bytes(c.size, 7);
    write_file("src", data);
    write_file("dst", std::string(70000, 'x'));  // replaced, not overwritten in place
    unsigned long before = vio_write_count();
    const TransferResult r = vnt_copy(ctx, "src", "dst", c.buffer);
    ASSERT_EQ(r.status, Outcome::ok);
    EXPECT_STREQ(r.error_text, "");
    EXPECT_EQ(vio_write_count() - before, 2 * c.writes);
    EXPECT_EQ(testsupport::read_whole_file("dst"), data);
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
      EXPECT_EQ(vio_char_at(INDICATOR_ROW, COPY_COLUMN), ctx.panel.ind_copy_idle[0]);
      EXPECT_EQ(vio_attr_at(INDICATOR_ROW, COPY_COLUMN), ctx.panel.ind_copy_idle[1]);
    }
  }
  EXPECT_EQ(log_text(), "");
}

TEST_F(CopyTest, NoVioWritesNoCell) {
  write_file("src", make_bytes(50000));
  unsigned long before = vio_write_count();
  ASSERT_EQ(vnt_copy(ctx, "src", "dst", 1024).status, Outcome::ok);
  EXPECT_EQ(vio_write_count(), before);
}

TEST_F(CopyTest, MissingSourceCreatesNoDestination) {
  const TransferResult r = vnt_copy(ctx, "nosuch", "dst", 512);
  EXPECT_EQ(r.status, Outcome::destination_fault);
  // The reason takes the place of the blank the copy's message has before its line end.
  EXPECT_EQ(log_text(), "ERROR: source file open error - nosuch (No such file or directory)\r\n");
  EXPECT_STREQ(r.error_text,
               "ERROR: source file open error - nosuch (No such file or directory)\n");
  EXPECT_FALSE(exists("dst"));
  expect_no_figures(r);
}

TEST_F(CopyTest, DestinationOpenError) {
  write_file("src", "abc");
  const TransferResult r = vnt_copy(ctx, "src", "nodir/dst", 512);
  EXPECT_EQ(r.status, Outcome::destination_fault);
  EXPECT_EQ(log_text(),
            "ERROR: destination file open error - nodir/dst (No such file or directory)\r\n");
  EXPECT_STREQ(r.error_text,
               "ERROR: destination file open error - nodir/dst (No such file or directory)\n");
  expect_no_figures(r);
  // The source was closed: it can be opened for writing again.
  platform::File again;
  EXPECT_TRUE(vnt_open("src", OpenFor::write, again));
}

TEST_F(CopyTest, ReadError) {
  const TransferResult r = vnt_copy(ctx, FAILING_READ, "dst", 512);
  EXPECT_EQ(r.status, Outcome::destination_fault);
  EXPECT_EQ(log_text(), "ERROR: source file read error - /proc/self/mem (Input/output error)\r\n");
  EXPECT_STREQ(r.error_text,
               "ERROR: source file read error - /proc/self/mem (Input/output error)\n");
  expect_no_figures(r);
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
    TransferResult r;
    std::size_t mark = log_size();
    {
      FileSizeLimit limit(c.limit);
      r = vnt_copy(ctx, "src", "dst", 1024);
    }
    EXPECT_EQ(r.status, Outcome::destination_fault);
    EXPECT_EQ(log_text(mark), "ERROR: destination file write error - dst (File too large)\r\n");
    EXPECT_STREQ(r.error_text, "ERROR: destination file write error - dst (File too large)\n");
    expect_no_figures(r);
    EXPECT_EQ(testsupport::read_whole_file("dst").size(), c.limit);  // left behind as far as it got
  }
}

// A fault at the run's own test file or read-back file is the local disk's:
// named for that file, charged to no destination, with no text for the
// failure report; the same fault at a destination's file is the destination's.
TEST_F(CopyTest, FaultsAtLocalFilesAreNotTheDestinations) {
  write_file("TESTFILE", "abc");
  FileEnds test_file_source;
  test_file_source.source_is_test_file = true;
  FileEnds readback_dest;
  readback_dest.dest_is_readback = true;
  const CompareReport report{true, {ctx.settings.log_name, ctx.machine_id}};
  struct {
    const char* label;
    TransferResult (*run)(const FileEnds&, const CompareReport&);
    FileEnds ends;
    const char* local_message;  // "" where these ends are no local file
  } cases[] = {
      {"copy from a missing test file",
       [](const FileEnds& e, const CompareReport&) {
         return vnt_copy(ctx, "nosuch", "dst", 512, SourceReads::ahead, e);
       },
       test_file_source, "ERROR: test file open error - nosuch (No such file or directory)\n"},
      {"copy into a read-back file that cannot be made",
       [](const FileEnds& e, const CompareReport&) {
         return vnt_copy(ctx, "TESTFILE", "nodir/rb", 512, SourceReads::ahead, e);
       },
       readback_dest, "ERROR: read-back file open error - nodir/rb (No such file or directory)\n"},
      {"compare with a missing test file",
       [](const FileEnds& e, const CompareReport& r) {
         return vnt_compare(ctx, "nosuch", "TESTFILE", r, e);
       },
       test_file_source, "ERROR: test file open error - nosuch (No such file or directory)\n"},
      {"compare with a read-back file that cannot be read",
       [](const FileEnds& e, const CompareReport& r) {
         return vnt_compare(ctx, "TESTFILE", FAILING_READ, r, e);
       },
       readback_dest, "ERROR: read-back file read error - /proc/self/mem (Input/output error)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::size_t mark = log_size();
    const TransferResult local = c.run(c.ends, report);
    EXPECT_EQ(local.status, Outcome::local_fault);
    EXPECT_EQ(log_text(mark), crlf(c.local_message));
    EXPECT_STREQ(local.error_text, "");
    // The same ends as a destination's: its fault, with its text.
    mark = log_size();
    const TransferResult remote = c.run(FileEnds{}, report);
    EXPECT_EQ(remote.status, Outcome::destination_fault);
    EXPECT_NE(remote.error_text[0], '\0');
    EXPECT_EQ(log_text(mark), crlf(remote.error_text));
  }
}

}  // namespace
