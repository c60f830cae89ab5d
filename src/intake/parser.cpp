#include "intake/parser.h"

#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>

#include "core/settings.h"
#include "core/text.h"
#include "engine/driver.h"
#include "engine/generators.h"
#include "intake/command_log.h"
#include "intake/precheck.h"
#include "intake/switch_table.h"
#include "platform/dos.h"
#include "platform/paths.h"
#include "report/log.h"
#include "report/run_context.h"
#include "report/statistics.h"

namespace {

constexpr std::size_t WORK_SIZE = 300;

[[nodiscard]] bool is_blank(char c) { return c == ' ' || c == '\t'; }
// The multiplier of a suffix letter; 0 for a character that is none.
[[nodiscard]] std::uint64_t suffix_multiplier(char c) {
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
[[nodiscard]] bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || suffix_multiplier(c) != 0;
}

void skip_blanks(const char* command, std::size_t& position) {
  while (is_blank(command[position])) ++position;
}

// Ends the switch loop with a message that carries no user text.
[[nodiscard]] bool reject(const char* message) {
  vnt_print("%s", message);
  return false;
}

[[nodiscard]] bool reject_too_long(char letter) {
  vnt_print("ERROR: -%c argument too long (at most %u characters)\n", letter,
            static_cast<unsigned>(WORK_SIZE - 1));
  return false;
}

// Tests and sets a switch's given flag; a second occurrence is refused.
[[nodiscard]] bool first_occurrence(std::uint16_t& given) {
  if (given) return false;
  given = 1;
  return true;
}

// A word read by parse_number into the row's field; false once reported.
[[nodiscard]] bool read_number(TestSettings& s, const char* command, std::size_t& position,
                               const NumberSwitch& sw) {
  if (!first_occurrence(s.*sw.given)) return reject(sw.duplicated);
  char work[WORK_SIZE];
  skip_blanks(command, position);
  if (!gather_argument(command, &position, ArgumentRule::word, work, sizeof work))
    return reject_too_long(sw.letter);
  std::uint64_t number = 0;
  switch (parse_number(work, sw.limit, &number)) {
    case NumberResult::not_a_number: return reject(sw.illegal);
    case NumberResult::too_large: return reject(sw.too_large);
    case NumberResult::ok: break;
  }
  sw.store(s, number);
  if (number == 0 && sw.zero != nullptr) return reject(sw.zero);
  return true;
}

// One bound of a range: digits and suffix letters only; the next character stays.
enum class Bound { ok, bad, too_long, too_large };
[[nodiscard]] Bound read_bound(const char* command, std::size_t& position, std::uint64_t limit,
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
    case NumberResult::ok: return Bound::ok;
    case NumberResult::too_large: return Bound::too_large;
    case NumberResult::not_a_number: break;
  }
  return Bound::bad;
}

// Both bounds and the ".." between them; the worst of them decides.
[[nodiscard]] Bound read_bounds(const char* command, std::size_t& position, std::uint64_t limit,
                                Range& range) {
  const std::size_t start = position;
  Bound b = read_bound(command, position, limit, range.low);
  if (b == Bound::ok || b == Bound::too_large) {
    if (command[position] != '.' || command[position + 1] != '.') {
      b = Bound::bad;
    } else {
      position += 2;
      const Bound second = read_bound(command, position, limit, range.high);
      // A bad second number is a bad range even after a first that is too large.
      b = b == Bound::too_large && second == Bound::ok ? b : second;
    }
  }
  // The range is one argument: its two numbers and ".." together are held to the limit.
  if (position - start > WORK_SIZE - 1) b = Bound::too_long;
  return b;
}

[[nodiscard]] bool read_range(TestSettings& s, const char* command, std::size_t& position,
                              const RangeSwitch& sw) {
  if (!first_occurrence(s.*sw.given)) return reject(sw.duplicated);
  skip_blanks(command, position);
  Range range{0, 0};
  switch (read_bounds(command, position, sw.limit, range)) {
    case Bound::too_long: return reject_too_long(sw.letter);
    case Bound::bad: return reject(sw.illegal);
    case Bound::too_large: return reject(sw.too_large);
    case Bound::ok: break;
  }
  s.*sw.range = range;
  if (range.low > range.high) return reject(sw.reversed);
  if (range.low == 0) return reject(sw.zero);
  if (range.high > sw.high_limit) return reject(sw.too_large);
  return true;
}

[[nodiscard]] bool read_text(TestSettings& s, const char* command, std::size_t& position,
                             const TextSwitch& sw) {
  if (!first_occurrence(s.*sw.given)) return reject(sw.duplicated);
  skip_blanks(command, position);
  char work[WORK_SIZE];
  const std::span<char> field = sw.field(s);
  const bool fits = gather_argument(command, &position, ArgumentRule::text, work, sizeof work);
  const std::size_t length = std::strlen(work);
  if (!fits || length > field.size() - 1) return reject(sw.too_long);
  if (length == 0) return reject(sw.empty);
  std::memcpy(field.data(), work, length + 1);
  return true;
}

