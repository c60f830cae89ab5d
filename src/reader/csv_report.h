// One CSV row per copy line (RFC 4180: CR LF, fields quoted when needed),
// written as the second parse of each log delivers the copies. Text from the
// log that a spreadsheet would run as a formula is neutralised.
#pragma once

#include <string>
#include <string_view>

#include "platform/file_source.h"
#include "reader/log_parser.h"

namespace reader {

// A cell a spreadsheet would take for a formula (= + - @, or a leading tab or
// CR); such a cell is written with a ' in front.
[[nodiscard]] bool spreadsheet_would_run(std::string_view cell);

class CsvWriter : public CopySink {
 public:
  explicit CsvWriter(platform::OutputFile* out) : out_(out) {}
  void header();
  // The ID the first parse settled on (the second one has not seen the end yet).
  void machine(const std::string& id) { id_ = id; }
  void copy(const MachineLog& log, std::size_t command, const CopyRecord& copy) override;

 private:
  void field(std::string_view text, bool last = false);
  platform::OutputFile* out_;
  std::string id_;
  std::string row_;
};

}  // namespace reader
