// The JSON document: schema "vantor-report/1", a summary over all machines,
// and per machine its commands with their totals, errors, failure records and
// (unless --summary) every copy.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/file_source.h"
#include "reader/log_parser.h"
#include "reader/model.h"

namespace reader {

using Json = nlohmann::ordered_json;

struct Skipped {
  std::string log;
  std::string reason;
};

Json summary_json(const std::vector<MachineLog>& logs);
Json machine_json(const MachineLog& log, bool with_commands);
Json command_json(const Command& c, std::size_t index);
Json copy_json(const Command& c, const CopyRecord& r);
std::string dump(const Json& j);

// The whole document without the copy lists.
Json report_json(const std::vector<MachineLog>& logs, const std::vector<Skipped>& skipped);
// The same text, written a command at a time so that no tree of the whole
// document is held in memory.
void write_summary_json(platform::OutputFile* out, const std::vector<MachineLog>& logs,
                        const std::vector<Skipped>& skipped);

// Writes the document with every copy, streaming the copies of each log as a
// second parse of that log delivers them.
class JsonCopyWriter : public CopySink {
 public:
  explicit JsonCopyWriter(platform::OutputFile* out) : out_(out) {}
  void begin(const std::vector<MachineLog>& logs);
  void begin_machine(const MachineLog& log, bool first);
  void command_begin(const MachineLog& log, std::size_t command) override;
  void copy(const MachineLog& log, std::size_t command, const CopyRecord& copy) override;
  void command_end(const MachineLog& log, std::size_t command) override;
  void end_machine();
  void end(const std::vector<Skipped>& skipped);

 private:
  platform::OutputFile* out_;
  bool first_copy_ = true;
};

}  // namespace reader
