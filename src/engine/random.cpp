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

constexpr Jump jump(unsigned k) {
  Jump j{1, 0};
  for (unsigned i = 0; i < k; ++i) {
    j.a = j.a * MULTIPLIER;
    j.c = j.c * MULTIPLIER + INCREMENT;
  }
  return j;
}

constexpr unsigned LANES = 16;

constexpr Jump lane_jump[LANES] = {
    jump(1),  jump(2),  jump(3),  jump(4),  jump(5),  jump(6),
    jump(7),  jump(8),  jump(9),  jump(10), jump(11), jump(12),
    jump(13), jump(14), jump(15), jump(16)};
constexpr Jump stride = jump(LANES);

}  // namespace

std::uint16_t random15() {
  state = state * MULTIPLIER + INCREMENT;
  return static_cast<std::uint16_t>((state >> 16) & 0x7FFF);
}

void seed_random15(std::uint16_t seed) { state = seed; }

std::uint32_t random15_state() { return state; }

void set_random15_state(std::uint32_t value) { state = value; }

void random15_fill_bytes(std::uint8_t* out, std::size_t count) {
  std::size_t done = 0;
  if (count >= LANES) {
    // Independent lanes, LANES values apart, so the loops vectorise.
    std::uint32_t lane[LANES];
    for (unsigned j = 0; j < LANES; ++j) lane[j] = lane_jump[j].a * state + lane_jump[j].c;
    for (;;) {
      for (unsigned j = 0; j < LANES; ++j) out[done + j] = static_cast<std::uint8_t>(lane[j] >> 16);
      done += LANES;
      if (done + LANES > count) break;
      for (unsigned j = 0; j < LANES; ++j) lane[j] = stride.a * lane[j] + stride.c;
    }
    state = lane[LANES - 1];
  }
  for (; done < count; ++done) out[done] = static_cast<std::uint8_t>(random15());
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
