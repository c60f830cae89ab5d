#include "engine/random.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr std::uint32_t MULTIPLIER = 214013;  // 0x343FD
constexpr std::uint32_t INCREMENT = 2531011;  // 0x269EC3

std::uint32_t state = 1;

// S(n + k) = a * S(n) + c (mod 2^32): k steps of the generator in one.
struct Jump {
  std::uint32_t a;
  std::uint32_t c;
};

// Jumps of 1 to SPAN steps: every value of a span comes straight from the
// span's starting state, with no chain between them, so the loop vectorises;
// a small table stays in the cache between the writes it feeds.
constexpr unsigned SPAN = 64;

struct JumpTable {
  std::uint32_t a[SPAN];
  std::uint32_t c[SPAN];
};

constexpr JumpTable make_jumps() {
  JumpTable t{};
  Jump j{1, 0};
  for (unsigned k = 0; k < SPAN; ++k) {
    j.a = j.a * MULTIPLIER;
    j.c = j.c * MULTIPLIER + INCREMENT;
    t.a[k] = j.a;
    t.c[k] = j.c;
  }
  return t;
}

constexpr JumpTable jumps = make_jumps();

}  // namespace

std::uint16_t random15() {
  state = state * MULTIPLIER + INCREMENT;
  return static_cast<std::uint16_t>((state >> 16) & 0x7FFF);
}

void seed_random15(std::uint16_t seed) { state = seed; }

std::uint32_t random15_state() { return state; }

void set_random15_state(std::uint32_t value) { state = value; }

namespace {

void fill_portable(std::uint8_t* out, std::size_t count, std::uint32_t& s) {
  while (count > 0) {
    const unsigned n = count < SPAN ? static_cast<unsigned>(count) : SPAN;
    if (n == SPAN) {  // a constant trip count lets the loop vectorise at -O2
      for (unsigned k = 0; k < SPAN; ++k)
        out[k] = static_cast<std::uint8_t>((jumps.a[k] * s + jumps.c[k]) >> 16);
    } else {
      for (unsigned k = 0; k < n; ++k)
        out[k] = static_cast<std::uint8_t>((jumps.a[k] * s + jumps.c[k]) >> 16);
    }
    s = jumps.a[n - 1] * s + jumps.c[n - 1];
    out += n;
    count -= n;
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define VANTOR_FILL_AVX2 1

// The jumps of a span in the order the AVX2 loop consumes them: of the four
// vectors that make 32 bytes, vector j holds values 4j..4j+3 in its low lane
// and 16+4j..16+4j+3 in its high lane, so that one in-lane byte shuffle per
// vector and three ORs put all 32 bytes in their places.
struct LaneJumps {
  alignas(32) std::uint32_t a[SPAN];
  alignas(32) std::uint32_t c[SPAN];
};

constexpr LaneJumps make_lane_jumps() {
  LaneJumps t{};
  for (unsigned v = 0; v < SPAN / 8; ++v) {
    for (unsigned lane = 0; lane < 8; ++lane) {
      const unsigned group = v / 4, j = v % 4;
      const unsigned k = group * 32 + (lane < 4 ? 4 * j + lane : 16 + 4 * j + lane - 4);
      t.a[v * 8 + lane] = jumps.a[k];
      t.c[v * 8 + lane] = jumps.c[k];
    }
  }
  return t;
}

constexpr LaneJumps lane_jumps = make_lane_jumps();

// Whole spans only; the compiler's own vectorisation of the portable loop
// spends half its instructions narrowing 32-bit values to bytes.
__attribute__((target("avx2"))) void fill_spans_avx2(std::uint8_t* out, std::size_t spans,
                                                     std::uint32_t& s) {
  // Byte 2 of each 32-bit value (bits 16 to 23) to byte slot 4j..4j+3 of each lane.
  const __m256i pick[4] = {
      _mm256_setr_epi8(2, 6, 10, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 6, 10, 14,
                       -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1),
      _mm256_setr_epi8(-1, -1, -1, -1, 2, 6, 10, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                       2, 6, 10, 14, -1, -1, -1, -1, -1, -1, -1, -1),
      _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 2, 6, 10, 14, -1, -1, -1, -1, -1, -1, -1, -1,
                       -1, -1, -1, -1, 2, 6, 10, 14, -1, -1, -1, -1),
      _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 6, 10, 14, -1, -1, -1, -1,
                       -1, -1, -1, -1, -1, -1, -1, -1, 2, 6, 10, 14),
  };
  const auto* a = reinterpret_cast<const __m256i*>(lane_jumps.a);
  const auto* c = reinterpret_cast<const __m256i*>(lane_jumps.c);
  for (; spans > 0; --spans) {
    const __m256i start = _mm256_set1_epi32(static_cast<int>(s));
    for (unsigned group = 0; group < SPAN / 32; ++group) {
      __m256i bytes = _mm256_setzero_si256();
      for (unsigned j = 0; j < 4; ++j) {
        const unsigned v = group * 4 + j;
        const __m256i value = _mm256_add_epi32(_mm256_mullo_epi32(start, _mm256_load_si256(a + v)),
                                               _mm256_load_si256(c + v));
        bytes = _mm256_or_si256(bytes, _mm256_shuffle_epi8(value, pick[j]));
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + group * 32), bytes);
    }
    s = jumps.a[SPAN - 1] * s + jumps.c[SPAN - 1];
    out += SPAN;
  }
}

