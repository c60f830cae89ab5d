#include "engine/generators.h"

#include <cstring>

#include "core/settings.h"
#include "engine/copy.h"
#include "engine/random.h"
#include "platform/dos.h"
#include "report/log.h"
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
constexpr std::size_t PATTERN_MAX = sizeof test_settings.pattern;

std::size_t pattern_pos;
std::size_t range_pattern_pos;
std::uint64_t range_size;
std::uint64_t random_size;
std::uint64_t pattern_size;  // the size gen_pattern_file has made

bool open_test_file(HFILE* handle, USHORT open_flag) {
  USHORT action = 0;
  return DosOpen(machine_id, handle, &action, 0, 0, open_flag, TEST_FILE_MODE, 0) == NO_ERROR;
}

// A close that fails (a delayed write error) means the file's bytes may not
// all be there: the generator fails rather than test with a short file.
std::uint16_t close_test_file(HFILE handle) { return DosClose(handle) == NO_ERROR ? 0 : 1; }

// Moves to the end of the file for appending. A failed move would write the
// increment over the start of the file, so the file is closed and the
// generator fails.
bool seek_to_end(HFILE handle) {
  ULONG end = 0;
  if (DosChgFilePtr(handle, 0, FILE_END, &end) == NO_ERROR) return true;
  (void)DosClose(handle);  // the failed move is the error reported
  return false;
}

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

  void make() {
    const void* end = std::memchr(test_settings.pattern, '\0', PATTERN_MAX);
    length = end ? static_cast<std::size_t>(static_cast<const char*>(end) - test_settings.pattern)
                 : PATTERN_MAX - 1;
    if (length == 0) return;
    std::memcpy(bytes, test_settings.pattern, length);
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
bool write_batch(HFILE handle, const std::uint8_t* bytes, std::size_t length,
                 std::size_t* failed_block) {
  const std::size_t full_blocks = length / BLOCK;
  USHORT written = 0;
  if (full_blocks > 0) show_indicator(ind_creat_active, CREAT_COLUMN);
  const USHORT rc = DosWrite(handle, bytes, static_cast<USHORT>(length), &written);
  const bool ok = rc == NO_ERROR && written == length;
  std::size_t failed = written / BLOCK;
  if (failed >= (length + BLOCK - 1) / BLOCK) failed = (length + BLOCK - 1) / BLOCK - 1;
  const std::size_t framed =
      ok ? full_blocks : (failed + 1 < full_blocks ? failed + 1 : full_blocks);
  if (framed > 0) {
    show_indicator(ind_creat_idle, CREAT_COLUMN);
    for (std::size_t i = 1; i < framed; ++i) {
      show_indicator(ind_creat_active, CREAT_COLUMN);
      show_indicator(ind_creat_idle, CREAT_COLUMN);
    }
  }
  *failed_block = failed;
  return ok;
}

// Writes `count` pattern bytes from `pos` in blocks of 512, then closes the file.
std::uint16_t write_pattern(HFILE handle, std::uint64_t count, std::size_t& pos) {
  PatternRun& run = pattern_run;
  run.make();
  if (run.length == 0) {     // the parser never lets an empty pattern through
    (void)DosClose(handle);  // failing already; nothing was written
    return 1;
  }
  pos %= run.length;
  while (count > 0) {
    const std::size_t n = static_cast<std::size_t>(count < BATCH ? count : BATCH);
    std::size_t failed = 0;
    if (!write_batch(handle, run.bytes + pos, n, &failed)) {
      // The position moves past the failed block, as a failed block write leaves it.
      pos = (pos + (failed + 1) * BLOCK) % run.length;
      (void)DosClose(handle);  // the failed write is the error reported
      return 1;
    }
    pos = (pos + n) % run.length;
    count -= n;
  }
  return close_test_file(handle);
}

}  // namespace

bool grow_file_size(std::uint64_t& size) {
  if (size > MAX_FILE_SIZE || test_settings.increment > MAX_FILE_SIZE - size) {
    vnt_print("%s", INCREMENT_PASSES_LIMIT);
    return false;
  }
  size += test_settings.increment;
  return true;
}

std::uint16_t gen_user_file() {
  if (run_totals.user_copy_count++ != 0) return 0;
  std::uint64_t bytes;
  double write_time, read_time, write_rate, read_rate;
  return vnt_copy(test_settings.user_file, machine_id, &bytes, &write_rate, &write_time, &read_rate,
                  &read_time, USER_COPY_BLOCK);
}

std::uint16_t gen_pattern_file() {
  HFILE handle = 0;
  if (run_totals.fixed_gen_count++ == 0) {
    if (!open_test_file(&handle, MAKE_AFRESH)) return 1;
    pattern_pos = 0;
    pattern_size = test_settings.file_size;
    return write_pattern(handle, test_settings.file_size, pattern_pos);
  }
  if (test_settings.increment == 0) return 0;
  if (!grow_file_size(pattern_size)) return SIZE_LIMIT_REACHED;
  if (!open_test_file(&handle, OPEN_OR_CREATE)) return 1;
  if (!seek_to_end(handle)) return 1;
  return write_pattern(handle, test_settings.increment, pattern_pos);
}

std::uint16_t gen_pattern_range() {
  if (run_totals.range_gen_count == 0) {
    range_pattern_pos = 0;
    range_size = 0;
  }
  const std::uint64_t s = rand_range(test_settings.size_range.low, test_settings.size_range.high);
  if (s == range_size) return 0;
  HFILE handle = 0;
  if (s < range_size) {
    range_size = s;
    if (!open_test_file(&handle, OPEN_OR_CREATE)) return 1;
    if (DosNewSize(handle, s) != NO_ERROR) {
      (void)DosClose(handle);  // the failed cut is the error reported
      return 1;
    }
    return close_test_file(handle);
  }
  const std::uint64_t growth = s - range_size;
  range_size = s;
  const bool afresh = run_totals.range_gen_count == 0;
  if (!open_test_file(&handle, afresh ? MAKE_AFRESH : OPEN_OR_CREATE)) return 1;
  run_totals.range_gen_count++;
  if (!afresh && !seek_to_end(handle)) return 1;
  return write_pattern(handle, growth, range_pattern_pos);
}

std::uint16_t gen_random_file() {
  if (run_totals.fixed_gen_count++ == 0)
    random_size = test_settings.file_size;
  else if (!grow_file_size(random_size))
    return SIZE_LIMIT_REACHED;
  return write_random_file(random_size);
}

std::uint16_t gen_random_range() {
  return write_random_file(rand_range(test_settings.size_range.low, test_settings.size_range.high));
}

std::uint16_t write_random_file(std::uint64_t size) {
  HFILE handle = 0;
  if (!open_test_file(&handle, MAKE_AFRESH)) {
    vnt_print("ERROR: test file creation error - %s\n", machine_id);
    return 1;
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
    if (!write_batch(handle, random_batch, n, &failed)) {
      // The state a failure in that block's own write would have left.
      set_random15_state(state_before);
      random15_fill_bytes(random_batch, (failed + 1) * BLOCK);
      vnt_print("ERROR: testfile write error - %s", machine_id);
      (void)DosClose(handle);  // the failed write is the error reported
      return 1;
    }
    remaining -= n;
  }
  random15_fill_bytes(random_batch, BLOCK);
  if (close_test_file(handle) != 0) {
    vnt_print("ERROR: testfile write error - %s", machine_id);
    return 1;
  }
  return 0;
}
