// Checks of a command's raw text, made before anything is written for it.
#pragma once
#include <cstddef>

// Whether the hyphen at command[at] starts a switch: it starts a word (at the
// start, after a blank, a tab or a line feed) and is not the first of a pair.
[[nodiscard]] bool starts_switch(const char* command, std::size_t at);

// The first single hyphen glued to the character before it (a pair of
// hyphens counts as one character), or nullptr when there is none.
[[nodiscard]] const char* find_glued_hyphen(const char* command);

// False (after an ERROR naming what is wrong) when the command holds a glued
// single hyphen, or a control character in the text of -C or a text switch
// (-t, -p).
[[nodiscard]] bool precheck_command(const char* command);
