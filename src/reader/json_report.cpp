/*
 * Builds the JSON report from parsed logs, either as one tree or as text written piece by piece.
 * The builders return one object each, and the streaming writers join those objects by cutting off
 * a brace and adding the lists by hand, so a key changed in a builder changes in both forms.
 * JsonCopyWriter needs its calls in order: begin, then for each log begin_machine, its commands
 * and end_machine, then end. Within a command, command_begin comes first, then the copies, then
 * command_end.
 */
#include "reader/json_report.h"

#include <cmath>

#include "reader/verdict.h"

namespace reader {

namespace {

Json time_json(std::int64_t t) { return t == NO_TIME ? Json(nullptr) : Json(iso_time(t)); }

// Everything but the closing brace, so that a list can be appended.
std::string open_object(const Json& j) {
  // The value must be an object, since its last character is cut off unseen. {"a":1} becomes
  // {"a":1, ready for another key, while an empty object leaves a lone { and gets no comma.
  std::string text = dump(j);
  text.pop_back();
  if (text.size() > 1) text.push_back(',');
  return text;
}

// A table's byte total is printed as a whole number: keep it one.
Json byte_count(double b) {
  // The bound lies just below 2^63, so the cast cannot overflow. 1500.0 is written as 1500;
  // negative, fractional and larger values stay doubles.
  if (b >= 0 && b < 9.2e18 && std::floor(b) == b) return Json(static_cast<std::uint64_t>(b));
  return Json(b);
}

// The counts a machine and the summary both give, in this order.
void put_counts(Json& j, const Counts& n) {
  j["passes"] = n.passes;
  j["failures"] = n.failures;
  j["copy_errors"] = n.copy_errors;
  j["errors"] = n.errors;
}

}  // namespace

std::string dump(const Json& j) {
  // Log text is whatever the machine wrote; bytes that are not UTF-8 become U+FFFD.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Json copy_json(const Command& c, const CopyRecord& r) {
  Json j;
  j["line"] = r.line;
  j["direction"] = direction_name(r.direction);
  // A negative index means the copy has no entry in the command's list, so the name as printed on
  // its line is used.
  j["destination"] = r.dest >= 0 ? c.dests[r.dest].name : std::string(r.printed);
  // A value missing from the log becomes null, not 0, so that it can be told from a real zero.
  j["bytes"] = r.has_bytes ? Json(r.bytes) : Json(nullptr);
  j["buffer"] = r.has_buffer ? Json(r.buffer) : Json(nullptr);
  j["rate"] = r.has_rate ? Json(r.rate()) : Json(nullptr);
  j["verdict"] = verdict_name(r.verdict);
  j["error"] = r.error.empty() ? Json(nullptr) : Json(r.error);
  j["time"] = time_json(r.time);
  return j;
}

Json command_json(const Command& c, std::size_t index) {
  Json j;
  (void)index;
  // The number given while parsing, not the place in the vector: the parser folds commands away,
  // so the two can differ.
  j["index"] = c.number;
  j["line"] = c.line;
  j["comment"] = c.comment;
  j["options"] = c.has_options ? Json(c.options) : Json(nullptr);
  // Starting from an object makes a command without settings give {} instead of null. If a key
  // comes twice, the later value replaces the earlier one.
  Json settings = Json::object();
  for (const auto& [key, value] : c.settings) settings[key] = value;
  j["settings"] = settings;
  j["start"] = time_json(c.first_time());
  j["end"] = time_json(c.last_time());
  j["ended"] = ended_name(c.ended);
  j["verdict"] = outcome_name(command_outcome(c));
  j["copies_logged"] = c.copies;
  j["passes"] = c.passes();
  j["failure_count"] = c.failures_count();
  j["copy_errors"] = c.copy_errors();
  j["unexplained_failures"] = c.unexplained;
  // An explicit array makes an empty list come out as [] instead of null; the lists below start
  // the same way.
  Json checks = Json::array();
  for (const Check& k : c.checks) {
    checks.push_back(
        {{"name", k.name}, {"ok", k.ok}, {"error", k.ok ? Json(nullptr) : Json(k.error)}});
  }
  j["checks"] = checks;
  Json dests = Json::array();
  for (const DestTotals& d : c.dests) {
    Json e;
    e["name"] = d.name;
    e["bytes"] = byte_count(d.total_bytes());
    e["avg_rate"] = d.in_table ? Json(d.table_rate) : Json(nullptr);
    e["passes"] = d.total_passes();
    e["failures"] = d.total_failures();
    e["copy_errors"] = d.copy_errors;
    e["copies"] = d.copies;
    // Names the source of the totals. The parser clears in_table when copies follow the last
    // table, and then the average rate above is null too.
    e["totals"] = d.in_table ? "table" : "copies";
    dests.push_back(e);
  }
  j["destinations"] = dests;
  j["destinations_omitted"] = c.dests_omitted;
  Json errors = Json::array();
  for (const ErrorLine& e : c.errors) {
    errors.push_back({{"line", e.line},
                      {"text", e.text},
                      {"destination", e.destination.empty() ? Json(nullptr) : Json(e.destination)},
                      {"kind", e.kind},
                      {"reason", e.reason.empty() ? Json(nullptr) : Json(e.reason)}});
  }
  j["errors"] = errors;
  j["errors_omitted"] = c.errors_omitted;
  Json failures = Json::array();
  for (const Failure& f : c.failures) {
    failures.push_back({{"line", f.line},
                        {"time", time_json(f.time)},
                        {"machine", f.machine},
                        {"comment", f.comment},
                        {"destination", f.destination},
                        {"reported_size", f.has_size ? Json(f.reported_size) : Json(nullptr)},
                        {"kind", f.kind},
                        {"error", f.error},
                        {"difference", difference_json(f.difference.get())}});
  }
  j["failures"] = failures;
  j["failures_omitted"] = c.failures_omitted;
  return j;
}

Json machine_json(const MachineLog& log, bool with_commands) {
  const MachineSummary m = summarize(log);
  Json j;
  j["id"] = log.id;
  j["id_source"] = log.id_source;
  j["log"] = log.path;
  j["verdict"] = outcome_name(m.outcome);
  // A log without commands counts as truncated, which also keeps back() off an empty vector.
  // Otherwise the newest command tells how the log ended.
  j["ended"] = log.commands.empty() ? "truncated" : ended_name(log.commands.back().ended);
  j["finished"] = m.finished;
  put_counts(j, m.counts);
  j["warnings"] = m.counts.warnings;
  j["commands_omitted"] = log.omitted.commands;
  // Without this key the object can be reopened by open_object, and the streaming writers add
  // "commands" themselves as its last member.
  if (with_commands) {
    Json commands = Json::array();
    for (std::size_t i = 0; i < log.commands.size(); ++i)
      commands.push_back(command_json(log.commands[i], i));
    j["commands"] = commands;
  }
  return j;
}

Json summary_json(const std::vector<MachineLog>& logs) {
  const Summary s = summarize(logs);
  Json j;
  j["verdict"] = outcome_name(s.outcome);
  j["machines"] = s.machines.size();
  j["commands"] = s.counts.commands;
  put_counts(j, s.counts);
  j["copies_logged"] = s.counts.copies;
  j["destinations"] = s.destinations.size();
  j["all_finished"] = s.all_finished;
  j["first_time"] = time_json(s.first);
  j["last_time"] = time_json(s.last);
  return j;
}

Json report_json(const std::vector<MachineLog>& logs, const std::vector<Skipped>& skipped) {
  Json j;
  j["schema"] = "vantor-report/1";
  j["summary"] = summary_json(logs);
  Json machines = Json::array();
  for (const MachineLog& log : logs) machines.push_back(machine_json(log, true));
  j["machines"] = machines;
  Json s = Json::array();
  for (const Skipped& k : skipped) s.push_back({{"log", k.log}, {"reason", k.reason}});
  j["skipped"] = s;
  return j;
}

void write_summary_json(platform::OutputFile* out, const std::vector<MachineLog>& logs,
                        const std::vector<Skipped>& skipped) {
  Json head;
  head["schema"] = "vantor-report/1";
  head["summary"] = summary_json(logs);
  // The pieces written by hand must keep the key order of report_json: schema, summary, machines,
  // skipped.
  out->write(open_object(head));
  out->write("\"machines\":[");
  for (std::size_t m = 0; m < logs.size(); ++m) {
    if (m > 0) out->write(",");
    out->write(open_object(machine_json(logs[m], false)));
    out->write("\"commands\":[");
    for (std::size_t c = 0; c < logs[m].commands.size(); ++c) {
      if (c > 0) out->write(",");
      out->write(dump(command_json(logs[m].commands[c], c)));
    }
    // Closes the command list and then the machine object that open_object left open.
    out->write("]}");
  }
  Json s = Json::array();
  for (const Skipped& k : skipped) s.push_back({{"log", k.log}, {"reason", k.reason}});
  out->write("],\"skipped\":");
  out->write(dump(s));
  out->write("}\n");
}

void JsonCopyWriter::begin(const std::vector<MachineLog>& logs) {
  Json head;
  head["schema"] = "vantor-report/1";
  head["summary"] = summary_json(logs);
  // Leaves the outer object and the machines list open; end() closes both, so each needs the
  // other.
  out_->write(open_object(head));
  out_->write("\"machines\":[");
}

void JsonCopyWriter::begin_machine(const MachineLog& log, bool first) {
  if (!first) out_->write(",");
  out_->write(open_object(machine_json(log, false)));
  out_->write("\"commands\":[");
}

void JsonCopyWriter::command_begin(const MachineLog&, std::size_t command) {
  // The copies come first: the command's error lines and failure records
  // are complete only at its end.
  if (command > 0) out_->write(",");
  out_->write("{\"copies\":[");
  // Each command has its own copy list, so the first copy after this gets no comma.
  first_copy_ = true;
}

void JsonCopyWriter::copy(const MachineLog& log, std::size_t command, const CopyRecord& r) {
  if (!first_copy_) out_->write(",");
  first_copy_ = false;
  out_->write(dump(copy_json(log.commands[command], r)));
}

void JsonCopyWriter::command_end(const MachineLog& log, std::size_t command) {
  // The command's object is already open and holds "copies", so the opening brace of this text
  // becomes a comma: {"index":0,...} turns into ,"index":0,...}. Its closing brace then ends the
  // command.
  std::string rest = dump(command_json(log.commands[command], command));
  rest[0] = ',';
  out_->write("]");
  out_->write(rest);
}

void JsonCopyWriter::end_machine() { out_->write("]}"); }

void JsonCopyWriter::end(const std::vector<Skipped>& skipped) {
  Json s = Json::array();
  for (const Skipped& k : skipped) s.push_back({{"log", k.log}, {"reason", k.reason}});
  out_->write("],\"skipped\":");
  out_->write(dump(s));
  out_->write("}\n");
}

}  // namespace reader
