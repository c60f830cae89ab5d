// Fixed-size text buffers: copies and appends that never write past the
// buffer and always leave it NUL-terminated.
#pragma once
#include <cstddef>
#include <cstring>

// Copies at most `limit` characters of `source` (and never more than fit).
template <std::size_t N>
void copy_text(char (&target)[N], const char* source, std::size_t limit = N - 1) {
  if (limit > N - 1) limit = N - 1;
  std::size_t n = std::strlen(source);
  if (n > limit) n = limit;
  std::memcpy(target, source, n);
  target[n] = '\0';
}

// Appends as much of `source` as fits; returns false when something was cut.
template <std::size_t N>
[[nodiscard]] bool append_text(char (&target)[N], const char* source) {
  std::size_t used = std::strlen(target);
  std::size_t n = std::strlen(source);
  bool whole = used + n <= N - 1;
  if (!whole) n = N - 1 - used;
  std::memcpy(target + used, source, n);
  target[used + n] = '\0';
  return whole;
}

template <std::size_t N>
void clear_text(char (&target)[N]) {
  std::memset(target, 0, N);
}
