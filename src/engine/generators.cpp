#include "engine/generators.h"

#include <cstring>

#include "core/settings.h"
#include "engine/copy.h"
#include "engine/random.h"
#include "platform/dos.h"
#include "platform/file.h"
#include "report/log.h"
#include "report/run_context.h"
#include "report/status.h"

namespace {

// Written by this process only; other openers may not even read it meanwhile.
constexpr USHORT TEST_FILE_MODE =
    OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYREAD | OPEN_FLAGS_NOINHERIT;
static_assert(TEST_FILE_MODE == 0x00B1);
constexpr USHORT MAKE_AFRESH = OPEN_ACTION_REPLACE_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW;
static_assert(MAKE_AFRESH == 0x0012);
constexpr USHORT OPEN_OR_CREATE = OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW;
static_assert(OPEN_OR_CREATE == 0x0011);
constexpr std::uint32_t BLOCK = BLOCK_SIZE;
constexpr std::size_t PATTERN_MAX = sizeof TestSettings::pattern;

std::size_t pattern_pos;
std::size_t range_pattern_pos;
std::uint64_t range_size;
std::uint64_t random_size;
std::uint64_t pattern_size;  // the size gen_pattern_file has made

bool open_test_file(const char* name, platform::File& file, USHORT open_flag) {
  HFILE handle = 0;
  USHORT action = 0;
  if (DosOpen(name, &handle, &action, 0, 0, open_flag, TEST_FILE_MODE, 0) != NO_ERROR) return false;
  file = platform::File(handle);
  return true;
}

// A close that fails (a delayed write error) means the file's bytes may not
// all be there: the generator fails rather than test with a short file.
bool close_test_file(platform::File& file) { return file.close() == NO_ERROR; }

// Moves to the end of the file for appending. A failed move would write the
// increment over the start of the file, so the generator fails.
bool seek_to_end(const platform::File& file) {
  ULONG end = 0;
  return DosChgFilePtr(file.handle(), 0, FILE_END, &end) == NO_ERROR;
}

Made made_if(bool ok) { return ok ? Made::ready : Made::failed; }

// The test file is made of 512-byte blocks, but handed to the kernel in
// batches of 64 of them: the file is not what is measured, and one system
// call per block made its making the slowest part of a run on fast media.
constexpr std::size_t BATCH_BLOCKS = 64;
constexpr std::size_t BATCH = BATCH_BLOCKS * BLOCK;  // 32 KiB
// The user's file is copied to the local test file in blocks of this size.
constexpr std::uint32_t USER_COPY_BLOCK = 1 << 20;
static_assert(BATCH <= 0xFFFF, "one DosWrite per batch");

// The pattern repeated from its first character, long enough that a batch
// starting anywhere inside the first repetition can be written from it.
struct PatternRun {
  std::uint8_t bytes[BATCH + PATTERN_MAX];
  std::size_t length = 0;

  void make(const char (&pattern)[PATTERN_MAX]) {
    const void* end = std::memchr(pattern, '\0', PATTERN_MAX);
    length =
        end ? static_cast<std::size_t>(static_cast<const char*>(end) - pattern) : PATTERN_MAX - 1;
    if (length == 0) return;
    std::memcpy(bytes, pattern, length);
    std::size_t filled = length;
    const std::size_t need = BATCH + length;
    while (filled < need) {
      std::size_t n = filled < need - filled ? filled : need - filled;
      std::memcpy(bytes + filled, bytes, n);
      filled += n;
    }
  }
};
PatternRun pattern_run;  // static: no allocation, and off the stack
std::uint8_t random_batch[BATCH];

// Writes `length` bytes (whole blocks, the last one possibly partial) in one
// DosWrite. The Creat indicator goes active and idle once per full block, in
// the order one write per block would give, the first active cell showing
// during the write. On failure the cells stop with the block it failed in,
// idle after a full one and untouched for a partial one, as a failure of
// that block's own write leaves them. Returns false on failure, with the
// index of that block in *failed_block.
bool write_batch(const RunContext& run, const platform::File& file, const std::uint8_t* bytes,
                 std::size_t length, std::size_t* failed_block) {
  const std::size_t full_blocks = length / BLOCK;
  USHORT written = 0;
  if (full_blocks > 0) show_indicator(run, run.panel.ind_creat_active, CREAT_COLUMN);
  const USHORT rc = DosWrite(file.handle(), bytes, static_cast<USHORT>(length), &written);
  const bool ok = rc == NO_ERROR && written == length;
  std::size_t failed = written / BLOCK;
  if (failed >= (length + BLOCK - 1) / BLOCK) failed = (length + BLOCK - 1) / BLOCK - 1;
  const std::size_t framed =
      ok ? full_blocks : (failed + 1 < full_blocks ? failed + 1 : full_blocks);
  if (framed > 0) {
    show_indicator(run, run.panel.ind_creat_idle, CREAT_COLUMN);
    for (std::size_t i = 1; i < framed; ++i) {
      show_indicator(run, run.panel.ind_creat_active, CREAT_COLUMN);
      show_indicator(run, run.panel.ind_creat_idle, CREAT_COLUMN);
    }
  }
  *failed_block = failed;
  return ok;
}

// Writes `count` bytes of the run's pattern from `pos` in blocks of 512, then
// closes the file.
bool write_pattern(const RunContext& context, platform::File& file, const TestSettings& settings,
                   std::uint64_t count, std::size_t& pos) {
  PatternRun& run = pattern_run;
  run.make(settings.pattern);
  if (run.length == 0) return false;  // the parser never lets an empty pattern through
  pos %= run.length;
  while (count > 0) {
    const std::size_t n = static_cast<std::size_t>(count < BATCH ? count : BATCH);
    std::size_t failed = 0;
    if (!write_batch(context, file, run.bytes + pos, n, &failed)) {
      // The position moves past the failed block, as a failed block write leaves it.
      pos = (pos + (failed + 1) * BLOCK) % run.length;
      return false;
    }
    pos = (pos + n) % run.length;
    count -= n;
  }
  return close_test_file(file);
}

}  // namespace

