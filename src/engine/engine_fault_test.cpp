// The copy's and the compare's failure messages, each brought about by a real
// fault: the fault-injecting FUSE file system, a full or read-only tmpfs, and
// paths that do not exist.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/settings.h"
#include "core/text.h"
#include "engine/compare.h"
#include "engine/copy.h"
#include "engine/evidence.h"
#include "engine/generators.h"
#include "platform/dos.h"
#include "report/log.h"
#include "support/engine_fixture.h"
#include "support/fault_mount.h"
#include "support/read_file.h"
#include "support/test_run.h"

namespace {

using faultfs::FaultMount;
using faultfs::FaultOptions;
using faultfs::TmpfsMount;

constexpr char TEST_FILE[] = "box1";
constexpr char LOG_NAME[] = "vantor.log";  // the fixture's log

std::vector<char> random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<char> data(size);
  for (auto& c : data) c = static_cast<char>(gen());
  return data;
}

void write_bytes(const std::string& path, const std::vector<char>& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::vector<char> read_file(const std::string& path) {
  const std::string bytes = testsupport::read_whole_file(path);
  return {bytes.begin(), bytes.end()};
}

std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string format1(const char* format, const std::string& arg) {
  char text[400];
  std::snprintf(text, sizeof text, format, arg.c_str());
  return text;
}

TransferResult copy(const std::string& source, const std::string& destination,
                    std::uint16_t buffer_size = 20480) {
  return vnt_copy(ctx, source.c_str(), destination.c_str(), buffer_size);
}

// The compare as a run makes it, evidence and all.
TransferResult compare(const char* source, const char* destination) {
  return vnt_compare(ctx, source, destination,
                     CompareReport{true, {ctx.settings.log_name, ctx.machine_id}});
}

// Each test in a directory of its own with the command's log open, as the
// driver has it, so vnt_print reaches a real log; the test file is box1.
class FaultTest : public EngineDirTest {
 protected:
  void SetUp() override {
    EngineDirTest::SetUp();
    copy_text(ctx.machine_id, TEST_FILE);
  }

  // What the log gained since the last call.
  std::string new_log_text() {
    const std::string text = log_text(log_seen_);
    log_seen_ += text.size();
    return text;
  }

  // One failure of the destination: its message (`format` with the file's
  // name) printed to the log (CR LF) and given back for the failure report,
  // with no figures.
  void expect_reported(const TransferResult& r, const std::string& format,
                       const std::string& name) {
    const std::string message = format1(format.c_str(), name);
    EXPECT_EQ(r.status, Outcome::destination_fault);
    EXPECT_EQ(new_log_text(), crlf(message));
    EXPECT_STREQ(r.error_text, message.c_str());
    EXPECT_EQ(r.bytes, 0u);
    EXPECT_EQ(r.read_time, 0.0);
    EXPECT_EQ(r.write_time, 0.0);
  }

 private:
  std::size_t log_seen_ = 0;
};

#define REQUIRE_ROOT()                                                           \
  do {                                                                           \
    if (!TmpfsMount::available()) GTEST_SKIP() << "needs root to mount a tmpfs"; \
  } while (0)

TEST_F(FaultTest, StoredCorruptionIsADifferenceAlthoughThePageCacheIsGood) {
  REQUIRE_FUSE();
  FaultMount fs(dir_.path(), FaultOptions("flip"));
  ASSERT_TRUE(fs.ok()) << fs.error();
  const std::vector<char> data = random_bytes(3 * 20480, 1);
  write_bytes(TEST_FILE, data);
  const std::string dest = fs.mount_path() + "/" + TEST_FILE;

  TransferResult r = copy(TEST_FILE, dest);
  ASSERT_EQ(r.status, Outcome::ok);
  EXPECT_EQ(r.bytes, data.size());

  // The medium holds one bad byte ...
  std::vector<char> stored = read_file(fs.backing_path() + "/" + TEST_FILE);
  ASSERT_EQ(stored.size(), data.size());
  std::size_t bad = 0;
  for (std::size_t i = 0; i < data.size(); ++i) bad += stored[i] != data[i];
  EXPECT_EQ(bad, 1u);
  // ... while a reader that keeps the cache still gets the good data, so only
  // a compare that drops the cache can tell.
  EXPECT_EQ(read_file(dest), data);
  new_log_text();

  const TransferResult differs = compare(TEST_FILE, dest.c_str());
  EXPECT_EQ(differs.status, Outcome::destination_fault);
  // The one inverted byte, placed and sorted, after the seven lines.
  const std::string details =
      "*        first difference      - 30720\n"
      "*        last difference       - 30720\n"
      "*        differing bytes       - 1\n"
      "*        differing blocks      - 1 of 15 (4096 bytes each)\n"
      "*        block kinds           - zeroes 0, flipped bits 1, misplaced 0, other 0\n"
      "*        block map             - "
      ".............................FFFFFF.............................\n"
      "*        evidence              - " +
      dir_.path() + "/box1.1.expected " + dir_.path() + "/box1.1.received\n";
  EXPECT_EQ(new_log_text(), crlf("*\n*\n* ERROR: source and dest files are different - \n"
                                 "*        source - box1\n"
                                 "*        dest   - " +
                                 dest + "\n*\n*\n" + details));
  EXPECT_EQ(std::string(differs.error_text),
            "*\n*\n* ERROR: source and dest files are different\n"
            "*        source - box1\n"
            "*        dest   - " +
                dest + "\n*\n*\n" + details);
  // The evidence holds the block of the bad byte as the test file has it and as it was served.
  const std::vector<char> expected = read_file(dir_.path() + "/box1.1.expected");
  const std::vector<char> received = read_file(dir_.path() + "/box1.1.received");
  ASSERT_EQ(expected.size(), 4096u);
  ASSERT_EQ(received.size(), 4096u);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), data.begin() + 28672));
  EXPECT_TRUE(std::equal(received.begin(), received.end(), stored.begin() + 28672));
}

