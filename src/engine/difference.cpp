#include "engine/difference.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

// The library picks the widest vector unit of this processor at run time.
#if defined(__x86_64__)
#include <xxh_x86dispatch.h>
#define BLOCK_HASH XXH3_64bits_dispatch
#else
#include <xxhash.h>
#define BLOCK_HASH XXH3_64bits
#endif

static_assert(std::endian::native == std::endian::little, "byte order of the word scan");

namespace {

constexpr unsigned FLIPPED_BITS = 8;
// Hashes of the test file's blocks: 2^17 slots (a 512 MiB file at one block
// a slot), filled to three quarters at most; later blocks are not looked up.
constexpr std::size_t TABLE_SLOTS = std::size_t{1} << 17;
constexpr std::size_t TABLE_MOST = TABLE_SLOTS / 4 * 3;
// Differing blocks waiting for the whole file's hashes before they are sorted
// into misplaced or other; past this many each is looked up at once.
constexpr std::size_t PENDING_MOST = std::size_t{1} << 16;

struct Pending {
  std::uint64_t hash;
  std::uint64_t index;
};

// Static: bounded, and touched only once a compare has found a difference.
std::uint64_t table[TABLE_SLOTS];
Pending pending[PENDING_MOST];

std::uint64_t block_hash(const std::uint8_t* bytes, std::size_t count) {
  return BLOCK_HASH(bytes, count) | 1;  // 0 marks a free slot
}

bool all_zero(const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

struct Compared {
  std::uint64_t bytes = 0;
  std::uint64_t bits = 0;  // exact only up to FLIPPED_BITS + 1: more is never needed
  std::size_t first = 0;
  std::size_t last = 0;
};

#if defined(__x86_64__)
// The wide form of the byte scan below, for processors that have it.
__attribute__((target("avx2"))) std::size_t scan_avx2(const std::uint8_t* a, const std::uint8_t* b,
                                                      std::size_t count, Compared* c, bool* seen) {
  const __m256i ones = _mm256_set1_epi8(1);
  __m256i equal = _mm256_setzero_si256();
  std::size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
    const __m256i same = _mm256_cmpeq_epi8(x, y);
    equal = _mm256_add_epi64(equal,
                             _mm256_sad_epu8(_mm256_and_si256(same, ones), _mm256_setzero_si256()));
    const std::uint32_t differ = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(same));
    if (differ == 0) continue;
    if (!*seen) c->first = i + static_cast<std::size_t>(std::countr_zero(differ)), *seen = true;
    c->last = i + 31 - static_cast<std::size_t>(std::countl_zero(differ));
  }
  alignas(32) std::uint64_t sums[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(sums), equal);
  c->bytes = i - (sums[0] + sums[1] + sums[2] + sums[3]);
  return i;
}
const bool HAS_AVX2 = __builtin_cpu_supports("avx2");
#endif

// The differing bytes of two runs of equal length, with the first and the
// last; the bits only where few bytes differ (each differing byte has one).
Compared compare_run(const std::uint8_t* a, const std::uint8_t* b, std::size_t count) {
  Compared c;
  bool seen = false;
  std::size_t i = 0;
#if defined(__x86_64__)
  if (HAS_AVX2) i = scan_avx2(a, b, count, &c, &seen);
#endif
#if defined(__SSE2__)
  // Equal bytes summed in the vector unit: no bit count per step.
  const __m128i ones = _mm_set1_epi8(1);
  __m128i equal = _mm_setzero_si128();
  std::size_t vector_bytes = 0;
  const std::uint64_t wide_bytes = c.bytes;
  for (; i + 16 <= count; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const __m128i same = _mm_cmpeq_epi8(x, y);
    equal = _mm_add_epi64(equal, _mm_sad_epu8(_mm_and_si128(same, ones), _mm_setzero_si128()));
    const unsigned differ = ~static_cast<unsigned>(_mm_movemask_epi8(same)) & 0xFFFFu;
    vector_bytes += 16;
    if (differ == 0) continue;
    if (!seen) c.first = i + static_cast<std::size_t>(std::countr_zero(differ)), seen = true;
    c.last = i + 31 - static_cast<std::size_t>(std::countl_zero(differ));
  }
  alignas(16) std::uint64_t sums[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(sums), equal);
  c.bytes = wide_bytes + vector_bytes - (sums[0] + sums[1]);
#endif
  for (; i < count; ++i) {
    if (a[i] == b[i]) continue;
    ++c.bytes;
    if (!seen) c.first = i, seen = true;
    c.last = i;
  }
  if (c.bytes > FLIPPED_BITS) {
    c.bits = FLIPPED_BITS + 1;
    return c;
  }
  for (std::size_t k = c.first; k <= c.last && c.bytes != 0; ++k)
    c.bits += static_cast<unsigned>(std::popcount(static_cast<unsigned>(a[k] ^ b[k])));
  return c;
}

}  // namespace

std::uint64_t DifferenceSummary::total_blocks() const {
  const std::uint64_t longer = source_length > dest_length ? source_length : dest_length;
  return (longer + DIFF_BLOCK - 1) / DIFF_BLOCK;
}

void DifferenceScan::begin(std::uint64_t map_length) {
  summary_ = DifferenceSummary{};
  map_length_ = map_length;
  offset_ = 0;
  first_block_ = 0;
  std::memset(cells_, 0, sizeof cells_);
  table_used_ = 0;
  pending_used_ = 0;
}

