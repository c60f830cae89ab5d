#include "intake/precheck.h"

#include <cstdio>
#include <cstring>

#include "intake/switch_table.h"

namespace {

// What separates words; a line feed at a switch's place ends the command.
[[nodiscard]] bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// A tab separates words; every other byte below 0x20 would break a log line.
[[nodiscard]] bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\t'; }

// The comment is a text too, though the log setup takes it by its own rule.
[[nodiscard]] bool holds_text(char letter) {
  return letter == 'C' || find_switch(TEXT_SWITCHES, letter) != nullptr;
}

}  // namespace

bool starts_switch(const char* command, std::size_t at) {
  return command[at] == '-' && command[at + 1] != '-' && (at == 0 || is_separator(command[at - 1]));
}

const char* find_glued_hyphen(const char* command) {
  for (std::size_t i = 0; command[i] != '\0'; ++i) {
    if (command[i] != '-') continue;
    if (command[i + 1] == '-') {
      ++i;  // a pair stands for one hyphen
      continue;
    }
    if (i > 0 && !is_separator(command[i - 1])) return command + i;
  }
  return nullptr;
}

bool precheck_command(const char* command) {
  if (const char* hyphen = find_glued_hyphen(command); hyphen != nullptr) {
    const char* start = hyphen;
    while (start > command && !is_separator(start[-1])) --start;
    const std::size_t length = std::strcspn(start, " \t\n");
    std::printf("ERROR: a single hyphen inside \"%.*s\" starts no switch; write it as \"--\"\n",
                static_cast<int>(length), start);
    return false;
  }
  char letter = '\0';  // the switch whose argument is being read
  for (std::size_t i = 0; command[i] != '\0'; ++i) {
    if (starts_switch(command, i)) letter = command[i + 1];
    if (is_control(command[i]) && holds_text(letter)) {
      std::printf("ERROR: -%c holds a control character (0x%02X); its text must be printable\n",
                  letter, static_cast<unsigned>(static_cast<unsigned char>(command[i])));
      return false;
    }
  }
  return true;
}