TEST_F(FaultTest, FaultsArmByNameAndAfterTheFirstDelete) {
  REQUIRE_FUSE();
  FaultMount fs(dir_.path(), FaultOptions("write-eio").with_name(TEST_FILE).with_after_delete());
  ASSERT_TRUE(fs.ok()) << fs.error();
  write_bytes(TEST_FILE, random_bytes(30000, 2));
  const std::string target = fs.mount_path() + "/" + TEST_FILE;
  const std::string probe = fs.mount_path() + "/probe";

  EXPECT_EQ(copy(TEST_FILE, target).status, Outcome::ok) << "armed before any delete";
  EXPECT_EQ(copy(TEST_FILE, probe).status, Outcome::ok);
  ASSERT_EQ(unlink(probe.c_str()), 0);
  EXPECT_EQ(copy(TEST_FILE, probe).status, Outcome::ok) << "armed for another name";
  EXPECT_EQ(copy(TEST_FILE, target).status, Outcome::destination_fault);
}

// Reads that fail at the first block and in the middle of the file.
TEST_F(FaultTest, ReadErrorsOfCopyAndCompare) {
  REQUIRE_FUSE();
  for (unsigned long long good_bytes : {0ull, 20480ull}) {
    SCOPED_TRACE("reads fail after byte " + std::to_string(good_bytes));
    testsupport::TempDir where;
    FaultMount fs(where.path(),
                  FaultOptions("read-eio").with_name(TEST_FILE).with_bytes(good_bytes));
    ASSERT_TRUE(fs.ok()) << fs.error();
    const std::vector<char> data = random_bytes(50000, 3);
    write_bytes(TEST_FILE, data);
    write_bytes(fs.backing_path() + "/" + TEST_FILE, data);
    const std::string remote = fs.mount_path() + "/" + TEST_FILE;

    expect_reported(copy(remote, "readback"),
                    "ERROR: source file read error - %s (Input/output error)\n", remote);
    expect_reported(compare(remote.c_str(), TEST_FILE),
                    "ERROR: source file read error - %s (Input/output error)\n", remote);
    expect_reported(compare(TEST_FILE, remote.c_str()),
                    "ERROR: destination file read error - %s (Input/output error)\n", remote);
  }
}

