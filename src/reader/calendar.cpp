/*
 * Converts the log's time texts to seconds since 1970-01-01 and back, with integer arithmetic on
 * day numbers. Both text parsers use parse_stamp for the fixed columns; parse_full_time then reads
 * the year from the text, while StampReader::parse searches for one that fits the weekday.
 * days_from_civil and civil_from_days are inverses that start the year in March, which puts the
 * leap day at its end.
 */
#include "reader/calendar.h"

#include <cstdio>
#include <cstring>

namespace reader {

namespace {

constexpr const char* MONTHS = "JanFebMarAprMayJunJulAugSepOctNovDec";
constexpr const char* WEEKDAYS = "SunMonTueWedThuFriSat";

int find3(const char* table, int count, const char* text) {
  for (int i = 0; i < count; ++i) {
    const char* t = table + 3 * i;
    if (t[0] == text[0] && t[1] == text[1] && t[2] == text[2]) return i;
  }
  return -1;
}

bool two_digits(const char* p, int* out) {
  if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9') return false;
  *out = (p[0] - '0') * 10 + (p[1] - '0');
  return true;
}

// "Www Mmm dd hh:mm:ss": weekday 0..6, month 1..12, day, seconds of the day.
bool parse_stamp(const char* p, int* wday, int* month, int* day, int* secs) {
  // Columns are read without a length test, so the caller must have made sure of 19 characters.
  if (p[3] != ' ' || p[7] != ' ' || p[10] != ' ' || p[13] != ':' || p[16] != ':') return false;
  *wday = find3(WEEKDAYS, 7, p);
  int m = find3(MONTHS, 12, p + 4);
  if (*wday < 0 || m < 0) return false;
  *month = m + 1;
  char d[2] = {p[8] == ' ' ? '0' : p[8], p[9]};
  int hh, mm, ss;
  if (!two_digits(d, day) || !two_digits(p + 11, &hh) || !two_digits(p + 14, &mm) ||
      !two_digits(p + 17, &ss))
    return false;
  // Second 60 is let through for a leap second and rolls over: 23:59:60 gives 86400, the next
  // midnight. The month's real length needs a year, so only 31 is tested here.
  if (*day < 1 || *day > 31 || hh > 23 || mm > 59 || ss > 60) return false;
  *secs = hh * 3600 + mm * 60 + ss;
  return true;
}

int weekday_of(std::int64_t days) {  // 1970-01-01 was a Thursday (4)
  // The remainder of a negative number is negative in C++: day -5 gives -1, which becomes 6, a
  // Saturday.
  std::int64_t w = (days + 4) % 7;
  return static_cast<int>(w < 0 ? w + 7 : w);
}

}  // namespace

std::int64_t days_from_civil(int y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Days since March 1, with March as month 0: January is month 10, so January 1 gives (1530 + 2)
  // / 5 = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, int* year, int* month, int* day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Leap days are taken out before the division, or the last days of a cycle would count as the
  // next year. For 1970-01-01 doe is 135080, and (135080 - 92 + 3) / 365 is 369.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (*month <= 2));
}

int days_in_month(int y, int m) {
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : DAYS[m - 1];
}

bool parse_full_time(std::string_view text, std::int64_t* out) {
  if (text.size() < 24 || text[19] != ' ') return false;
  int wday, month, day, secs;
  if (!parse_stamp(text.data(), &wday, &month, &day, &secs)) return false;
  int year = 0;
  for (int i = 20; i < 24; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    year = year * 10 + (text[i] - '0');
  }
  if (day > days_in_month(year, month)) return false;
  *out = days_from_civil(year, month, day) * 86400 + secs;
  return true;
}

bool StampReader::parse(std::string_view stamp, int hint_year, std::int64_t* out) {
  if (stamp.size() < 19) return false;
  const char* p = stamp.data();
  std::uint64_t head;
  std::uint16_t tail;
  std::memcpy(&head, p, 8);
  std::memcpy(&tail, p + 8, 2);
  std::uint64_t last_head;
  std::uint16_t last_tail;
  std::memcpy(&last_head, last_day_, 8);
  std::memcpy(&last_tail, last_day_ + 8, 2);
  // The hint is part of the key because another hint can pick another year for the same ten
  // characters.
  if (have_last_ && hint_year == last_hint_ && head == last_head && tail == last_tail) {
    // The same day as the last stamp: only the time of day is new.
    int hh, mm, ss;
    if (p[10] == ' ' && p[13] == ':' && p[16] == ':' && two_digits(p + 11, &hh) &&
        two_digits(p + 14, &mm) && two_digits(p + 17, &ss) && hh < 24 && mm < 60 && ss <= 60) {
      *out = last_day_seconds_ + hh * 3600 + mm * 60 + ss;
      return true;
    }
    return false;
  }
  int wday, month, day, secs;
  if (!parse_stamp(p, &wday, &month, &day, &secs)) return false;
  {
    bool found = false;
    // Tries the hint, then one year later, one earlier, two later and so on, so a tie goes to the
    // later year. "Sat Jan  1" with hint 2026 stops at 2028, before 2022 is reached. The month
    // length is tested first, or Feb 29 would be taken for March 1 in a common year.
    for (int k = 0; k <= 14 && !found; ++k) {
      for (int sign : {1, -1}) {
        int y = hint_year + sign * k;
        if (day <= days_in_month(y, month) && weekday_of(days_from_civil(y, month, day)) == wday) {
          last_day_seconds_ = days_from_civil(y, month, day) * 86400;
          found = true;
          break;
        }
        if (k == 0) break;
      }
    }
    if (!found) return false;  // a weekday that fits no year near the hint: not a real stamp
    // Stored only once a year is found, so a rejected stamp leaves the remembered day intact.
    std::memcpy(last_day_, p, 10);
    last_hint_ = hint_year;
    have_last_ = true;
  }
  *out = last_day_seconds_ + secs;
  return true;
}

int year_of(std::int64_t t) {
  // Rounds down for times before 1970: -1 gives day -1, not 0, and so the year 1969.
  std::int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  int y, m, d;
  civil_from_days(days, &y, &m, &d);
  return y;
}

std::string iso_time(std::int64_t t) {
  std::int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  std::int64_t s = t - days * 86400;
  int y, m, d;
  civil_from_days(days, &y, &m, &d);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", y, m, d,
                static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                static_cast<int>(s % 60));
  return text;
}

}  // namespace reader
