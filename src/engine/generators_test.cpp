/*
 * Drives the test-file generators through a job built on the shared run context, then reads the
 * made file back and compares it byte for byte with a simple model of the expected contents. The
 * generators keep sizes and pattern positions between calls, and a count of zero in the run's
 * totals makes them start over, so tests set that count to zero to begin a new cycle. The random
 * generator's state is shared too: tests seed it, or save it and put it back, to predict sizes and
 * bytes. Failures come from a directory in the file's place and from a file size limit.
 */
#include "engine/generators.h"

#include <gtest/gtest.h>

#include "engine/random.h"
#include "report/status.h"
#include "support/engine_fixture.h"
#include "support/test_run.h"

namespace {

// The expected contents are worked out here one byte at a time, without batches or jump tables, so
// a mistake in the generators' block handling cannot repeat itself in the model.
class GeneratorTest : public EngineDirTest {
 protected:
  // The pattern repeated without separators, as the file must hold it.
  static std::string stream(const std::string& pattern, std::size_t from, std::size_t n) {
    std::string s;
    // The index wraps at the pattern's length, so the pattern must not be empty. With "ABCDEFG"
    // and from = 3000 the first character is 'E', as 3000 % 7 is 4.
    for (std::size_t i = 0; i < n; ++i) s += pattern[(from + i) % pattern.size()];
    return s;
  }

  // Random file bytes from `state`: one 512-value buffer per block, and the
  // state after the refill that follows every write.
  static std::string random_bytes(std::uint32_t& state, std::size_t n) {
    std::string out;
    // Rounds up, so a partial block takes a full 512 values. For n = 1300 this gives 3 blocks, and
    // the loop below runs 4 times for 2048 steps; for n = 0 just the one refill remains.
    std::size_t blocks = (n + 511) / 512;
    for (std::size_t b = 0; b < 1 + blocks; ++b) {
      for (int i = 0; i < 512; ++i) {
        state = state * 214013u + 2531011u;
        // The state steps on even when the byte is not kept, because the caller's `state` must end
        // where the generator's does.
        if (out.size() < n) out += static_cast<char>((state >> 16) & 0xFF);
      }
    }
    return out;
  }

  void use_pattern(const char* p) { copy_text(ctx.settings.pattern, p); }

