// Time of day, pauses and the system's name.
#include <sched.h>
#include <sys/utsname.h>
#include <time.h>

#include <cerrno>
#include <cstring>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/signal_state.h"

namespace {

// The broken-down local time of the current second; localtime_r (time-zone
// rules, a lock) runs only when the second changes. One per thread, so that
// the time of day needs no lock.
struct SecondCache {
  time_t second;
  bool valid;
  DATETIME fields;
};
thread_local SecondCache cache{};

}  // namespace

USHORT DosGetDateTime(DATETIME* date_time) {
  if (date_time == nullptr) return ERROR_INVALID_PARAMETER;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  if (!cache.valid || cache.second != now.tv_sec) {
    struct tm local {};
    if (localtime_r(&now.tv_sec, &local) == nullptr) return ERROR_INVALID_PARAMETER;
    DATETIME& f = cache.fields;
    f.hours = static_cast<std::uint8_t>(local.tm_hour);
    f.minutes = static_cast<std::uint8_t>(local.tm_min);
    // A leap second is folded into :59 to keep the OS/2 range.
    f.seconds = static_cast<std::uint8_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
    f.day = static_cast<std::uint8_t>(local.tm_mday);
    f.month = static_cast<std::uint8_t>(local.tm_mon + 1);
    f.year = static_cast<std::uint16_t>(local.tm_year + 1900);
    f.timezone = static_cast<std::int16_t>(-local.tm_gmtoff / 60);
    f.weekday = static_cast<std::uint8_t>(local.tm_wday);
    cache.second = now.tv_sec;
    cache.valid = true;
  }
  *date_time = cache.fields;
  date_time->hundredths = static_cast<std::uint8_t>(now.tv_nsec / 10000000);
  return NO_ERROR;
}

std::time_t calendar_now() { return std::time(nullptr); }

USHORT DosSleep(ULONG milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return NO_ERROR;
  }
  // An absolute deadline: a signal handler running meanwhile costs nothing.
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
  deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  // A stop signal ends the pause at once. The check before each slice also
  // catches one that came just before the sleep began; a slice bounds the
  // wait when it came between the check and the sleep.
  constexpr long kSliceNs = 100'000'000;
  for (;;) {
    if (signal_state::stop_requested()) return ERROR_INTERRUPT;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec > deadline.tv_sec ||
        (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec))
      return NO_ERROR;
    struct timespec until = now;
    until.tv_nsec += kSliceNs;
    if (until.tv_nsec >= 1000000000L) {
      until.tv_sec += 1;
      until.tv_nsec -= 1000000000L;
    }
    if (until.tv_sec > deadline.tv_sec ||
        (until.tv_sec == deadline.tv_sec && until.tv_nsec > deadline.tv_nsec))
      until = deadline;
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
  }
}

const char* os_name() {
  static char name[12];
  if (name[0] == '\0') {
    struct utsname u {};
    const char* sys = uname(&u) == 0 ? u.sysname : "Linux";
    std::strncpy(name, sys, sizeof name - 1);
    name[sizeof name - 1] = '\0';
  }
  return name;
}
