/*
 * Draws 32 bits from getrandom, unless a test program has fixed the value. The result is written
 * only once all four bytes have arrived, so a failure leaves the caller's variable untouched.
 */
#include "platform/entropy.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace {
std::optional<std::uint32_t> fixed_bits;  // set only by a test program
}  // namespace

void fix_system_random32_for_tests(std::uint32_t bits) { fixed_bits = bits; }

bool system_random32(std::uint32_t* bits) {
  if (fixed_bits) {
    *bits = *fixed_bits;
    return true;
  }
  unsigned char bytes[sizeof *bits];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    // A short return is continued from `got`, and an interrupted call is repeated.
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      return false;
    }
  }
  std::memcpy(bits, bytes, sizeof bytes);
  return true;
}