// Writes that fail outright, and a medium that fills part-way through a copy,
// in a file system of our own and in a real tmpfs.
TEST_F(FaultTest, WriteErrorsOfCopy) {
  REQUIRE_FUSE();
  const std::vector<char> data = random_bytes(200000, 4);
  write_bytes(TEST_FILE, data);
  struct Case {
    const char* what;
    FaultOptions options;
    const char* reason;  // the system's text the message ends with
  } cases[] = {
      {"write-eio", FaultOptions("write-eio"), "Input/output error"},
      {"full after 30000 bytes", FaultOptions("full").with_bytes(30000), "No space left on device"},
      {"full after 40960 bytes, on a block boundary", FaultOptions("full").with_bytes(40960),
       "No space left on device"},
      {"full inside the last block, its write short", FaultOptions("full").with_bytes(190000),
       "No space left on device"},
      {"every write stored, the close fails", FaultOptions("close-eio"), "Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir where;
    FaultMount fs(where.path(), c.options);
    ASSERT_TRUE(fs.ok()) << fs.error();
    const std::string dest = fs.mount_path() + "/" + TEST_FILE;
    expect_reported(copy(TEST_FILE, dest),
                    "ERROR: destination file write error - %s (" + std::string(c.reason) + ")\n",
                    dest);
  }
}

TEST_F(FaultTest, FullTmpfsGivesTheWriteError) {
  REQUIRE_ROOT();
  TmpfsMount disk(dir_.path(), 64 * 1024);
  ASSERT_TRUE(disk.ok()) << disk.error();
  write_bytes(TEST_FILE, random_bytes(200000, 5));
  const std::string dest = disk.path() + "/" + TEST_FILE;
  for (std::uint16_t buffer : {20480, 1000}) {
    SCOPED_TRACE("buffer " + std::to_string(buffer));
    expect_reported(copy(TEST_FILE, dest, buffer),
                    "ERROR: destination file write error - %s (No space left on device)\n", dest);
  }
}

TEST_F(FaultTest, OpenErrorsOfCopyAndCompare) {
  write_bytes(TEST_FILE, random_bytes(1000, 6));
  const std::string missing = path("nosuchdir") + "/" + TEST_FILE;
  const char* m = missing.c_str();
  // The reason takes the place of the copy's blank before the line end.
  const struct {
    std::function<TransferResult()> run;
    const char* format;
  } cases[] = {
      {[&] { return copy(missing, "out"); }, "ERROR: source file open error - %s"},
      {[&] { return copy(TEST_FILE, missing); }, "ERROR: destination file open error - %s"},
      {[&] { return compare(m, TEST_FILE); }, "ERROR: source file open error - %s"},
      {[&] { return compare(TEST_FILE, m); }, "ERROR: destination file open error - %s"},
  };
  for (const auto& c : cases)
    expect_reported(c.run(), c.format + std::string(" (No such file or directory)\n"), missing);
  EXPECT_NE(access("out", F_OK), 0) << "destination made although the source failed";
}

TEST_F(FaultTest, ReadOnlyMountGivesTheDestinationOpenError) {
  REQUIRE_ROOT();
  write_bytes(TEST_FILE, random_bytes(1000, 7));
  TmpfsMount read_only(dir_.path(), 64 * 1024, /*read_only=*/true);
  ASSERT_TRUE(read_only.ok()) << read_only.error();
  const std::string dest = read_only.path() + "/" + TEST_FILE;
  expect_reported(copy(TEST_FILE, dest),
                  "ERROR: destination file open error - %s (Read-only file system)\n", dest);
}

// Every operation of a slow destination takes 5 ms, so every timed write and
// every timed read that reaches it adds at least 5 ms to its pass's time. The
// read pass writes its read-back file to the same slow destination between
// its timed reads; readahead would fetch the next blocks meanwhile and the
// timed reads would come from the page cache, each far quicker than 5 ms.
// (How close the rates are to wall time is a benchmark's question.)
TEST_F(FaultTest, EveryTimedBlockOfASlowDestinationIsTimedThere) {
  REQUIRE_FUSE();
  REQUIRE_ROOT();
  TmpfsMount local(dir_.path(), 8 << 20, false, "local");  // local files cost nothing
  ASSERT_TRUE(local.ok()) << local.error();
  FaultMount fs(dir_.path(), FaultOptions("slow").with_delay_ms(5));
  ASSERT_TRUE(fs.ok()) << fs.error();
  constexpr int BLOCKS = 40;
  constexpr double HUNDREDTHS_PER_BLOCK = 0.5;
  const std::vector<char> data = random_bytes(BLOCKS * 20480, 8);
  const std::string test_file = local.path() + "/" + TEST_FILE;
  write_bytes(test_file, data);
  const std::string remote = fs.mount_path() + "/" + TEST_FILE;

  TransferResult out = copy(test_file, remote);
  ASSERT_EQ(out.status, Outcome::ok);
  EXPECT_GE(out.write_time, BLOCKS * HUNDREDTHS_PER_BLOCK) << "writes of at least 5 ms each";

  const TransferResult back = vnt_copy(ctx, remote.c_str(), (remote + ".RBK").c_str(), 20480,
                                       SourceReads::each_from_source);
  ASSERT_EQ(back.status, Outcome::ok);
  EXPECT_EQ(read_file(fs.backing_path() + "/" + TEST_FILE + ".RBK"), data);
  EXPECT_GE(back.read_time, BLOCKS * HUNDREDTHS_PER_BLOCK) << "reads of at least 5 ms each";
  EXPECT_GE(back.write_time, BLOCKS * HUNDREDTHS_PER_BLOCK) << "writes of at least 5 ms each";
}

// The write rate of 4 MiB in 20 KiB blocks to a tmpfs: a clock of 10 ms ticks
// gives no rate or whole ticks, and the rate is the bytes over the write time
// (how close it is to the writes' own timing is a benchmark's question).
TEST_F(FaultTest, WriteRateOfATmpfsCopyComesFromItsWriteTime) {
  REQUIRE_ROOT();
  TmpfsMount disk(dir_.path(), 16 << 20);
  ASSERT_TRUE(disk.ok()) << disk.error();
  const std::vector<char> data = random_bytes(4 << 20, 10);
  write_bytes(TEST_FILE, data);
  const std::string dest = disk.path() + "/" + TEST_FILE;
  TransferResult r = copy(TEST_FILE, dest, 20480);
  ASSERT_EQ(r.status, Outcome::ok);
  ASSERT_EQ(r.bytes, data.size());
  EXPECT_GT(r.write_rate, 0.0) << "a blank rate";
  EXPECT_NE(r.write_time, std::floor(r.write_time)) << "a whole number of ticks";
  EXPECT_DOUBLE_EQ(r.write_rate, static_cast<double>(r.bytes) / (r.write_time * 10.0));
  EXPECT_EQ(read_file(dest), data);
}

// A destination that serves at most 4 KiB per read (legal for a FUSE file
// system with direct_io): equal files still pass both ways and through the
// copy, and a difference is still found wherever it lies, also at the edges
// of the short pieces and of the compare's chunks.
TEST_F(FaultTest, ShortReadsNeverSplitAVerdict) {
  REQUIRE_FUSE();
  FaultMount fs(dir_.path(), FaultOptions("short-read").with_name(TEST_FILE));
  ASSERT_TRUE(fs.ok()) << fs.error();
  const std::vector<char> data = random_bytes(3 * 20480 + 1000, 9);
  write_bytes(TEST_FILE, data);
  const std::string remote = fs.mount_path() + "/" + TEST_FILE;
  const std::string stored = fs.backing_path() + "/" + TEST_FILE;

  write_bytes(stored, data);
  EXPECT_EQ(compare(TEST_FILE, remote.c_str()).status, Outcome::ok);
  EXPECT_EQ(compare(remote.c_str(), TEST_FILE).status, Outcome::ok);
  for (std::uint16_t buffer : {20480, 5000}) {
    TransferResult back = copy(remote, "readback", buffer);
    ASSERT_EQ(back.status, Outcome::ok);
    EXPECT_EQ(back.bytes, data.size());
    EXPECT_EQ(read_file("readback"), data);
  }
  EXPECT_EQ(new_log_text(), "");

  for (std::size_t at : {std::size_t{0}, std::size_t{4095}, std::size_t{4096}, std::size_t{20479},
                         std::size_t{20480}, data.size() - 1}) {
    SCOPED_TRACE("one byte differs at " + std::to_string(at));
    std::vector<char> changed = data;
    changed[at] = static_cast<char>(~changed[at]);
    write_bytes(stored, changed);
    EXPECT_EQ(compare(TEST_FILE, remote.c_str()).status, Outcome::destination_fault);
    EXPECT_NE(new_log_text().find("source and dest files are different"), std::string::npos);
    // The bytes before it are equal and those from it on are not: the
    // first unequal byte of the copy that the read-back made is `at`.
    TransferResult back = copy(remote, "readback");
    ASSERT_EQ(back.status, Outcome::ok);
    const std::vector<char> got = read_file("readback");
    ASSERT_EQ(got.size(), data.size());
    const auto first = std::mismatch(got.begin(), got.end(), data.begin());
    EXPECT_EQ(static_cast<std::size_t>(first.first - got.begin()), at);
  }
  std::vector<char> shorter(data.begin(), data.end() - 1);
  write_bytes(stored, shorter);
  EXPECT_EQ(compare(TEST_FILE, remote.c_str()).status, Outcome::destination_fault);
}

}  // namespace

// A test file whose close fails (a delayed write error) may be short: the
// generators fail rather than start a test with it.
TEST_F(FaultTest, GeneratorsFailWhenTheTestFileDoesNotClose) {
  REQUIRE_FUSE();
  FaultMount fs(dir_.path(), FaultOptions("close-eio").with_name(TEST_FILE));
  ASSERT_TRUE(fs.ok()) << fs.error();
  // The test file is made in the working directory; the log stays outside.
  copy_text(ctx.settings.log_name, path(LOG_NAME).c_str());
  ASSERT_EQ(chdir(fs.mount_path().c_str()), 0);
  copy_text(ctx.settings.pattern, "abc");
  ctx.settings.file_size = 3000;
  const TestFileJob job{ctx.settings, ctx.machine_id, ctx.totals, ctx};
  ctx.totals.fixed_gen_count = 0;
  EXPECT_EQ(gen_pattern_file(job), Made::failed) << "pattern";
  ctx.totals.fixed_gen_count = 0;
  EXPECT_EQ(gen_random_file(job), Made::failed) << "random";
  EXPECT_EQ(chdir(dir_.path().c_str()), 0);
  EXPECT_EQ(new_log_text(), std::string("ERROR: testfile write error - ") + TEST_FILE);
}
