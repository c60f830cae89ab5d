#include "intake/parser.h"

#include <cstdint>
#include <cstring>

#include "core/settings.h"
#include "core/text.h"
#include "engine/driver.h"
#include "engine/generators.h"
#include "intake/command_log.h"
#include "intake/precheck.h"
#include "platform/dos.h"
#include "platform/paths.h"
#include "report/log.h"
#include "report/statistics.h"

namespace {

constexpr std::size_t WORK_SIZE = 300;

bool is_blank(char c) { return c == ' ' || c == '\t'; }
// The multiplier of a suffix letter; 0 for a character that is none.
std::uint64_t suffix_multiplier(char c) {
  switch (c) {
    case 'k':
    case 'K': return std::uint64_t{1} << 10;
    case 'm':
    case 'M': return std::uint64_t{1} << 20;
    case 'g':
    case 'G': return std::uint64_t{1} << 30;
    case 't':
    case 'T': return std::uint64_t{1} << 40;
    default: return 0;
  }
}
bool is_number_char(char c) { return (c >= '0' && c <= '9') || suffix_multiplier(c) != 0; }

// The limits of the counting switches: -n and -N are kept in 16 signed bits,
// -z in seconds whose milliseconds must fit the 32 bits of DosSleep.
constexpr std::uint64_t MAX_COUNT = 32767;
constexpr std::uint64_t MAX_SLEEP_SECS = 0xFFFFFFFFu / 1000u;

void skip_blanks(const char* command, std::size_t& position) {
  while (is_blank(command[position])) ++position;
}

// Ends the switch loop with a message that carries no user text.
std::uint16_t reject(const char* message) {
  vnt_print("%s", message);
  return 1;
}

std::uint16_t reject_too_long(char letter) {
  vnt_print("ERROR: -%c argument too long (at most %u characters)\n", letter,
            static_cast<unsigned>(WORK_SIZE - 1));
  return 1;
}

// Tests and sets a switch's given flag; a second occurrence is refused.
bool first_occurrence(std::uint16_t& given) {
  if (given) return false;
  given = 1;
  return true;
}

struct NumberSwitch {
  char letter;
  std::uint16_t& given;
  const char* duplicated;
  const char* illegal;
  std::uint64_t limit;
  const char* too_large;
};

// Word argument read by parse_number; 0 and the number, or 1 once reported.
std::uint16_t read_number(const char* command, std::size_t& position, const NumberSwitch& sw,
                          std::uint64_t& number) {
  if (!first_occurrence(sw.given)) return reject(sw.duplicated);
  char work[WORK_SIZE];
  skip_blanks(command, position);
  if (!gather_argument(command, &position, ArgumentRule::word, work, sizeof work))
    return reject_too_long(sw.letter);
  const std::uint16_t rc = parse_number(work, sw.limit, &number);
  if (rc == NOT_A_NUMBER) return reject(sw.illegal);
  if (rc == NUMBER_TOO_LARGE) return reject(sw.too_large);
  return 0;
}

struct RangeSwitch {
  char letter;
  std::uint16_t& given;
  Range& range;
  const char* duplicated;
  const char* illegal;
  const char* reversed;
  const char* zero;
  std::uint64_t limit;
  const char* too_large;
};

// One bound of a range: digits and suffix letters only; the next character stays.
enum class Bound { ok, bad, too_long, too_large };
Bound read_bound(const char* command, std::size_t& position, std::uint64_t limit,
                 std::uint64_t& value) {
  char work[WORK_SIZE];
  std::size_t n = 0;
  bool fits = true;
  for (; is_number_char(command[position]); ++position) {
    if (n < WORK_SIZE - 1) {
      work[n++] = command[position];
    } else {
      fits = false;
    }
  }
  work[n] = '\0';
  if (!fits) return Bound::too_long;
  switch (parse_number(work, limit, &value)) {
    case NUMBER_OK: return Bound::ok;
    case NUMBER_TOO_LARGE: return Bound::too_large;
    default: return Bound::bad;
  }
}

std::uint16_t read_range(const char* command, std::size_t& position, const RangeSwitch& sw) {
  if (!first_occurrence(sw.given)) return reject(sw.duplicated);
  skip_blanks(command, position);
  const std::size_t start = position;
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  Bound b = read_bound(command, position, sw.limit, low);
  if (b == Bound::ok || b == Bound::too_large) {
    if (command[position] != '.' || command[position + 1] != '.') {
      b = Bound::bad;
    } else {
      position += 2;
      const Bound second = read_bound(command, position, sw.limit, high);
      // A bad second number is a bad range even after a first that is too large.
      b = b == Bound::too_large && second == Bound::ok ? b : second;
    }
  }
  // The range is one argument: its two numbers and ".." together are held to the limit.
  if (position - start > WORK_SIZE - 1) b = Bound::too_long;
  if (b == Bound::too_long) return reject_too_long(sw.letter);
  if (b == Bound::bad) return reject(sw.illegal);
  if (b == Bound::too_large) return reject(sw.too_large);
  sw.range = {low, high};
  if (low > high) return reject(sw.reversed);
  if (low == 0) return reject(sw.zero);
  return 0;
}

// Runs the switches from the start of the command; 0 when all were accepted.
std::uint16_t switch_loop(const char* command) {
  TestSettings& s = test_settings;
  std::size_t position = 0;
  char work[WORK_SIZE];
  std::uint64_t number = 0;

  while (command[position] != '\0') {
    skip_blanks(command, position);
    char c = command[position];
    if (c == '\0' || c == '\n') break;
    if (c != '-') {
      vnt_print("ERROR: Illegal switch %s\n", command + position);
      return 1;
    }
    char letter = command[position + 1];
    if (letter == '\0') return reject("ERROR: Unknown switch -> -\n");
    position += 2;

    switch (letter) {
      case 't': {
        if (!first_occurrence(s.dest_list_given)) return reject("ERROR: duplicated -t switch\n");
        skip_blanks(command, position);
        // Blanks separate destinations; "--" stands for a hyphen in a name
        // (/mnt/nas--01 is /mnt/nas-01), so mount points with hyphens can be named.
        bool fits = gather_argument(command, &position, ArgumentRule::text, work, sizeof work);
        if (!fits || std::strlen(work) > sizeof s.dest_list - 1)
          return reject("ERROR: -t destination list too long (at most 199 characters)\n");
        if (work[0] == '\0') return reject("ERROR: -t needs destinations \n");
        copy_text(s.dest_list, work);
        break;
      }
      case 'f': {
        if (!first_occurrence(s.user_file_given)) return reject("ERROR: duplicated -f switch\n");
        skip_blanks(command, position);
        if (!gather_argument(command, &position, ArgumentRule::word, work, sizeof work))
          return reject_too_long(letter);
        if (work[0] == '\0') return reject("ERROR: -f needs a file name \n");
        // A cut name would test another file than the one named.
        if (std::strlen(work) > sizeof s.user_file - 1)
          return reject("ERROR: -f file name too long (at most 99 characters)\n");
        // Its whole content is copied: a device or a pipe may never end.
        if (const FileKind kind = file_kind(work);
            kind != FileKind::regular && kind != FileKind::missing) {
          vnt_print("ERROR: -f %s is not a regular file\n", work);
          return 1;
        }
        copy_text(s.user_file, work);
        break;
      }
      case 's': {
        NumberSwitch sw{letter,
                        s.file_size_given,
                        "ERROR: duplicated -s switch\n",
                        "ERROR: -s illegal file size\n",
                        MAX_FILE_SIZE,
                        "ERROR: -s file size exceeds 1t (1099511627776 bytes)\n"};
        if (read_number(command, position, sw, number)) return 1;
        s.file_size = number;
        if (number == 0) return reject("ERROR: -s file size can't be zero\n");
        break;
      }
      case 'i': {
        NumberSwitch sw{letter,
                        s.increment_given,
                        "ERROR: duplicated -i switch\n",
                        "ERROR: -i illegal increment number\n",
                        MAX_FILE_SIZE,
                        "ERROR: -i increment exceeds 1t (1099511627776 bytes)\n"};
        if (read_number(command, position, sw, number)) return 1;
        s.increment = number;
        if (number == 0) return reject("ERROR: -i increment can't be zero\n");
        break;
      }
      case 'r': {
        RangeSwitch sw{letter,
                       s.size_range_given,
                       s.size_range,
                       "ERROR: duplicated -r switch\n",
                       "ERROR: -r illegal range number\n",
                       "ERROR: -r m..n (n must be larger than m).\n",
                       "ERROR: -r number can not be zero!\n",
                       MAX_FILE_SIZE,
                       "ERROR: -r number exceeds 1t (1099511627776 bytes)\n"};
        if (read_range(command, position, sw)) return 1;
        break;
      }
      case 'b': {
        RangeSwitch sw{letter, s.buf_range_given, s.buf_range, "ERROR: duplicated -b switch\n",
                       "ERROR: -b illegal range number\n",
                       "ERROR: -b m..n (n must be larger than m).\n",
                       "ERROR: -b number can not be zero!\n",
                       // Past 64 bits only: the order of the checks below stays.
                       UINT64_MAX, "ERROR: -b number exceeds 16m (16777216 bytes)\n"};
        if (read_range(command, position, sw)) return 1;
        if (s.buf_range.high > MAX_BUFFER_SIZE)
          return reject("ERROR: -b number exceeds 16m (16777216 bytes)\n");
        break;
      }
      case 'p': {
        if (!first_occurrence(s.pattern_given)) return reject("ERROR: duplicated -p switch\n");
        skip_blanks(command, position);
        bool fits = gather_argument(command, &position, ArgumentRule::text, work, sizeof work);
        if (!fits || std::strlen(work) > sizeof s.pattern - 1)
          return reject("ERROR: -p pattern too long (at most 99 characters)\n");
        if (work[0] == '\0') return reject("ERROR: -p needs a pattern\n");
        copy_text(s.pattern, work);
        break;
      }
      case 'n': {
        NumberSwitch sw{letter,
                        s.times_given,
                        "ERROR: duplicated -n switch\n",
                        "ERROR: -n illegal number\n",
                        MAX_COUNT,
                        "ERROR: -n number exceeds 32767\n"};
        if (read_number(command, position, sw, number)) return 1;
        s.times = static_cast<std::int16_t>(number);
        if (s.times == 0) return reject("ERROR: -n times can't be zero\n");
        break;
      }
      case 'N': {
        NumberSwitch sw{letter,
                        s.cycles_given,
                        "ERROR: duplicated -N switch\n",
                        "ERROR: -N illegal cycles number\n",
                        MAX_COUNT,
                        "ERROR: -N number exceeds 32767\n"};
        if (read_number(command, position, sw, number)) return 1;
        s.cycles = static_cast<std::int16_t>(number);
        if (s.cycles == 0) return reject("ERROR: -N cycles can't be zero\n");
        break;
      }
      case 'z': {
        NumberSwitch sw{letter,
                        s.sleep_given,
                        "ERROR: duplicated -z switch\n",
                        "ERROR: -z illegal value\n",
                        MAX_SLEEP_SECS,
                        "ERROR: -z number exceeds 4294967 seconds\n"};
        if (read_number(command, position, sw, number)) return 1;
        s.sleep_secs = static_cast<std::uint32_t>(number);
        break;
      }
      case 'C':
      case 'l': {
        // Taken by the log setup's pre-scans; here the text is only passed over.
        skip_blanks(command, position);
        if (!gather_argument(command, &position, ArgumentRule::text, work, sizeof work))
          return reject_too_long(letter);
        break;
      }
      case 'c': s.continue_mode = 1; break;
      case 'L': s.no_pass_log = 1; break;
      case 'D': s.debug_mode = 1; break;
      case 'v': s.no_vio = 1; break;
      case 'S': s.stop_on_error = 1; break;
      case 'P': s.prn_log = 1; break;
      case 'o': return reject("ERROR: -o options must be the first switch\n");
      default: vnt_print("ERROR: Unknown switch -> -%s\n", command + position - 1); return 1;
    }
  }
  return 0;
}

std::uint16_t check_combinations() {
  const TestSettings& s = test_settings;
  if (!s.dest_list_given) return reject("ERROR: Destinations must be provided\n");
  if (s.user_file_given && s.file_size_given)
    return reject("ERROR: switch -f conflicts with -s!\n");
  if (s.user_file_given && s.pattern_given)
    return reject("ERROR: switches -f conflicts with -p!\n");
  if (s.user_file_given && s.size_range_given)
    return reject("ERROR: switches -f conflicts with -r!\n");
  if (s.file_size_given && s.size_range_given)
    return reject("ERROR: switches -s conflicts with -r!\n");
  if (s.increment_given && !s.file_size_given)
    return reject("ERROR: switches -i needs to work with -s\n");
  // The last repetition of a cycle is the largest file; a count of
  // repetitions that takes it past the limit is refused before any test.
  if (s.increment_given && s.times_given &&
      s.increment * static_cast<std::uint64_t>(s.times - 1) > MAX_FILE_SIZE - s.file_size)
    return reject(INCREMENT_PASSES_LIMIT);
  return 0;
}

// Closes the command's log on every way out of parse_command.
struct LogCloser {
  // Every message was committed when written; a failed close loses none.
  ~LogCloser() {
    log_finish();
    (void)DosClose(log_handle);
  }
};

}  // namespace