bool grow_file_size(std::uint64_t& size, std::uint64_t increment) {
  if (size > MAX_FILE_SIZE || increment > MAX_FILE_SIZE - size) {
    vnt_print("%s", INCREMENT_PASSES_LIMIT);
    return false;
  }
  size += increment;
  return true;
}

Made gen_user_file(const TestFileJob& job) {
  if (job.totals.user_copy_count++ != 0) return Made::ready;
  return made_if(vnt_copy(job.run, job.settings.user_file, job.name, USER_COPY_BLOCK).status ==
                 Outcome::ok);
}

Made gen_pattern_file(const TestFileJob& job) {
  const TestSettings& s = job.settings;
  platform::File file;
  if (job.totals.fixed_gen_count++ == 0) {
    if (!open_test_file(job.name, file, MAKE_AFRESH)) return Made::failed;
    pattern_pos = 0;
    pattern_size = s.file_size;
    return made_if(write_pattern(job.run, file, s, s.file_size, pattern_pos));
  }
  if (s.increment == 0) return Made::ready;
  if (!grow_file_size(pattern_size, s.increment)) return Made::size_limit;
  if (!open_test_file(job.name, file, OPEN_OR_CREATE)) return Made::failed;
  if (!seek_to_end(file)) return Made::failed;
  return made_if(write_pattern(job.run, file, s, s.increment, pattern_pos));
}

Made gen_pattern_range(const TestFileJob& job) {
  RunTotals& totals = job.totals;
  if (totals.range_gen_count == 0) {
    range_pattern_pos = 0;
    range_size = 0;
  }
  const std::uint64_t s = rand_range(job.settings.size_range.low, job.settings.size_range.high);
  if (s == range_size) return Made::ready;
  platform::File file;
  if (s < range_size) {
    range_size = s;
    if (!open_test_file(job.name, file, OPEN_OR_CREATE)) return Made::failed;
    if (DosNewSize(file.handle(), s) != NO_ERROR) return Made::failed;
    return made_if(close_test_file(file));
  }
  const std::uint64_t growth = s - range_size;
  range_size = s;
  const bool afresh = totals.range_gen_count == 0;
  if (!open_test_file(job.name, file, afresh ? MAKE_AFRESH : OPEN_OR_CREATE)) return Made::failed;
  totals.range_gen_count++;
  if (!afresh && !seek_to_end(file)) return Made::failed;
  return made_if(write_pattern(job.run, file, job.settings, growth, range_pattern_pos));
}

Made gen_random_file(const TestFileJob& job) {
  if (job.totals.fixed_gen_count++ == 0)
    random_size = job.settings.file_size;
  else if (!grow_file_size(random_size, job.settings.increment))
    return Made::size_limit;
  return made_if(write_random_file(job.run, job.name, random_size));
}

Made gen_random_range(const TestFileJob& job) {
  const Range& range = job.settings.size_range;
  return made_if(write_random_file(job.run, job.name, rand_range(range.low, range.high)));
}

bool write_random_file(RunContext& run, const char* name, std::uint64_t size) {
  platform::File file;
  if (!open_test_file(name, file, MAKE_AFRESH)) {
    vnt_print("ERROR: test file creation error - %s\n", name);
    return false;
  }
  // Every block takes 512 values, the last, partial one too, and one more
  // buffer of 512 is drawn after the last write: the values each byte gets
  // and the state left behind are those of one write per block.
  for (std::uint64_t remaining = size; remaining > 0;) {
    const std::size_t n = static_cast<std::size_t>(remaining < BATCH ? remaining : BATCH);
    const std::size_t slots = (n + BLOCK - 1) / BLOCK;
    const std::uint32_t state_before = random15_state();
    random15_fill_bytes(random_batch, slots * BLOCK);
    std::size_t failed = 0;
    if (!write_batch(run, file, random_batch, n, &failed)) {
      // The state a failure in that block's own write would have left.
      set_random15_state(state_before);
      random15_fill_bytes(random_batch, (failed + 1) * BLOCK);
      vnt_print("ERROR: testfile write error - %s", name);
      return false;
    }
    remaining -= n;
  }
  random15_fill_bytes(random_batch, BLOCK);
  if (!close_test_file(file)) {
    vnt_print("ERROR: testfile write error - %s", name);
    return false;
  }
  return true;
}
