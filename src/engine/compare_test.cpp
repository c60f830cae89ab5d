/*
 * Compares small files written to the test's folder and checks the verdict, the text kept for the
 * failure record, the log, the evidence files and the writes of the indicator cell. The log ends
 * its lines with a carriage return and newline while the kept text has the newline alone, so
 * expected logs are made from that text by inserting the former. The last tests call vnt_open
 * directly, for what its modes create, refuse, empty or drop from the page cache.
 */
#include "engine/compare.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/statfs.h>

#include <vector>

#include <cstdio>
#include <cstring>

#include "report/status.h"
#include "support/engine_fixture.h"
#include "support/test_run.h"

namespace {

class CompareTest : public EngineDirTest {
 protected:
  // The compare as a run makes it; `print` off, a quiet one.
  static TransferResult compare(const char* source, const char* dest, bool print = true) {
    // FileEnds stays at its default: neither end counts as a local file, so open and read faults
    // at the source too come back as destination_fault.
    return vnt_compare(ctx, source, dest,
                       CompareReport{print, {ctx.settings.log_name, ctx.machine_id}});
  }
};

struct CompareCase {
  const char* label;
  std::size_t source_size;
  std::size_t dest_size;
  long flip_at;  // byte of the destination to alter, -1 for none
  Outcome expected;
  unsigned long indicator_writes;  // cell writes of the Compare indicator
};

// Each chunk after the first costs two active/idle pairs; a difference is read on to the end.
constexpr std::size_t K = COMPARE_CHUNK;
// Two and a half chunks take reads of K, K, K / 2 and a final empty one. The first round shows
// nothing, the other three write four cells each: 12. Two empty files end in the first round,
// hence 0.
const CompareCase COMPARE_CASES[] = {
    {"both empty", 0, 0, -1, Outcome::ok, 0},
    {"equal one chunk", K, K, -1, Outcome::ok, 4},
    {"equal two and a half chunks", 2 * K + K / 2, 2 * K + K / 2, -1, Outcome::ok, 12},
    {"dest one byte short of a chunk and a half", K + K / 2, K + K / 2 - 1, -1,
     Outcome::destination_fault, 8},
    {"dest 5 bytes longer than a chunk", K, K + 5, -1, Outcome::destination_fault, 8},
    {"source empty, dest not", 0, 1, -1, Outcome::destination_fault, 4},
    {"last byte differs in first chunk", K, K, static_cast<long>(K) - 1, Outcome::destination_fault,
     4},
    {"last byte differs in third chunk", 2 * K + K / 2, 2 * K + K / 2,
     static_cast<long>(2 * K + K / 2) - 1, Outcome::destination_fault, 12},
    {"first byte differs", 1000, 1000, 0, Outcome::destination_fault, 4},
};

TEST_F(CompareTest, ChunkedVerdictsAndIndicator) {
  // The indicator is drawn only with no_vio off; otherwise the counts below would all be 0.
  ctx.settings.no_vio = 0;
  for (const CompareCase& c : COMPARE_CASES) {
    SCOPED_TRACE(c.label);
    std::string src = make_bytes(c.source_size);
    std::string dst = make_bytes(c.dest_size);
    // Flipping one bit makes the byte differ whatever value it had.
    if (c.flip_at >= 0) dst[c.flip_at] = static_cast<char>(dst[c.flip_at] ^ 0x01);
    write_file("a", src);
    write_file("b", dst);
    // The count runs on across cases, so each case is measured from its own start.
    unsigned long before = vio_write_count();
    EXPECT_EQ(compare("a", "b").status, c.expected);
    EXPECT_EQ(vio_write_count() - before, c.indicator_writes);
    // Whatever happened, the indicator is left idle.
    if (c.indicator_writes) {
      EXPECT_EQ(vio_char_at(INDICATOR_ROW, COMPARE_COLUMN), ctx.panel.ind_compare_idle[0]);
      EXPECT_EQ(vio_attr_at(INDICATOR_ROW, COMPARE_COLUMN), ctx.panel.ind_compare_idle[1]);
    }
  }
}

TEST_F(CompareTest, NoVioWritesNoCell) {
  write_file("a", make_bytes(50000));
  write_file("b", make_bytes(50000));
  unsigned long before = vio_write_count();
  EXPECT_EQ(compare("a", "b").status, Outcome::ok);
  EXPECT_EQ(vio_write_count(), before);
}

// Names files a and b, so a test using it must compare those two. The printed header differs from
// this kept one: it has " - " after "different".
constexpr const char* DIFFERENCE_TEXT =
    "*\n*\n* ERROR: source and dest files are different\n"
    "*        source - a\n"
    "*        dest   - b\n"
    "*\n*\n";

TEST_F(CompareTest, DifferenceIsPrintedAndKept) {
  write_file("a", make_bytes(30000));
  // One byte shorter with the same content before it, so the only difference is offset 29999,
  // which the destination lacks.
  write_file("b", make_bytes(29999));
  const TransferResult r = compare("a", "b");
  EXPECT_EQ(r.status, Outcome::destination_fault);
  // 30000 bytes make 8 blocks of 4096, the last one short. It starts at 7 * 4096 = 28672 and holds
  // the differing byte.
  const std::string details =
      std::string(
          "*        first difference      - 29999\n"
          "*        last difference       - 29999\n"
          "*        differing bytes       - 1\n"
          "*        differing blocks      - 1 of 8 (4096 bytes each)\n"
          "*        lengths               - source 30000, dest 29999\n"
          "*        block kinds           - zeroes 0, flipped bits 0, "
          "misplaced 0, other 1\n"
          "*        block map             - "
          ".............................................................XXX\n"
          "*        evidence              - ") +
      dir_.path() + "/TESTFILE.1.expected " + dir_.path() + "/TESTFILE.1.received\n";
  std::string logged = std::string(DIFFERENCE_TEXT) + details;
  // The 10 characters replaced are "different" and its newline.
  logged.replace(logged.find("different\n"), 10, "different - \n");
  // After the insert the newline sits at at + 1, so the search goes on from at + 2; a smaller step
  // would find the same newline again without end.
  for (std::size_t at = 0; (at = logged.find('\n', at)) != std::string::npos; at += 2)
    logged.insert(at, "\r");
  EXPECT_EQ(log_text(), logged);
  EXPECT_EQ(std::string(r.error_text), std::string(DIFFERENCE_TEXT) + details);
  // The region of the difference: its last block, as far as each file has it.
  EXPECT_EQ(testsupport::read_whole_file("TESTFILE.1.expected"), make_bytes(30000).substr(28672));
  // One byte less than the expected side: 29999 - 28672 = 1327 against 1328.
  EXPECT_EQ(testsupport::read_whole_file("TESTFILE.1.received"), make_bytes(29999).substr(28672));
}

TEST_F(CompareTest, QuietDifferenceStillKeepsText) {
  write_file("a", "xyz");
  write_file("b", "xyZ");
  // With print off the details and the evidence are skipped, so the kept text is the header alone.
  const TransferResult r = compare("a", "b", false);
  EXPECT_EQ(r.status, Outcome::destination_fault);
  EXPECT_EQ(log_text(), "");
  EXPECT_STREQ(r.error_text, DIFFERENCE_TEXT);
}

TEST_F(CompareTest, LongNamesNeverOverflowErrorText) {
  std::string name(99, 'n');
  write_file(name, "1");
  write_file("b", "2");
  const TransferResult r = compare(name.c_str(), "b");
  EXPECT_EQ(r.status, Outcome::destination_fault);
  // A length below the array's size shows that the text is still terminated inside it. Details
  // that do not fit whole are left out, but the name in the header must survive.
  EXPECT_LT(std::strlen(r.error_text), sizeof r.error_text);
  EXPECT_NE(std::strstr(r.error_text, name.c_str()), nullptr);
}

struct OpenErrorCase {
  const char* label;
  bool make_source;
  bool make_dest;
  const char* message;
};

TEST_F(CompareTest, OpenErrors) {
  const OpenErrorCase cases[] = {
      {"missing source", false, true,
       "ERROR: source file open error - a (No such file or directory)\n"},
      {"missing destination", true, false,
       "ERROR: destination file open error - b (No such file or directory)\n"},
  };
  for (const OpenErrorCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The first case leaves a file b behind, which the second needs missing.
    std::remove("a");
    std::remove("b");
    if (c.make_source) write_file("a", "data");
    if (c.make_dest) write_file("b", "data");
    // The log keeps growing, so only what follows this mark belongs to the compare below.
    std::size_t mark = log_size();
    const TransferResult r = compare("a", "b");
    EXPECT_EQ(r.status, Outcome::destination_fault);
    std::string expected_log = c.message;
    // The message is a single line, so its newline is the last character.
    expected_log.insert(expected_log.size() - 1, "\r");
    EXPECT_EQ(log_text(mark), expected_log);
    EXPECT_STREQ(r.error_text, c.message);
    if (!c.make_source) {
      EXPECT_FALSE(exists("a")) << "compare created its source";
    }
    if (!c.make_dest) {
      EXPECT_FALSE(exists("b")) << "compare created its destination";
    }

    // Quiet: nothing printed and no text.
    mark = log_size();
    // Unlike a difference, an open error fills error_text only while printing, so a quiet compare
    // gives back the verdict alone.
    const TransferResult quiet = compare("a", "b", false);
    EXPECT_EQ(quiet.status, Outcome::destination_fault);
    EXPECT_EQ(log_text(mark), "");
    EXPECT_STREQ(quiet.error_text, "");
  }
}

TEST_F(CompareTest, ReadErrors) {
  // This process's memory file opens for reading, but reading its first
  // (unmapped) page fails with an I/O error.
  write_file("a", make_bytes(100));
  struct {
    const char* source;
    const char* dest;
    const char* message;
  } cases[] = {
      {FAILING_READ, "a", "ERROR: source file read error - /proc/self/mem (Input/output error)\n"},
      {"a", FAILING_READ,
       "ERROR: destination file read error - /proc/self/mem (Input/output error)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::size_t mark = log_size();
    // Each round reads the source first. When the destination fails, its round never reaches the
    // scan, so no difference is reported on top of the read error.
    const TransferResult r = compare(c.source, c.dest);
    EXPECT_EQ(r.status, Outcome::destination_fault);
    std::string expected_log = c.message;
    expected_log.insert(expected_log.size() - 1, "\r");
    EXPECT_EQ(log_text(mark), expected_log);
    EXPECT_STREQ(r.error_text, c.message);
  }
}

TEST_F(CompareTest, OpenModes) {
  platform::File file;
  // Reading a missing file fails and creates nothing.
  EXPECT_FALSE(vnt_open("missing", OpenFor::read, file));
  EXPECT_FALSE(vnt_open("missing", OpenFor::timed_read, file));
  // A failed open must not touch the caller's File.
  EXPECT_FALSE(file.is_open());
  EXPECT_FALSE(exists("missing"));

  // Writing creates the file, or empties the one there.
  write_file("w", "old contents");
  ASSERT_TRUE(vnt_open("w", OpenFor::write, file));
  // Writes go through to the medium.
  const std::string fdinfo =
      testsupport::read_whole_file("/proc/self/fdinfo/" + std::to_string(file.handle()));
  unsigned long flags = 0;
  // The kernel prints these flags in octal, hence %lo and the octal mask.
  ASSERT_EQ(std::sscanf(std::strstr(fdinfo.c_str(), "flags:"), "flags: %lo", &flags), 1);
  EXPECT_NE(flags & 010000, 0u) << "write open without O_DSYNC";
  EXPECT_EQ(file.close(), NO_ERROR);
  EXPECT_EQ(testsupport::read_whole_file("w"), "");
  // With the file gone, the same mode must create it; above it emptied an existing one.
  std::remove("w");
  ASSERT_TRUE(vnt_open("w", OpenFor::write, file));
  EXPECT_EQ(file.close(), NO_ERROR);
  EXPECT_TRUE(exists("w"));

  // A new file only where none is: never the one there, which stays as it was.
  write_file("taken", "theirs");
  EXPECT_FALSE(vnt_open("taken", OpenFor::make_new, file));
  EXPECT_EQ(testsupport::read_whole_file("taken"), "theirs");
  ASSERT_TRUE(vnt_open("fresh", OpenFor::make_new, file));
  EXPECT_EQ(file.close(), NO_ERROR);
  EXPECT_TRUE(exists("fresh"));

  write_file("r", "abc");
  for (OpenFor mode : {OpenFor::read, OpenFor::timed_read}) {
    ASSERT_TRUE(vnt_open("r", mode, file));
    char buf[8];
    USHORT n = 0;
    EXPECT_EQ(DosRead(file.handle(), buf, sizeof buf, &n), 0);
    // DosRead adds no terminator, so the string is built from the count.
    EXPECT_EQ(std::string(buf, n), "abc");
    EXPECT_EQ(file.close(), NO_ERROR);
  }
}

// Pages of `name` that are in the page cache now.
std::size_t resident_pages(const char* name) {
  int fd = ::open(name, O_RDONLY);
  // A file that cannot be opened also gives 0, the same answer as one with no cached pages.
  if (fd < 0) return 0;
  struct stat st;
  fstat(fd, &st);
  std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // Rounds up so that a partial last page counts: 5000 bytes with 4096-byte pages make 2.
  std::size_t pages = (static_cast<std::size_t>(st.st_size) + page - 1) / page;
  void* map = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
  std::size_t resident = 0;
  if (map != MAP_FAILED) {
    // mincore fills one byte per page, with the low bit set when the page is resident. It does not
    // load pages, so asking leaves the answer unchanged.
    std::vector<unsigned char> vec(pages);
    if (mincore(map, static_cast<std::size_t>(st.st_size), vec.data()) == 0)
      for (unsigned char v : vec) resident += v & 1;
    munmap(map, static_cast<std::size_t>(st.st_size));
  }
  ::close(fd);
  return resident;
}

TEST_F(CompareTest, ReadOpenDropsCachedPages) {
  struct statfs fs;
  ASSERT_EQ(statfs(".", &fs), 0);
  if (fs.f_type == TMPFS_MAGIC) GTEST_SKIP() << "tmpfs pages are the file itself";
  write_file("cached", make_bytes(256 * 1024));
  // If nothing was cached to begin with, the 0 expected at the end would prove nothing.
  if (resident_pages("cached") == 0) GTEST_SKIP() << "file system keeps no written pages";
  // A verifying read must not be served from what the writer left in memory.
  platform::File file;
  ASSERT_TRUE(vnt_open("cached", OpenFor::read, file));
  // No read has been made through the file yet, so it is the open itself that must have emptied
  // the cache.
  EXPECT_EQ(resident_pages("cached"), 0u);
}

}  // namespace