bool gather_argument(const char* command, std::size_t* position, ArgumentRule rule, char* out,
                     std::size_t out_size) {
  std::size_t p = *position;
  std::size_t n = 0;
  bool fits = true;
  for (;;) {
    char c = command[p];
    if (c == '\0') break;
    if (c == '-') {
      if (command[p + 1] != '-') break;
      ++p;  // the pair stands for one hyphen
    } else if (rule == ArgumentRule::word && is_blank(c)) {
      break;
    }
    if (n + 1 < out_size) {
      out[n++] = c;
    } else {
      fits = false;
    }
    ++p;
  }
  if (out_size > 0) out[n] = '\0';
  *position = p;
  return fits;
}

std::uint16_t parse_number(const char* text, std::uint64_t limit, std::uint64_t* value) {
  std::uint64_t number = 0;
  bool too_large = false;
  std::size_t i = 0;
  for (; text[i] >= '0' && text[i] <= '9'; ++i) {
    const std::uint64_t digit = static_cast<std::uint64_t>(text[i] - '0');
    // Past the limit it stays past it: the rest only decides whether it is a number.
    if (too_large || number > (limit - digit) / 10) {
      too_large = true;
    } else {
      number = number * 10 + digit;
    }
  }
  if (i == 0) return NOT_A_NUMBER;
  if (const std::uint64_t multiplier = suffix_multiplier(text[i]); multiplier != 0) {
    if (number > limit / multiplier) too_large = true;
    number *= multiplier;
    ++i;
  }
  const char end = text[i];
  if (end != '\0' && end != ' ' && end != '\t' && end != '\n') return NOT_A_NUMBER;
  if (too_large) return NUMBER_TOO_LARGE;
  *value = number;
  return NUMBER_OK;
}

std::uint16_t parse_switches(const char* command) {
  if (switch_loop(command) != 0) return 1;
  echo_settings();
  return check_combinations();
}

std::int16_t parse_command(const char* command) {
  // A refused command writes nothing: no log, no test file.
  if (precheck_command(command) != 0) return 1;
  if (open_command_log(command) != 0) return 1;
  LogCloser closer;
  if (parse_switches(command) != 0) return 1;
  std::int16_t result = vnt_test();
  vnt_end();
  return result;
}