  // The generators' view of the run the fixture sets up.
  static TestFileJob job() { return {ctx.settings, ctx.machine_id, ctx.totals, ctx}; }
};

// 512 % 37 is 31, so the second block starts at another character than the first. A position
// wrongly reset at each block would show here, but not with "AB", whose length divides 512.
const char PATTERN37[] = "The quick brown fox jumps over 1 dog.";  // 37 characters

TEST_F(GeneratorTest, PatternFileGrowsByIncrement) {
  // Five characters end on 'A', so the first increment has to go on with 'B'. Starting the pattern
  // again at each growth would give "ABABAABAB".
  use_pattern("AB");
  ctx.settings.file_size = 5;
  ctx.settings.increment = 4;
  const char* expected[] = {"ABABA", "ABABABABA", "ABABABABABABA"};
  for (const char* e : expected) {
    ASSERT_EQ(gen_pattern_file(job()), Made::ready);
    EXPECT_EQ(testsupport::read_whole_file("TESTFILE"), e);
  }
  EXPECT_EQ(ctx.totals.fixed_gen_count, 3);

  // Without an increment the file is made once and then left alone.
  ctx.totals.fixed_gen_count = 0;
  ctx.settings.increment = 0;
  ASSERT_EQ(gen_pattern_file(job()), Made::ready);
  EXPECT_EQ(testsupport::read_whole_file("TESTFILE"), "ABABA");
  // Foreign contents prove that the second call writes nothing; a file made again with the same
  // bytes could not be told from one left alone.
  write_file("TESTFILE", "untouched");
  ASSERT_EQ(gen_pattern_file(job()), Made::ready);
  EXPECT_EQ(testsupport::read_whole_file("TESTFILE"), "untouched");
}

TEST_F(GeneratorTest, PatternFileMatchesPlainRepetition) {
  std::string p99(99, ' ');
  // 90 different characters from '!' to 'z', then the first nine again, so the true period is 99.
  for (int i = 0; i < 99; ++i) p99[i] = static_cast<char>('!' + i % 90);
  const std::string patterns[] = {"Q", "AB", PATTERN37, p99};
  // Sizes and increments across the batches of 64 blocks the file is written in.
  const std::uint32_t sizes[] = {0, 1, 511, 512, 513, 1300, 5000, 32768, 40000};
  const std::uint32_t increments[] = {1, 511, 700, 1024, 33000};
  for (const std::string& p : patterns) {
    for (std::uint32_t size : sizes) {
      for (std::uint32_t inc : increments) {
        SCOPED_TRACE(testing::Message() << p.size() << "-char pattern, " << size << " + " << inc);
        use_pattern(p.c_str());
        ctx.settings.file_size = size;
        ctx.settings.increment = inc;
        // With the count at zero the first of the three calls makes the file and the other two
        // append, hence size + 2 * inc. The largest case, 40000 + 2 * 33000, needs two batches for
        // each call.
        ctx.totals.fixed_gen_count = 0;
        for (int rep = 0; rep < 3; ++rep) ASSERT_EQ(gen_pattern_file(job()), Made::ready);
        ASSERT_EQ(testsupport::read_whole_file("TESTFILE"), stream(p, 0, size + 2 * inc));
      }
    }
  }
}

TEST_F(GeneratorTest, CreatIndicatorFramesFullBlocksOnly) {
  use_pattern(PATTERN37);
  ctx.settings.file_size = 1300;  // 512 + 512 + 276
  ctx.settings.no_vio = 0;
  unsigned long before = vio_write_count();
  ASSERT_EQ(gen_pattern_file(job()), Made::ready);
  // Two full blocks, each shown active and then idle, make 4 writes; the partial block of 276
  // bytes shows nothing.
  EXPECT_EQ(vio_write_count() - before, 4u);
  EXPECT_EQ(vio_char_at(INDICATOR_ROW, CREAT_COLUMN), ctx.panel.ind_creat_idle[0]);
  EXPECT_EQ(vio_attr_at(INDICATOR_ROW, CREAT_COLUMN), ctx.panel.ind_creat_idle[1]);
  EXPECT_EQ(testsupport::read_whole_file("TESTFILE"), stream(PATTERN37, 0, 1300));

  before = vio_write_count();
  ASSERT_TRUE(write_random_file(ctx, ctx.machine_id, 1300));
  EXPECT_EQ(vio_write_count() - before, 4u);

  // Two cells for every full block, also where blocks go out 64 at a time.
  for (std::uint32_t size : {32768u, 70000u}) {
    ctx.totals.fixed_gen_count = 0;
    ctx.settings.file_size = size;
    before = vio_write_count();
    ASSERT_EQ(gen_pattern_file(job()), Made::ready);
    // 32768 bytes are exactly one batch: 64 blocks, 128 writes. 70000 bytes hold 136 full blocks,
    // so 272 writes over three batches, the last one ending in a partial block.
    EXPECT_EQ(vio_write_count() - before, 2 * (size / 512));
    before = vio_write_count();
    ASSERT_TRUE(write_random_file(ctx, ctx.machine_id, size));
    EXPECT_EQ(vio_write_count() - before, 2 * (size / 512));
    EXPECT_EQ(vio_attr_at(INDICATOR_ROW, CREAT_COLUMN), ctx.panel.ind_creat_idle[1]);
  }
  ctx.settings.file_size = 1300;

  ctx.settings.no_vio = 1;
  // Without this the pattern generator would not make the file afresh, and an unchanged write
  // count would prove less.
  ctx.totals.fixed_gen_count = 0;
  before = vio_write_count();
  ASSERT_EQ(gen_pattern_file(job()), Made::ready);
  ASSERT_TRUE(write_random_file(ctx, ctx.machine_id, 1300));
  EXPECT_EQ(vio_write_count(), before);
}

TEST_F(GeneratorTest, RangePatternCutsGrowsAndContinues) {
  const std::string p = "ABCDEFG";  // 3000 and 1000 fall on different characters
  use_pattern(p.c_str());
  // Equal bounds make rand_range return that size without drawing, so the test sets each size
  // exactly.
  auto draw = [](std::uint32_t size) { ctx.settings.size_range = {size, size}; };

  draw(3000);
  ASSERT_EQ(gen_pattern_range(job()), Made::ready);
  EXPECT_EQ(testsupport::read_whole_file("TESTFILE"), stream(p, 0, 3000));
  draw(1000);
  ASSERT_EQ(gen_pattern_range(job()), Made::ready);
  EXPECT_EQ(testsupport::read_whole_file("TESTFILE"), stream(p, 0, 1000));
  draw(1500);
  ASSERT_EQ(gen_pattern_range(job()), Made::ready);
  // Cutting the file does not move the pattern position back: growth resumes at position 3000, not
  // 1000, so 'E' follows the 'F' at the seam.
  EXPECT_EQ(testsupport::read_whole_file("TESTFILE"), stream(p, 0, 1000) + stream(p, 3000, 500));
  // The first making and the growth are counted, the cut is not.
  EXPECT_EQ(ctx.totals.range_gen_count, 2);

  // The same size again leaves the file alone.
  write_file("TESTFILE", "left alone");
  // The drawn size is compared with the remembered 1500, not with the file's real length, so the
  // replaced file goes unnoticed.
  ASSERT_EQ(gen_pattern_range(job()), Made::ready);
  EXPECT_EQ(testsupport::read_whole_file("TESTFILE"), "left alone");

  // A new cycle makes the file afresh from the pattern's start.
  ctx.totals.range_gen_count = 0;
  draw(200);
  // The zero count clears the remembered size, so 200 is growth from nothing and replaces the
  // file; otherwise it would be a cut from 1500.
  ASSERT_EQ(gen_pattern_range(job()), Made::ready);
  EXPECT_EQ(testsupport::read_whole_file("TESTFILE"), stream(p, 0, 200));
}

TEST_F(GeneratorTest, RangePatternDrawsEveryCall) {
  use_pattern("xy");
  ctx.settings.size_range = {1, 131072};
  for (int i = 0; i < 3; ++i) {
    // Draws the size ahead of the generator, then puts the state back so that the generator draws
    // the same one. Replaying is needed because rand_range may reject values and so takes a
    // varying number of draws.
    std::uint32_t state = random15_state();
    std::uint32_t size = rand_range(1, 131072);
    set_random15_state(state);
    ASSERT_EQ(gen_pattern_range(job()), Made::ready);
    EXPECT_EQ(testsupport::read_whole_file("TESTFILE").size(), size);
  }
}

TEST_F(GeneratorTest, RandomFileDrawsAndBytes) {
  struct {
    std::uint32_t size;
    unsigned draws;
  } cases[] = {{0, 512},         {512, 1024},    {1000, 1536},   {1300, 2048},        {1, 1024},
               {100000, 100864}, {32768, 33280}, {32769, 33792}, {66236, 66560 + 512}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    seed_random15(static_cast<std::uint16_t>(c.size * 7 + 1));
    std::uint32_t ref = random15_state();
    std::string want = random_bytes(ref, c.size);
    ASSERT_TRUE(write_random_file(ctx, ctx.machine_id, c.size));
    EXPECT_EQ(testsupport::read_whole_file("TESTFILE"), want);
    EXPECT_EQ(random15_state(), ref);
    // The draw count, by a plain reference generator stepped that many times.
    std::uint32_t s = static_cast<std::uint16_t>(c.size * 7 + 1);
    // The counts in the table are written out, so this also checks the block arithmetic in
    // random_bytes. For 1300 bytes it is (3 + 1) * 512 = 2048.
    for (unsigned i = 0; i < c.draws; ++i) s = s * 214013u + 2531011u;
    EXPECT_EQ(random15_state(), s);
  }
}

TEST_F(GeneratorTest, RandomFileGrowsAndRewrites) {
  ctx.settings.file_size = 1000;
  ctx.settings.increment = 24;
  seed_random15(5);
  std::uint32_t ref = random15_state();
  for (std::uint32_t size : {1000u, 1024u, 1048u}) {
    // `ref` runs on from call to call: each file is written whole with new bytes, starting from
    // the state after the previous file's last refill.
    std::string want = random_bytes(ref, size);
    ASSERT_EQ(gen_random_file(job()), Made::ready);
    EXPECT_EQ(testsupport::read_whole_file("TESTFILE"), want);
  }
  // Same size without an increment, but new bytes every time.
  ctx.totals.fixed_gen_count = 0;
  ctx.settings.increment = 0;
  ASSERT_EQ(gen_random_file(job()), Made::ready);
  std::string first = testsupport::read_whole_file("TESTFILE");
  ASSERT_EQ(gen_random_file(job()), Made::ready);
  std::string second = testsupport::read_whole_file("TESTFILE");
  EXPECT_EQ(first.size(), 1000u);
  EXPECT_EQ(second.size(), 1000u);
  EXPECT_NE(first, second);
}

TEST_F(GeneratorTest, RandomRangeDrawsSizeThenBytes) {
  ctx.settings.size_range = {1, 131072};
  seed_random15(77);
  std::uint32_t state = random15_state();
  std::uint32_t size = rand_range(1, 131072);
  // Taken after the size draw, since the file's bytes start from there; drawing bytes before the
  // size would fail the comparison.
  std::uint32_t ref = random15_state();
  std::string want = random_bytes(ref, size);
  set_random15_state(state);
  ASSERT_EQ(gen_random_range(job()), Made::ready);
  EXPECT_EQ(testsupport::read_whole_file("TESTFILE"), want);
  EXPECT_EQ(random15_state(), ref);
}

TEST_F(GeneratorTest, UserFileCopiedOnce) {
  copy_text(ctx.settings.user_file, "user.dat");
  write_file("user.dat", make_bytes(30000));
  ASSERT_EQ(gen_user_file(job()), Made::ready);
  EXPECT_EQ(testsupport::read_whole_file("TESTFILE"), make_bytes(30000));
  write_file("user.dat", "changed");
  ASSERT_EQ(gen_user_file(job()), Made::ready);
  EXPECT_EQ(testsupport::read_whole_file("TESTFILE"), make_bytes(30000));
  // The second call is counted although it copies nothing.
  EXPECT_EQ(ctx.totals.user_copy_count, 2);
  EXPECT_EQ(log_text(), "");
}

TEST_F(GeneratorTest, MissingUserFile) {
  copy_text(ctx.settings.user_file, "absent.dat");
  EXPECT_EQ(gen_user_file(job()), Made::failed);
  EXPECT_EQ(log_text(),
            "ERROR: source file open error - absent.dat (No such file or directory)\r\n");
}

TEST_F(GeneratorTest, TestFileCannotBeMade) {
  ASSERT_EQ(mkdir("TESTFILE", 0755), 0);
  EXPECT_FALSE(write_random_file(ctx, ctx.machine_id, 100));
  EXPECT_EQ(log_text(), "ERROR: test file creation error - TESTFILE\r\n");
  std::size_t mark = log_size();
  use_pattern("AB");
  ctx.settings.file_size = 10;
  // The size must not be 0: it would equal the cleared remembered size, and the generator would
  // report ready without opening the file.
  ctx.settings.size_range = {10, 10};
  EXPECT_EQ(gen_pattern_file(job()), Made::failed);
  EXPECT_EQ(gen_pattern_range(job()), Made::failed);
  EXPECT_EQ(log_text(mark), "");  // the pattern generators fail silently
}

TEST_F(GeneratorTest, WriteFailures) {
  ctx.settings.no_vio = 0;
  struct {
    rlim_t limit;
    std::uint32_t size;
    unsigned long cells;  // only full blocks touch the indicator, failed or not
    unsigned failed_block;
  } cases[] = {
      // First, while the log itself is still below the limit.
      {50, 100, 0, 0},          // the only, partial block cut short
      {700, 1300, 4, 1},        // second full block cut short
      {1024, 1300, 4, 2},       // the last, partial block refused
      {40000, 70000, 158, 78},  // block 79 of 137, in the second batch of 64
  };
  use_pattern("AB");
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes, limit " << c.limit);
    std::size_t mark = log_size();
    unsigned long before = vio_write_count();
    seed_random15(3);
    {
      FileSizeLimit limit(c.limit);
      EXPECT_FALSE(write_random_file(ctx, ctx.machine_id, c.size));
    }
    // With limit 40000 the first batch shows 64 blocks, 128 cells. The second gets 7232 bytes out,
    // so it fails in its block 14 and shows 15 blocks, 30 cells more: 158.
    EXPECT_EQ(vio_write_count() - before, c.cells);
    // The draws stop where one write per block would have stopped them.
    std::uint32_t s = 3;
    // A batch's values are drawn before its write, so on failure the generator must go back and
    // redraw up to the failed block. For limit 700 that is 2 * 512 steps, not the 3 * 512 drawn at
    // first.
    for (unsigned i = 0; i < 512 * (c.failed_block + 1); ++i) s = s * 214013u + 2531011u;
    EXPECT_EQ(random15_state(), s);
    // No line end: the next message continues the line.
    EXPECT_EQ(log_text(mark), "ERROR: testfile write error - TESTFILE");
    if (c.cells) {
      EXPECT_EQ(vio_attr_at(INDICATOR_ROW, CREAT_COLUMN), ctx.panel.ind_creat_idle[1]);
    }

    mark = log_size();
    ctx.settings.file_size = c.size;
    // The pattern generator now meets the same limit from a fresh file. It must show the same
    // cells but, unlike the random one, log nothing.
    ctx.totals.fixed_gen_count = 0;
    before = vio_write_count();
    {
      FileSizeLimit limit(c.limit);
      EXPECT_EQ(gen_pattern_file(job()), Made::failed);
    }
    EXPECT_EQ(vio_write_count() - before, c.cells);
    EXPECT_EQ(log_text(mark), "");
    if (c.cells) {
      EXPECT_EQ(vio_attr_at(INDICATOR_ROW, CREAT_COLUMN), ctx.panel.ind_creat_idle[1]);
    }
  }
}

