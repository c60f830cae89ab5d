// Helpers shared by the report tests and their child programs.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/settings.h"
#include "core/text.h"

// Appends a destination with these totals to dest_table.
inline void add_destination(const char* name, double bytes, double rate, std::uint32_t passes,
                            std::uint32_t failures) {
  DestEntry& d = dest_table[dest_count++];
  copy_text(d.name, name);
  d.total_bytes = bytes;
  d.avg_rate = rate;
  d.pass_count = passes;
  d.fail_count = failures;
}

// Everything a shell command prints on its standard output.
inline std::string command_output(const std::string& command) {
  std::string text;
  if (std::FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) text.append(buffer, n);
    pclose(p);
  }
  return text;
}