[[nodiscard]] bool read_user_file(TestSettings& s, const char* command, std::size_t& position) {
  if (!first_occurrence(s.user_file_given)) return reject("ERROR: duplicated -f switch\n");
  skip_blanks(command, position);
  char work[WORK_SIZE];
  if (!gather_argument(command, &position, ArgumentRule::word, work, sizeof work))
    return reject_too_long('f');
  if (work[0] == '\0') return reject("ERROR: -f needs a file name \n");
  // A cut name would test another file than the one named.
  if (std::strlen(work) > sizeof s.user_file - 1)
    return reject("ERROR: -f file name too long (at most 99 characters)\n");
  // Its whole content is copied: a device or a pipe may never end.
  if (const FileKind kind = file_kind(work);
      kind != FileKind::regular && kind != FileKind::missing) {
    vnt_print("ERROR: -f %s is not a regular file\n", work);
    return false;
  }
  copy_text(s.user_file, work);
  return true;
}

// The letters parser.cpp reads by its own rules rather than by a table.
constexpr char OWN_RULE_LETTERS[] = {'f', 'C', 'l', 'o'};

// One letter, one switch: a second row of a letter would never be reached.
consteval bool letters_are_unique() {
  char letters[std::size(NUMBER_SWITCHES) + std::size(RANGE_SWITCHES) + std::size(TEXT_SWITCHES) +
               std::size(FLAG_SWITCHES) + std::size(OWN_RULE_LETTERS)] = {};
  std::size_t n = 0;
  for (const auto& row : NUMBER_SWITCHES) letters[n++] = row.letter;
  for (const auto& row : RANGE_SWITCHES) letters[n++] = row.letter;
  for (const auto& row : TEXT_SWITCHES) letters[n++] = row.letter;
  for (const auto& row : FLAG_SWITCHES) letters[n++] = row.letter;
  for (char letter : OWN_RULE_LETTERS) letters[n++] = letter;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j)
      if (letters[i] == letters[j]) return false;
  return true;
}
static_assert(letters_are_unique(), "two switches share a letter");

// Reads the switch `letter`, whose argument starts at `position`.
[[nodiscard]] bool read_switch(TestSettings& s, char letter, const char* command,
                               std::size_t& position) {
  if (const NumberSwitch* sw = find_switch(NUMBER_SWITCHES, letter))
    return read_number(s, command, position, *sw);
  if (const RangeSwitch* sw = find_switch(RANGE_SWITCHES, letter))
    return read_range(s, command, position, *sw);
  if (const TextSwitch* sw = find_switch(TEXT_SWITCHES, letter))
    return read_text(s, command, position, *sw);
  if (const FlagSwitch* sw = find_switch(FLAG_SWITCHES, letter)) {
    s.*sw->flag = 1;
    return true;
  }
  char work[WORK_SIZE];
  switch (letter) {
    case 'f': return read_user_file(s, command, position);
    case 'C':
    case 'l':
      // Taken by the log setup's pre-scans; here the text is only passed over.
      skip_blanks(command, position);
      if (!gather_argument(command, &position, ArgumentRule::text, work, sizeof work))
        return reject_too_long(letter);
      return true;
    case 'o': return reject("ERROR: -o options must be the first switch\n");
    default: vnt_print("ERROR: Unknown switch -> -%s\n", command + position - 1); return false;
  }
}

// Runs the switches from the start of the command; true when all were accepted.
[[nodiscard]] bool switch_loop(TestSettings& s, const char* command) {
  std::size_t position = 0;
  while (command[position] != '\0') {
    skip_blanks(command, position);
    const char c = command[position];
    if (c == '\0' || c == '\n') break;
    if (c != '-') {
      vnt_print("ERROR: Illegal switch %s\n", command + position);
      return false;
    }
    const char letter = command[position + 1];
    if (letter == '\0') return reject("ERROR: Unknown switch -> -\n");
    position += 2;
    if (!read_switch(s, letter, command, position)) return false;
  }
  return true;
}

[[nodiscard]] bool check_combinations(const TestSettings& s) {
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
  return true;
}

// Closes the command's log on every way out of parse_command.
struct LogCloser {
  Log& log;
  // Every message was committed when written; a failed close loses none.
  ~LogCloser() {
    log.finish();
    (void)log.close();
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

NumberResult parse_number(const char* text, std::uint64_t limit, std::uint64_t* value) {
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
  if (i == 0) return NumberResult::not_a_number;
  if (const std::uint64_t multiplier = suffix_multiplier(text[i]); multiplier != 0) {
    if (number > limit / multiplier) too_large = true;
    number *= multiplier;
    ++i;
  }
  const char end = text[i];
  if (end != '\0' && end != ' ' && end != '\t' && end != '\n') return NumberResult::not_a_number;
  if (too_large) return NumberResult::too_large;
  *value = number;
  return NumberResult::ok;
}

bool parse_switches(RunContext& run, const char* command) {
  TestSettings& s = run.settings;
  if (!switch_loop(s, command)) return false;
  echo_settings(run);
  return check_combinations(s);
}

CommandEnd parse_command(RunContext& run, const char* command) {
  // A refused command writes nothing: no log, no test file.
  if (!precheck_command(command)) return CommandEnd::failed;
  // A log that failed on the way ends the command and the process at once.
  const auto ended = [&run](CommandEnd end) {
    return run.log.failed() ? CommandEnd::aborted : end;
  };
  if (!open_command_log(run, command)) return ended(CommandEnd::failed);
  LogCloser closer{run.log};
  if (!parse_switches(run, command) || run.log.failed()) return ended(CommandEnd::failed);
  const CommandEnd end = vnt_test(run);
  if (run.log.failed()) return CommandEnd::aborted;
  vnt_end(run);
  return ended(end);
}
