// The switch parser: runs one command.
#pragma once
#include <cstdint>

std::int16_t parse_command(const char* command);
// 0 and *value set when the whole text is a number, else 1 and nothing stored.
std::uint16_t parse_number(const char* text, std::uint32_t* value);
