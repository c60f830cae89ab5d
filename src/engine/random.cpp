#include "engine/random.h"

namespace {

constexpr std::uint32_t MULTIPLIER = 214013;   // 0x343FD
constexpr std::uint32_t INCREMENT = 2531011;   // 0x269EC3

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

// Wider vectors where the processor has them; the same values either way.
// (clang 14 emits only the resolver of a cloned C++ function, so GCC only.)
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void random15_fill_bytes(std::uint8_t* out, std::size_t count) {
  std::uint32_t s = state;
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
  state = s;
}

std::uint32_t rand_range(std::uint32_t low, std::uint32_t high) {
  if (low > high) return 0;
  if (low == high) return low;
  const std::uint32_t d = high - low;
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
