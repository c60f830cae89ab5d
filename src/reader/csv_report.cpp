/*
 * Builds the CSV row of each copy in row_ and writes it to the output file in one call. header()
 * has to come before the rows and machine() before a log's copies, since copy() puts the stored ID
 * in the first column. The cells of a copy go through field(), which adds quotes, formula guard
 * and separator; their order must match the column names in header().
 */
#include "reader/csv_report.h"

#include <cstdio>

namespace reader {

void CsvWriter::header() {
  out_->write(
      "machine,log,command,line,direction,destination,bytes,buffer,rate,verdict,error,time,");
  out_->write(DIFFERENCE_CSV_HEADER.data(), DIFFERENCE_CSV_HEADER.size());
  out_->write("\r\n");
}

bool spreadsheet_would_run(std::string_view cell) {
  return !cell.empty() && (cell[0] == '=' || cell[0] == '+' || cell[0] == '-' || cell[0] == '@' ||
                           cell[0] == '\t' || cell[0] == '\r');
}

void CsvWriter::field(std::string_view text, bool last) {
  const bool guard = spreadsheet_would_run(text);
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    if (guard) row_.push_back('\'');
    row_.append(text);
  } else {
    // The guard goes inside the quotes, where it becomes the first character of the cell: =A,"b"
    // is written as "'=A,""b""".
    row_.push_back('"');
    if (guard) row_.push_back('\'');
    for (char c : text) {
      if (c == '"') row_.push_back('"');
      row_.push_back(c);
    }
    row_.push_back('"');
  }
  row_.append(last ? "\r\n" : ",");
}

void CsvWriter::copy(const MachineLog& log, std::size_t command, const CopyRecord& r) {
  const Command& c = log.commands[command];
  row_.clear();
  char number[32];
  field(id_);
  field(log.path);
  std::snprintf(number, sizeof number, "%llu", static_cast<unsigned long long>(c.number));
  field(number);
  std::snprintf(number, sizeof number, "%llu", static_cast<unsigned long long>(r.line));
  field(number);
  field(direction_name(r.direction));
  field(r.dest >= 0 ? std::string_view(c.dests[r.dest].name) : std::string_view(r.printed));
  if (r.has_bytes)
    std::snprintf(number, sizeof number, "%llu", static_cast<unsigned long long>(r.bytes));
  // Without a byte count, number still holds the line number from above, so the flag is tested
  // again to leave the cell empty.
  field(r.has_bytes ? number : "");
  if (r.has_buffer) std::snprintf(number, sizeof number, "%u", r.buffer);
  field(r.has_buffer ? number : "");
  // The rate is kept in tenths and printed without floating point: 1234 becomes 123.4.
  if (r.has_rate)
    std::snprintf(number, sizeof number, "%llu.%llu",
                  static_cast<unsigned long long>(r.rate_tenths / 10),
                  static_cast<unsigned long long>(r.rate_tenths % 10));
  field(r.has_rate ? number : "");
  field(verdict_name(r.verdict));
  field(r.error);
  field(r.time == NO_TIME ? std::string() : iso_time(r.time));
  std::string details[DIFFERENCE_CSV_COLUMNS];
  difference_csv(r.difference.get(), details);
  for (int i = 0; i < DIFFERENCE_CSV_COLUMNS; ++i)
    field(details[i], i == DIFFERENCE_CSV_COLUMNS - 1);
  out_->write(row_);
}

}  // namespace reader