// A size grown by -i stops at 1 TiB with the message, never cut or wrapped.
TEST_F(GeneratorTest, GrowingSizeStopsAtTheLimit) {
  struct {
    std::uint64_t size, increment;
    bool grows;
  } cases[] = {
      {3ull << 30, 1ull << 30, true},  // 3 GiB, then 4 GiB
      {MAX_FILE_SIZE - 10, 10, true}, {MAX_FILE_SIZE - 10, 11, false}, {MAX_FILE_SIZE, 1, false},
      {1, MAX_FILE_SIZE, false},      {0xFFFFFFFFull, 1, true},  // the old 32-bit wrap to 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " + " << c.increment);
    std::uint64_t size = c.size;
    const std::size_t mark = log_size();
    // The limit itself is allowed: from MAX_FILE_SIZE - 10 an increment of 10 passes and 11 is
    // refused, leaving `size` as it was.
    EXPECT_EQ(grow_file_size(size, c.increment), c.grows);
    EXPECT_EQ(size, c.grows ? c.size + c.increment : c.size);
    // The log holds "\r\n" where the message constant has "\n", so the expected text gets a "\r"
    // put in before its last character.
    EXPECT_EQ(log_text(mark),
              c.grows ? ""
                      : std::string(INCREMENT_PASSES_LIMIT)
                            .insert(std::string(INCREMENT_PASSES_LIMIT).size() - 1, "\r"));
  }
}

}  // namespace
