/*
 * Turns the parsed logs into JUnit XML, one testsuite for each log. write_junit makes a Suite per
 * log, and its xml() walks the commands, appending testcases to a body while the public counters
 * go up. The suite's opening tag is put together last because its attributes hold the final
 * counts. write_junit adds up the same counters for the document's own tag, so it reads them after
 * xml() has run. Log text goes through xml_text on its way into the markup.
 */
#include "reader/junit_report.h"

#include <cstdio>

#include "reader/verdict.h"

namespace reader {

namespace {

// U+FFFD as UTF-8 bytes.
constexpr const char* REPLACEMENT = "\xEF\xBF\xBD";

// Length of the UTF-8 sequence at `s[i]`, 0 when it is not a valid one.
std::size_t utf8_length(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  // The high bits of the first byte give the length: 0xxxxxxx is 1, 110xxxxx 2, 1110xxxx 3 and
  // 11110xxx 4. A continuation byte in first place gives 0.
  std::size_t n = c < 0x80           ? 1
                  : (c >> 5) == 0x6  ? 2
                  : (c >> 4) == 0xE  ? 3
                  : (c >> 3) == 0x1E ? 4
                                     : 0;
  // A sequence cut off by the end of the text counts as invalid; this also keeps the reads below
  // in range.
  if (n == 0 || i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  if (n == 2 && c < 0xC2) return 0;  // overlong
  if (n == 3) {
    const auto c1 = static_cast<unsigned char>(s[i + 1]);
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0)) return 0;  // overlong, surrogate
    // U+FFFE and U+FFFF are valid UTF-8, but XML 1.0 does not allow them.
    if (c == 0xEF && c1 == 0xBF && static_cast<unsigned char>(s[i + 2]) >= 0xBE) return 0;
  }
  if (n == 4) {
    const auto c1 = static_cast<unsigned char>(s[i + 1]);
    // F0 followed by less than 90 is overlong; anything above F4 8F lies past U+10FFFF, the last
    // code point.
    if ((c == 0xF0 && c1 < 0x90) || c > 0xF4 || (c == 0xF4 && c1 >= 0x90)) return 0;
  }
  return n;
}

std::string seconds(double s) {
  char b[32];
  std::snprintf(b, sizeof b, "%.3f", s < 0 ? 0.0 : s);
  return b;
}

double span(std::int64_t a, std::int64_t b) {
  // An unknown time or an end before its start counts as 0, so that a bad clock takes nothing off
  // the suite's total.
  return a == NO_TIME || b == NO_TIME || b < a ? 0.0 : static_cast<double>(b - a);
}

// Seconds the destination's copies took: its bytes over its average rate
// (Kb/sec is bytes per millisecond).
double transfer_seconds(const DestTotals& d) {
  // 5,000,000 bytes at 500 Kb/sec are 5,000,000 / 500,000 = 10 seconds. Without a usable table
  // rate the time is 0, which also avoids dividing by zero.
  return d.in_table && d.table_rate > 0 ? d.total_bytes() / (d.table_rate * 1000.0) : 0.0;
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// Holds references, so the log and its summary must outlive it. xml() adds to the counters and the
// body without resetting them, so it is to be called once per object.
class Suite {
 public:
  Suite(const MachineLog& log, const MachineSummary& sum) : log_(log), sum_(sum) {}
  std::string xml();
  std::uint64_t tests = 0, failures = 0, errors = 0;
  double time = 0;

 private:
  void testcase(const Command& c, const DestTotals* d, const std::string& name);
  void omitted();
  const MachineLog& log_;
  const MachineSummary& sum_;
  std::string body_;
};

// The commands past the bound have no testcases of their own: one stands for
// them all, so that their failures still fail the suite.
void Suite::omitted() {
  const OmittedCommands& o = log_.omitted;
  ++tests;
  std::string inner;
  auto element = [&](const char* tag, const std::string& type, const std::string& message) {
    inner += "      <" + std::string(tag) + " type=\"" + type + "\" message=\"" +
             xml_text(message, true) + "\"/>\n";
  };
  if (o.failed > 0) {
    element("failure", "count",
            std::to_string(o.failed) + " of these commands failed: " + std::to_string(o.failures) +
                " compare failures, " + std::to_string(o.copy_errors) + " copy errors");
    ++failures;
  }
  // ERROR lines count here whatever the outcome of their commands, so this one testcase can hold
  // both a failure and an error.
  if (o.incomplete > 0 || o.errors > 0) {
    element("error", "count",
            std::to_string(o.errors) + " ERROR lines; " + std::to_string(o.incomplete) +
                " commands INCOMPLETE");
    ++errors;
  }
  body_ += "    <testcase classname=\"" + xml_text(log_.id, true) + ".omitted\" name=\"" +
           std::to_string(o.commands) + " commands not listed\" time=\"0.000\"";
  body_ += inner.empty() ? "/>\n" : ">\n" + inner + "    </testcase>\n";
}

void Suite::testcase(const Command& c, const DestTotals* d, const std::string& name) {
  ++tests;
  const std::string classname = log_.id + ".command" + std::to_string(c.number);
  std::string inner;
  bool failed = false, errored = false;
  auto element = [&](const char* tag, const std::string& type, const std::string& message,
                     const std::string& text) {
    inner += "      <" + std::string(tag) + " type=\"" + xml_text(type, true) + "\" message=\"" +
             xml_text(message, true) + "\">" + xml_text(text, false) + "</" + tag + ">\n";
  };
  // Without a destination the case stands for the command itself, and the empty name then picks
  // out the ERROR lines that name no destination.
  const std::string dest = d != nullptr ? d->name : std::string();
  if (d != nullptr) {
    std::uint64_t shown = 0;
    for (const Failure& f : c.failures) {
      if (f.destination != dest) continue;
      ++shown;
      std::string text = f.error;
      std::string message =
          f.error.empty() ? "failure record without an error line" : first_line(f.error);
      // The details replace the message alone; the full error text still goes into the element's
      // body.
      if (const DifferenceDetails* diff = f.difference.get()) {
        // Where the copy differs, in the message a CI page shows first.
        std::string where;
        if (diff->has_first) where += "first difference at byte " + std::to_string(diff->first);
        if (diff->has_last) where += ", last at " + std::to_string(diff->last);
        if (diff->has_bytes) where += ", " + std::to_string(diff->bytes) + " bytes differ";
        if (!where.empty()) message = "the copy differs: " + where;
      }
      if (f.has_size)
        text += (text.empty() ? "" : "\n") + std::string("reported size ") +
                std::to_string(f.reported_size);
      text += "\nlog line " + std::to_string(f.line);
      element("failure", f.kind, message, text);
      failed = true;
    }
    // The totals can exceed the records listed: 5 compare failures and 1 copy error with 4 records
    // shown give one more element saying 2 are not listed.
    const std::uint64_t counted = d->total_failures() + d->copy_errors;
    if (counted > shown) {
      element("failure", "count",
              std::to_string(d->total_failures()) + " compare failures, " +
                  std::to_string(d->copy_errors) + " copy errors",
              std::to_string(counted - shown) + " not listed in the log's failure records");
      failed = true;
    }
  }
  for (const ErrorLine& e : c.errors) {
    if (e.destination != dest) continue;
    element("error", e.kind, first_line(e.text), e.text + "\nlog line " + std::to_string(e.line));
    errored = true;
  }
  // Omitted lines are known by number alone, not by destination, so they go to the command's own
  // case.
  if (d == nullptr && c.errors_omitted > 0) {
    element("error", "count", std::to_string(c.errors_omitted) + " more ERROR lines", "");
    errored = true;
  }
  const Outcome o = command_outcome(c);
  // The outcome belongs to the command, so each of its testcases gets this error.
  if (o == Outcome::incomplete) {
    element("error", "incomplete",
            std::string("INCOMPLETE: the command ended ") + ended_name(c.ended) +
                (c.passes() == 0 ? ", before its first compare" : ""),
            "");
    errored = true;
  }
  // Adds 0 or 1: a testcase counts once, however many elements it holds.
  failures += failed;
  errors += errored;
  const double t = d != nullptr ? transfer_seconds(*d) : 0.0;
  body_ += "    <testcase classname=\"" + xml_text(classname, true) + "\" name=\"" +
           xml_text(name, true) + "\" time=\"" + seconds(t) + "\"";
  if (inner.empty()) {
    body_ += "/>\n";
  } else {
    body_ += ">\n" + inner + "    </testcase>\n";
  }
}

std::string Suite::xml() {
  std::int64_t first = NO_TIME;
  for (const Command& c : log_.commands) {
    // Summed per command, so idle time between commands is left out.
    time += span(c.first_time(), c.last_time());
    if (first == NO_TIME) first = c.first_time();
    // A command without destinations, or with errors that belong to none, needs a case of its own;
    // otherwise it or those errors would be missing from the report.
    bool command_errors = c.dests.empty();
    for (const ErrorLine& e : c.errors) command_errors = command_errors || e.destination.empty();
    if (c.errors_omitted > 0) command_errors = true;
    for (const DestTotals& d : c.dests) testcase(c, &d, d.name);
    if (command_errors) testcase(c, nullptr, "(command)");
  }
  if (log_.omitted.commands > 0) omitted();
  std::string head = "  <testsuite name=\"" + xml_text(log_.id, true) + "\" tests=\"" +
                     std::to_string(tests) + "\" failures=\"" + std::to_string(failures) +
                     "\" errors=\"" + std::to_string(errors) + "\" skipped=\"0\" time=\"" +
                     seconds(time) + "\"";
  if (first != NO_TIME) head += " timestamp=\"" + iso_time(first) + "\"";
  head += ">\n    <properties>\n";
  auto property = [&](const char* name, const std::string& value) {
    head += "      <property name=\"" + std::string(name) + "\" value=\"" + xml_text(value, true) +
            "\"/>\n";
  };
  property("log", log_.path);
  property("verdict", outcome_name(sum_.outcome));
  property("commands", std::to_string(sum_.counts.commands));
  if (log_.omitted.commands > 0)
    property("commands_omitted", std::to_string(log_.omitted.commands));
  head += "    </properties>\n";
  return head + body_ + "  </testsuite>\n";
}

}  // namespace

std::string xml_text(std::string_view text, bool attribute) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    const std::size_t n = utf8_length(text, i);
    if (n == 0) {
      // Replaces one byte and moves on by one, so a bad byte does not swallow valid text after it.
      // A three-byte sequence cut after its second byte gives two replacement characters.
      out += REPLACEMENT;
      ++i;
      continue;
    }
    if (n > 1) {
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    ++i;
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += attribute ? "&quot;" : "\""; break;
      // An XML parser turns a raw tab or newline in an attribute into a space, and a raw carriage
      // return into a newline even in text; character references keep them.
      case '\t': out += attribute ? "&#9;" : "\t"; break;
      case '\n': out += attribute ? "&#10;" : "\n"; break;
      case '\r': out += "&#13;"; break;
      default:
        // XML 1.0 forbids the other control characters below 0x20 even as references, so they are
        // replaced; 0x7F is treated the same way.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
          out += REPLACEMENT;
        else
          out.push_back(c);
    }
  }
  return out;
}

void write_junit(platform::OutputFile* out, const std::vector<MachineLog>& logs) {
  std::string body;
  std::uint64_t tests = 0, failures = 0, errors = 0;
  double time = 0;
  const Summary sum = summarize(logs);
  for (std::size_t m = 0; m < logs.size(); ++m) {
    // Pairs by position: summarize has to give one machine per log, in the same order.
    Suite s(logs[m], sum.machines[m]);
    body += s.xml();
    tests += s.tests;
    failures += s.failures;
    errors += s.errors;
    time += s.time;
  }
  out->write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  out->write("<testsuites name=\"vantor-report\" tests=\"" + std::to_string(tests) +
             "\" failures=\"" + std::to_string(failures) + "\" errors=\"" + std::to_string(errors) +
             "\" time=\"" + seconds(time) + "\">\n");
  out->write(body);
  out->write("</testsuites>\n");
}

}  // namespace reader
