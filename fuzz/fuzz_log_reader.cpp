// The log reader on arbitrary bytes: any input parses without a crash, a hang
// or a sanitizer report, and every report built from it can be written.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "reader/html_report.h"
#include "reader/json_report.h"
#include "reader/read_log.h"

namespace {

class Count : public reader::CopySink {
 public:
  void copy(const reader::MachineLog& log, std::size_t command,
            const reader::CopyRecord& r) override {
    // The JSON of every copy, as the full report writes it.
    n += reader::dump(reader::copy_json(log.commands[command], r)).size();
  }
  std::size_t n = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Count sink;
  std::vector<reader::MachineLog> logs;
  logs.push_back(
      reader::parse_text("fuzz.log", reinterpret_cast<const char*>(data), size, 2026, &sink));
  reader::settle_machine_id(&logs.back(), "");
  reader::dump(reader::report_json(logs, {}));
  reader::html_report(logs, {}, "fuzz");
  return 0;
}
