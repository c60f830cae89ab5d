// Calendar arithmetic on the log's local times, which carry no time zone:
// they are kept as "naive" seconds since 1970-01-01 00:00:00 of the same clock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace reader {

constexpr std::int64_t NO_TIME = INT64_MIN;

std::int64_t days_from_civil(int year, int month, int day);  // month 1..12
void civil_from_days(std::int64_t days, int* year, int* month, int* day);
int days_in_month(int year, int month);

// "Www Mmm dd hh:mm:ss yyyy" (the standard time text, 24 characters) to naive
// seconds; false when it is not one.
[[nodiscard]] bool parse_full_time(std::string_view text, std::int64_t* out);

// The log's pass stamp "Www Mmm dd hh:mm:ss" has no year: the year is the one
// nearest to `hint_year` whose calendar puts that date on that weekday.
// Keeps the last answer, since a log repeats the same day for hours.
class StampReader {
 public:
  [[nodiscard]] bool parse(std::string_view stamp, int hint_year, std::int64_t* out);

 private:
  char last_day_[10] = {};
  int last_hint_ = 0;
  std::int64_t last_day_seconds_ = 0;
  bool have_last_ = false;
};

int year_of(std::int64_t naive_seconds);
// "yyyy-mm-ddThh:mm:ss"
std::string iso_time(std::int64_t naive_seconds);

}  // namespace reader
