#include "platform/entropy.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

bool system_random32(std::uint32_t* bits) {
  unsigned char bytes[sizeof *bits];
  std::size_t got = 0;
  while (got < sizeof bytes) {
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