const bool has_avx2 = __builtin_cpu_supports("avx2");
#endif

}  // namespace

void random15_fill_bytes(std::uint8_t* out, std::size_t count) {
  std::uint32_t s = state;
#ifdef VANTOR_FILL_AVX2
  if (has_avx2) {
    const std::size_t spans = count / SPAN;
    fill_spans_avx2(out, spans, s);
    out += spans * SPAN;
    count -= spans * SPAN;
  }
#endif
  fill_portable(out, count, s);
  state = s;
}

void random15_fill_bytes_portable(std::uint8_t* out, std::size_t count) {
  fill_portable(out, count, state);
}

namespace {

// The span that the draw by quotient and remainder covers whole: the first
// draw is taken modulo q + 1 and gives at most 32767, so q may be 32767.
constexpr std::uint64_t WHOLE_SPAN = std::uint64_t{32767} * 32768 - 1;

// Uniform in [0, d] for a d above WHOLE_SPAN: the bits of d's width from
// 15-bit draws, most significant first, drawn again while above d.
std::uint64_t wide_draw(std::uint64_t d) {
  const int bits = 64 - __builtin_clzll(d);
  const std::uint64_t mask = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
  for (;;) {
    std::uint64_t x = 0;
    for (int have = 0; have < bits; have += 15) x = (x << 15) | random15();
    x &= mask;
    if (x <= d) return x;
  }
}

}  // namespace

std::uint64_t rand_range(std::uint64_t low, std::uint64_t high) {
  if (low > high) return 0;
  if (low == high) return low;
  if (high - low > WHOLE_SPAN) return low + wide_draw(high - low);
  const std::uint32_t d = static_cast<std::uint32_t>(high - low);
  if (d <= 32767) {
    std::uint32_t r;
    do {
      r = random15();
    } while (r > d);
    return low + r;
  }
  const std::uint32_t q = d / 32767;
  const std::uint32_t m = d % 32767;
  if (m == 0) {
    const std::uint32_t u = random15() % q;
    const std::uint32_t v = random15();
    return low + 32767 * u + v;
  }
  const std::uint32_t n = q + 1;
  for (;;) {
    const std::uint32_t u = random15() % n;
    const std::uint32_t v = random15();
    const std::uint32_t x = 32767 * u + v;
    if (x <= 32767 * q) return low + x;
    const std::uint32_t w = random15();
    if (w < m && x <= d) return low + x;
  }
}
