#include "platform/system_reason.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// 0: no reason; >0: an errno; the negative values are our own causes.
constexpr int SHARING_CONFLICT = -1;
constexpr int NOT_REGULAR = -2;
// One per thread, as errno is: the reason belongs to the thread's last call.
thread_local int last_error = 0;

}  // namespace

void note_system_error(int error) { last_error = error; }
void note_sharing_conflict() { last_error = SHARING_CONFLICT; }
void note_not_regular() { last_error = NOT_REGULAR; }
void forget_system_error() { last_error = 0; }

const char* system_reason() {
  switch (last_error) {
    case 0: return "";
    case SHARING_CONFLICT: return "in use by another opener";
    case NOT_REGULAR: return "not a regular file";
    default: return std::strerror(last_error);
  }
}

bool system_reason_is_exists() { return last_error == EEXIST; }

bool system_reason_is_sharing() { return last_error == SHARING_CONFLICT; }

void add_system_reason(char* line, std::size_t size, const char* reason) {
  if (reason == nullptr || reason[0] == '\0' || size == 0) return;
  std::size_t n = std::strlen(line);
  const bool feed = n > 0 && line[n - 1] == '\n';
  if (feed) --n;
  while (n > 0 && line[n - 1] == ' ') --n;
  const std::size_t room = size - n;
  const int wrote = std::snprintf(line + n, room, " (%s)%s", reason, feed ? "\n" : "");
  // Too long for the buffer: the reason is cut, the line feed kept.
  if (wrote < 0 || static_cast<std::size_t>(wrote) >= room) {
    if (feed && size >= 2) {
      line[size - 2] = '\n';
      line[size - 1] = '\0';
    }
  }
}
