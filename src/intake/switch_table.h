// The switches the parser reads by table: one row a switch, with its field,
// its messages, its limit and its zero rule. -f, -C, -l and -o have rules of
// their own in parser.cpp.
#pragma once
#include <cstdint>
#include <span>
#include <type_traits>

#include "core/settings.h"

// The limits of the counting switches: -n and -N are kept in 16 signed bits,
// -z in seconds whose milliseconds must fit the 32 bits of DosSleep.
constexpr std::uint64_t MAX_COUNT = 32767;
constexpr std::uint64_t MAX_SLEEP_SECS = 0xFFFFFFFFu / 1000u;

// Stores an accepted number in its field; the row's limit makes it fit.
template <auto Field>
void store_number(TestSettings& s, std::uint64_t number) {
  using Type = std::remove_reference_t<decltype(s.*Field)>;
  s.*Field = static_cast<Type>(number);
}

// A switch that takes one number as a word.
struct NumberSwitch {
  char letter;
  std::uint16_t TestSettings::*given;
  void (*store)(TestSettings&, std::uint64_t);
  std::uint64_t limit;
  const char* duplicated;
  const char* illegal;
  const char* too_large;
  const char* zero;  // the refusal of 0 (which is stored first); nullptr where 0 is a value
};

inline constexpr NumberSwitch NUMBER_SWITCHES[] = {
    {.letter = 's',
     .given = &TestSettings::file_size_given,
     .store = store_number<&TestSettings::file_size>,
     .limit = MAX_FILE_SIZE,
     .duplicated = "ERROR: duplicated -s switch\n",
     .illegal = "ERROR: -s illegal file size\n",
     .too_large = "ERROR: -s file size exceeds 1t (1099511627776 bytes)\n",
     .zero = "ERROR: -s file size can't be zero\n"},
    {.letter = 'i',
     .given = &TestSettings::increment_given,
     .store = store_number<&TestSettings::increment>,
     .limit = MAX_FILE_SIZE,
     .duplicated = "ERROR: duplicated -i switch\n",
     .illegal = "ERROR: -i illegal increment number\n",
     .too_large = "ERROR: -i increment exceeds 1t (1099511627776 bytes)\n",
     .zero = "ERROR: -i increment can't be zero\n"},
    {.letter = 'n',
     .given = &TestSettings::times_given,
     .store = store_number<&TestSettings::times>,
     .limit = MAX_COUNT,
     .duplicated = "ERROR: duplicated -n switch\n",
     .illegal = "ERROR: -n illegal number\n",
     .too_large = "ERROR: -n number exceeds 32767\n",
     .zero = "ERROR: -n times can't be zero\n"},
    {.letter = 'N',
     .given = &TestSettings::cycles_given,
     .store = store_number<&TestSettings::cycles>,
     .limit = MAX_COUNT,
     .duplicated = "ERROR: duplicated -N switch\n",
     .illegal = "ERROR: -N illegal cycles number\n",
     .too_large = "ERROR: -N number exceeds 32767\n",
     .zero = "ERROR: -N cycles can't be zero\n"},
    {.letter = 'z',
     .given = &TestSettings::sleep_given,
     .store = store_number<&TestSettings::sleep_secs>,
     .limit = MAX_SLEEP_SECS,
     .duplicated = "ERROR: duplicated -z switch\n",
     .illegal = "ERROR: -z illegal value\n",
     .too_large = "ERROR: -z number exceeds 4294967 seconds\n",
     .zero = nullptr},
};

// A switch that takes a range "m..n" as one argument; 0 is never a bound.
struct RangeSwitch {
  char letter;
  std::uint16_t TestSettings::*given;
  Range TestSettings::*range;
  std::uint64_t limit;       // held while the bounds are read
  std::uint64_t high_limit;  // held on the upper bound after the order and zero checks;
                             // UINT64_MAX where `limit` is the only one
  const char* duplicated;
  const char* illegal;
  const char* too_large;  // for either limit
  const char* reversed;
  const char* zero;
};

inline constexpr RangeSwitch RANGE_SWITCHES[] = {
    {.letter = 'r',
     .given = &TestSettings::size_range_given,
     .range = &TestSettings::size_range,
     .limit = MAX_FILE_SIZE,
     .high_limit = UINT64_MAX,
     .duplicated = "ERROR: duplicated -r switch\n",
     .illegal = "ERROR: -r illegal range number\n",
     .too_large = "ERROR: -r number exceeds 1t (1099511627776 bytes)\n",
     .reversed = "ERROR: -r m..n (n must be larger than m).\n",
     .zero = "ERROR: -r number can not be zero!\n"},
    // Read up to 64 bits, so a reversed or zero range is named before a large one.
    {.letter = 'b',
     .given = &TestSettings::buf_range_given,
     .range = &TestSettings::buf_range,
     .limit = UINT64_MAX,
     .high_limit = MAX_BUFFER_SIZE,
     .duplicated = "ERROR: duplicated -b switch\n",
     .illegal = "ERROR: -b illegal range number\n",
     .too_large = "ERROR: -b number exceeds 16m (16777216 bytes)\n",
     .reversed = "ERROR: -b m..n (n must be larger than m).\n",
     .zero = "ERROR: -b number can not be zero!\n"},
};

// The field of a text switch, with room for its NUL.
template <auto Field>
std::span<char> text_field(TestSettings& s) {
  return s.*Field;
}

// A switch whose text runs up to the next switch; it must not be cut or empty.
struct TextSwitch {
  char letter;
  std::uint16_t TestSettings::*given;
  std::span<char> (*field)(TestSettings&);
  const char* duplicated;
  const char* too_long;
  const char* empty;
};

inline constexpr TextSwitch TEXT_SWITCHES[] = {
    // Blanks separate destinations; "--" stands for a hyphen in a name
    // (/mnt/nas--01 is /mnt/nas-01), so mount points with hyphens can be named.
    {.letter = 't',
     .given = &TestSettings::dest_list_given,
     .field = text_field<&TestSettings::dest_list>,
     .duplicated = "ERROR: duplicated -t switch\n",
     .too_long = "ERROR: -t destination list too long (at most 199 characters)\n",
     .empty = "ERROR: -t needs destinations \n"},
    {.letter = 'p',
     .given = &TestSettings::pattern_given,
     .field = text_field<&TestSettings::pattern>,
     .duplicated = "ERROR: duplicated -p switch\n",
     .too_long = "ERROR: -p pattern too long (at most 99 characters)\n",
     .empty = "ERROR: -p needs a pattern\n"},
};

// A switch that only turns its setting on; it may be given again.
struct FlagSwitch {
  char letter;
  std::uint16_t TestSettings::*flag;
};

inline constexpr FlagSwitch FLAG_SWITCHES[] = {
    {'c', &TestSettings::continue_mode}, {'L', &TestSettings::no_pass_log},
    {'D', &TestSettings::debug_mode},    {'v', &TestSettings::no_vio},
    {'S', &TestSettings::stop_on_error}, {'P', &TestSettings::prn_log},
};

// The row of `letter` in `rows`, or nullptr.
template <typename Row, std::size_t N>
[[nodiscard]] constexpr const Row* find_switch(const Row (&rows)[N], char letter) {
  for (const Row& row : rows)
    if (row.letter == letter) return &row;
  return nullptr;
}