void DifferenceScan::feed(const std::uint8_t* source, std::size_t source_count,
                          const std::uint8_t* dest, std::size_t dest_count) {
  summary_.source_length += source_count;
  summary_.dest_length += dest_count;
  // Equal runs cost one memcmp until the first difference.
  if (!summary_.differs && source_count == dest_count &&
      std::memcmp(source, dest, source_count) == 0) {
    offset_ += source_count;
    return;
  }
  const std::size_t longer = source_count > dest_count ? source_count : dest_count;
  for (std::size_t at = 0; at < longer; at += DIFF_BLOCK) {
    const std::size_t ns = at < source_count ? std::min(DIFF_BLOCK, source_count - at) : 0;
    const std::size_t nd = at < dest_count ? std::min(DIFF_BLOCK, dest_count - at) : 0;
    scan_block(source + at, ns, dest + at, nd);
    offset_ += ns > nd ? ns : nd;
  }
}

void DifferenceScan::scan_block(const std::uint8_t* source, std::size_t ns,
                                const std::uint8_t* dest, std::size_t nd) {
  if (ns == nd && std::memcmp(source, dest, ns) == 0) {
    if (summary_.differs && ns != 0) remember_source(block_hash(source, ns));
    return;
  }
  const std::uint64_t index = offset_ / DIFF_BLOCK;
  if (!summary_.differs) {
    summary_.differs = true;
    first_block_ = index;
    // The lookup tables are cleared only for a compare that needs them.
    std::memset(table, 0, sizeof table);
  }
  if (ns != 0) remember_source(block_hash(source, ns));

  const std::size_t common = ns < nd ? ns : nd;
  const Compared c = compare_run(source, dest, common);
  const std::size_t extra = (ns > nd ? ns : nd) - common;
  const bool common_differs = c.bytes != 0;
  const std::size_t first = common_differs ? c.first : common;
  const std::size_t last = extra != 0 ? common + extra - 1 : c.last;
  if (summary_.blocks == 0) summary_.first = offset_ + first;
  summary_.last = offset_ + last;
  summary_.bytes += c.bytes + extra;
  ++summary_.blocks;

  if (nd != 0 && all_zero(dest, nd)) return count_block(index, BlockKind::zeroes);
  if (ns == nd) {
    if (c.bits <= FLIPPED_BITS) return count_block(index, BlockKind::flipped);
    const std::uint64_t hash = block_hash(dest, nd);
    if (pending_used_ < PENDING_MOST) {
      pending[pending_used_++] = {hash, index};
      return;
    }
    return count_block(index, source_has(hash) ? BlockKind::misplaced : BlockKind::other);
  }
  // A longer destination padded with zeroes past the test file's end.
  if (nd > ns && !common_differs && all_zero(dest + ns, nd - ns))
    return count_block(index, BlockKind::zeroes);
  count_block(index, BlockKind::other);
}

void DifferenceScan::remember_source(std::uint64_t hash) {
  if (table_used_ >= TABLE_MOST) return;
  std::size_t slot = hash & (TABLE_SLOTS - 1);
  while (table[slot] != 0) {
    if (table[slot] == hash) return;
    slot = (slot + 1) & (TABLE_SLOTS - 1);
  }
  table[slot] = hash;
  ++table_used_;
}

bool DifferenceScan::source_has(std::uint64_t hash) const {
  std::size_t slot = hash & (TABLE_SLOTS - 1);
  while (table[slot] != 0) {
    if (table[slot] == hash) return true;
    slot = (slot + 1) & (TABLE_SLOTS - 1);
  }
  return false;
}

void DifferenceScan::add_prefix_block(const std::uint8_t* source, std::size_t count) {
  if (count != 0) remember_source(block_hash(source, count));
}

bool DifferenceScan::needs_prefix() const {
  return pending_used_ != 0 && first_block_ != 0 && table_used_ < TABLE_MOST;
}

int DifferenceScan::cell_of(std::uint64_t offset) const {
  if (map_length_ == 0 || offset >= map_length_) return MAP_CELLS - 1;
  return static_cast<int>(static_cast<unsigned __int128>(offset) * MAP_CELLS / map_length_);
}

void DifferenceScan::count_block(std::uint64_t index, BlockKind kind) {
  const int k = static_cast<int>(kind);
  ++summary_.kinds[k];
  // A block of a short file may cover several cells: it marks each of them.
  const std::uint64_t start = index * DIFF_BLOCK;
  const int from = cell_of(start);
  const int to = cell_of(start + DIFF_BLOCK - 1);
  for (int cell = from; cell <= to; ++cell) ++cells_[cell][k];
}

DifferenceSummary DifferenceScan::finish() {
  for (std::size_t i = 0; i < pending_used_; ++i) {
    count_block(pending[i].index,
                source_has(pending[i].hash) ? BlockKind::misplaced : BlockKind::other);
  }
  pending_used_ = 0;
  for (int cell = 0; cell < MAP_CELLS; ++cell) {
    char letter = '.';
    std::uint64_t most = 0;
    for (int k = 0; k < BLOCK_KINDS; ++k) {
      if (cells_[cell][k] > most) most = cells_[cell][k], letter = KIND_LETTER[k];
    }
    summary_.map[cell] = letter;
  }
  summary_.map[MAP_CELLS] = '\0';
  return summary_;
}
