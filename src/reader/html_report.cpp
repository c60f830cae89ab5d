/*
 * Builds the whole HTML report as one string. The logs are first reduced to a summary with an
 * outcome and to merged rate series; then the add_ functions append their parts to one Page in
 * document order. That order is fixed, because some tags are opened in one function and closed in
 * another: add_head opens the body, add_banner opens main, and add_tail closes both. A machine's
 * index in the logs also selects its summary and forms its link anchor, so the two lists must stay
 * in step.
 */
#include "reader/html_report.h"

#include <algorithm>
#include <map>

#include "reader/difference_html.h"
#include "reader/html_charts.h"
#include "reader/html_text.h"
#include "reader/verdict.h"

namespace reader {

namespace {

using namespace html;

// The failure limit holds for the whole page, while the error and warning limits apply to each
// machine's section.
constexpr std::size_t SHOW_FAILURES = 1000;
constexpr std::size_t SHOW_ERRORS = 50;
constexpr std::size_t SHOW_WARNINGS = 20;

// Outcome names serve directly as class names here, so the PASS, FAIL, INCOMPLETE and STOPPED
// rules must match what outcome_name returns. The own and shared rules rely on the group classes
// that the chart functions write.
const char* CSS = R"CSS(
:root{--ok:#15803d;--bad:#b91c1c;--warn:#b45309;--ink:#1f2937;--mute:#6b7280;--line:#e5e7eb;--bg:#f8fafc}
*{box-sizing:border-box}body{margin:0;font:14px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;color:var(--ink);background:var(--bg)}
header.banner{padding:22px 32px;color:#fff;display:flex;gap:28px;align-items:center;flex-wrap:wrap}
header.PASS{background:linear-gradient(90deg,#166534,#15803d)}header.FAIL{background:linear-gradient(90deg,#7f1d1d,#b91c1c)}
header.INCOMPLETE{background:linear-gradient(90deg,#78350f,#b45309)}header.STOPPED{background:linear-gradient(90deg,#1e3a8a,#2563eb)}
.why{font-size:16px;font-weight:600;margin-top:4px}
.badge.INCOMPLETE{background:var(--warn)}.badge.STOPPED{background:#2563eb}
.scales .shared{display:none}#shared-scale:checked~.scales .shared{display:inline}#shared-scale:checked~.scales .own{display:none}
.verdict{font-size:44px;font-weight:800;letter-spacing:2px}
.tiles{display:flex;gap:12px;flex-wrap:wrap}.tile{background:rgba(255,255,255,.14);border-radius:8px;padding:8px 14px;min-width:96px}
.tile b{display:block;font-size:20px}.tile span{font-size:12px;opacity:.9}
main{padding:18px 32px;max-width:1400px}
h2{margin:28px 0 10px;font-size:19px;border-bottom:2px solid var(--line);padding-bottom:4px}
h3{margin:18px 0 6px;font-size:15px}
table{border-collapse:collapse;background:#fff;box-shadow:0 1px 2px rgba(0,0,0,.06);font-size:13px}
th,td{padding:5px 10px;border-bottom:1px solid var(--line);text-align:left;vertical-align:top}
th{background:#f1f5f9;font-weight:600;white-space:nowrap}th.sort{cursor:pointer}th.sort:after{content:" \2195";color:var(--mute)}
td.n{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}
tr.bad td{background:#fef2f2}td.bad{color:var(--bad);font-weight:700}td.warn{color:var(--warn);font-weight:700}
.badge{display:inline-block;padding:1px 8px;border-radius:10px;color:#fff;font-size:12px;font-weight:700}
.badge.PASS{background:var(--ok)}.badge.FAIL{background:var(--bad)}.badge.note{background:var(--warn)}
.chart{background:#fff;box-shadow:0 1px 2px rgba(0,0,0,.06);border-radius:6px;display:block;max-width:100%;height:auto}
.grid{stroke:#eef0f3}.axis{stroke:#9ca3af}.tick,.unit{font-size:11px;fill:#6b7280}
.band{opacity:.16;stroke:none}.line{fill:none;stroke-width:1.8}
.fail-mark{fill:var(--bad)}
.legend{display:flex;flex-wrap:wrap;gap:4px 16px;margin:4px 0 14px;font-size:12px;color:var(--mute)}
.sw{display:inline-block;width:14px;height:4px;border-radius:2px;vertical-align:middle;margin-right:5px}
pre{margin:0;white-space:pre-wrap;font:12px/1.35 ui-monospace,Menlo,Consolas,monospace}
.mute{color:var(--mute)}section.machine{margin-top:22px;padding:12px 16px;background:#fff;border-radius:6px;box-shadow:0 1px 2px rgba(0,0,0,.06)}
section.machine table{box-shadow:none}
nav a{margin-right:10px}
)CSS";

// Sorting only: every table reads fine without it.
const char* SCRIPT = R"JS(
document.querySelectorAll('table.sortable').forEach(function(t){
  t.querySelectorAll('th').forEach(function(h,i){
    h.classList.add('sort');
    h.addEventListener('click',function(){
      var body=t.tBodies[0],rows=Array.prototype.slice.call(body.rows),up=h.dataset.dir!=='up';
      h.dataset.dir=up?'up':'down';
      rows.sort(function(a,b){
        var x=a.cells[i],y=b.cells[i],p=x.dataset.v,q=y.dataset.v,r;
        if(p!==undefined&&q!==undefined){r=parseFloat(p)-parseFloat(q);}else{r=x.textContent.localeCompare(y.textContent);}
        return up?r:-r;});
      rows.forEach(function(r){body.appendChild(r);});});});});
)JS";

// What the verdict stands for, in words: copy errors are failures too.
std::string verdict_words(const Summary& s) {
  // Widened to the counters' type for count.
  const std::uint64_t machines = s.machines.size();
  const Counts& n = s.counts;
  if (s.outcome == Outcome::fail) {
    // Both main counts are given even when one is zero, as in "1 copy error, 0 compare failures",
    // so the reader sees which kind failed. Error lines are mentioned only when there are some.
    return "FAIL: " + count(n.copy_errors) + " copy error" + (n.copy_errors == 1 ? "" : "s") +
           ", " + count(n.failures) + " compare failure" + (n.failures == 1 ? "" : "s") +
           (n.errors > 0 ? ", " + count(n.errors) + " error line" + (n.errors == 1 ? "" : "s")
                         : "");
  }
  if (s.outcome == Outcome::incomplete) {
    return "INCOMPLETE: " + count(s.incomplete) + " of " + count(machines) +
           " machines did not finish (log cut short, aborted, or no compare); nothing failed";
  }
  if (s.outcome == Outcome::stopped) {
    return "STOPPED: " + count(s.stopped) + " of " + count(machines) +
           " machines ended by Ctrl-C with their statistics; a pass of what ran";
  }
  // Reached for an outcome that none of the branches above handles, so a new outcome needs its own
  // branch or it would read as a pass.
  return "PASS: every command finished and every compare passed";
}

void add_head(Page& p, const char* verdict) {
  p.add("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">");
  // The policy blocks outside resources and allows only inline style and script. An image, font or
  // script file added to the page would not load without a change here.
  p.add(
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'\">");
  p.add("<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">");
  // DIFFERENCE_CSS comes after CSS, so its rules win where both match with equal weight.
  p.add(std::string("<title>") + verdict + " – Vantor results</title><style>" + CSS +
        DIFFERENCE_CSS + "</style></head><body>");
}

// The time span tile: the day is left out of the end when it is the start's.
std::string span_value(std::int64_t first, std::int64_t last) {
  // Without a first time there is no span to show, whatever the last time is.
  if (first == NO_TIME) return "–";
  // The first ten characters of iso_time are the date. A missing end time counts as a different
  // day, so its text is not cut.
  const bool same_day =
      last != NO_TIME && iso_time(first).substr(0, 10) == iso_time(last).substr(0, 10);
  // Skips the ten characters of the date and the separator after it, so a run from 10:00 to 11:30
  // on one day shows the date once.
  return time_text(first) + " → " + time_text(last).substr(same_day ? 11 : 0);
}

std::string span_label(std::int64_t first, std::int64_t last) {
  // The duration needs both ends; with either missing, the label stays plain.
  return "time span" + (first != NO_TIME && last != NO_TIME ? " · " + duration_text(last - first)
                                                            : std::string());
}

void add_banner(Page& p, const Summary& s, const char* verdict) {
  // The outcome name is both the visible text and the class that picks the banner's colour.
  p.add(std::string("<header class=\"banner ") + verdict +
        "\"><div><div class=\"verdict\" id=\"verdict\">" + verdict +
        "</div><div class=\"why\" id=\"verdict-detail\">" + esc(verdict_words(s)) +
        "</div></div><div class=\"tiles\">");
  // The value goes in as markup without escaping, so callers pass formatted numbers and times, not
  // log text.
  auto tile = [&](const std::string& value, const char* label) {
    p.add("<div class=\"tile\"><b>" + value + "</b><span>" + label + "</span></div>");
  };
  tile(count(s.machines.size()), "machines");
  tile(count(s.destinations.size()), "destinations");
  tile(count(s.counts.commands), "commands");
  tile(count(s.counts.copies), "copies logged");
  tile(count(s.counts.passes), "passes");
  tile(count(s.counts.failures), "compare failures");
  tile(count(s.counts.copy_errors), "copy errors");
  tile(count(s.counts.errors), "error lines");
  // The label is a temporary string. It lives until the end of this statement, so the pointer
  // stays valid during the call, but tile must not keep it.
  tile(span_value(s.first, s.last), span_label(s.first, s.last).c_str());
  // Leaves main open for the sections that follow; add_tail closes it.
  p.add("</div></header><main>");
}

// What the reader could not place or finish, then the page's contents.
void add_notes(Page& p, const Summary& s, std::size_t skipped) {
  // The paragraph is written only when at least one badge has something to report.
  if (s.counts.warnings > 0 || s.unfinished > 0 || skipped > 0) {
    p.add("<p>");
    if (s.unfinished > 0)
      p.add("<span class=\"badge note\">" + count(s.unfinished) +
            " not finished</span> machines whose last command was stopped by Ctrl-C (STOPPED) or "
            "whose log is cut short or aborted (INCOMPLETE). ");
    if (s.counts.warnings > 0)
      p.add("<span class=\"badge note\">" + count(s.counts.warnings) +
            " warnings</span> lines the reader could not place (listed per machine). ");
    if (skipped > 0)
      p.add("<span class=\"badge note\">" + count(skipped) +
            " skipped</span> inputs that are not vantor logs.");
    p.add("</p>");
  }
  // These targets are ids set elsewhere: the table, rates and failures headings by their own
  // functions, the time and buffer headings by the chart functions, and the machines heading by
  // html_report.
  p.add(
      "<nav><a href=\"#table\">Machines × destinations</a><a href=\"#rates\">Write and read rates</a><a href=\"#time\">Rate over time</a><a href=\"#buffer\">Rate by buffer size</a><a href=\"#failures\">Failures</a><a href=\"#machines\">Machines</a></nav>");
}

const char* bad_class(std::uint64_t n) { return n ? "n bad" : "n"; }

void add_matrix_row(Page& p, std::size_t m, const std::string& id, const std::string& name,
                    const DestSum& x) {
  // Compare failures and copy errors count alike: one of either turns the row red.
  const bool bad = x.failures + x.copy_errors > 0;
  // The rate divides rated_bytes, not bytes, by the time, and the two totals can differ. Without
  // time the rate is 0 and the cell shows a dash.
  double rate = x.time > 0 ? x.rated_bytes / x.time : 0;
  // The link target is the section id that add_machine builds from the same index, which works
  // even if two machines share an id.
  p.add(std::string("<tr") + (bad ? " class=\"bad\"" : "") + "><td><a href=\"#m" +
        std::to_string(m) + "\">" + esc(id) + "</a></td><td>" + esc(name) + "</td>");
  // The cell shows the short form, and its tooltip gives the full number of bytes.
  p.add(num_cell(x.bytes, "<span title=\"" + fmt("%.0f", x.bytes) + " bytes\">" +
                              human_bytes(x.bytes) + "</span>"));
  p.add(num_cell(rate, x.time > 0 ? mb_text(rate) : "–"));
  p.add(num_cell(static_cast<double>(x.passes), count(x.passes)));
  p.add(num_cell(static_cast<double>(x.failures), count(x.failures), bad_class(x.failures)));
  p.add(
      num_cell(static_cast<double>(x.copy_errors), count(x.copy_errors), bad_class(x.copy_errors)));
  p.add(num_cell(static_cast<double>(x.copies), count(x.copies)));
  p.add(num_cell(x.commands, std::to_string(x.commands)));
  p.add("</tr>");
}

// Machine x destination table.
void add_matrix(Page& p, const std::vector<MachineLog>& logs, const Summary& s) {
  p.add(
      "<h2 id=\"table\">Machines × destinations</h2><table class=\"sortable\" id=\"matrix\"><thead><tr><th>Machine</th><th>Destination</th><th>Bytes</th><th>Avg rate MB/s</th><th>Passes</th><th>Failures</th><th>Copy errors</th><th>Copies logged</th><th>Commands</th></tr></thead><tbody>");
  // Relies on one summary per log, in the same order as the logs.
  for (std::size_t m = 0; m < logs.size(); ++m)
    for (const auto& [name, x] : s.machines[m].dests) add_matrix_row(p, m, logs[m].id, name, x);
  p.add("</tbody></table>");
}

// The mean, lowest and highest rate of one direction's timed copies.
void add_rate_cells(Page& p, const BufferSeries& series) {
  // Folds the buckets back into one figure per direction. Sums and counts are added separately so
  // that each copy weighs the same: sums of 300 over 3 copies and 200 over 1 give 500 / 4 = 125,
  // not the 150 that averaging the two bucket means would give.
  double sum = 0, lo = 0, hi = 0;
  std::uint64_t n = 0;
  for (int i = 0; i < BufferSeries::BUCKETS; ++i) {
    const Bucket& k = series.at(i);
    if (k.count == 0) continue;
    // While n is 0 this is the first filled bucket, which sets both limits. Starting from the
    // initial 0 would pin the lowest rate at 0.
    lo = n == 0 ? k.min : std::min<double>(lo, k.min);
    hi = n == 0 ? k.max : std::max<double>(hi, k.max);
    sum += k.sum;
    n += k.count;
  }
  const double mean = n > 0 ? sum / static_cast<double>(n) : 0;
  // A direction without timed copies shows dashes, to keep it apart from a measured rate of zero.
  p.add(num_cell(mean, n > 0 ? mb_text(mean) : "–"));
  p.add("<td class=\"n\">" + (n > 0 ? mb_text(lo) + " – " + mb_text(hi) : "–") + "</td>");
  p.add(num_cell(static_cast<double>(n), count(n)));
}

// Write and read rates apart, per destination.
void add_rate_table(Page& p, const BufferSeriesByDest& by_buffer) {
  p.add(
      "<h2 id=\"rates\">Write and read rates</h2><p class=\"mute\">Per destination, all machines "
      "together: the mean of the timed copies' rates, and the lowest and highest. Rates in MB/s "
      "(10<sup>6</sup> bytes per second).</p><table class=\"sortable\" id=\"rate-table\"><thead>"
      "<tr><th>Destination</th><th>Write MB/s</th><th>Write lowest–highest</th><th>Writes timed</th>"
      "<th>Read MB/s</th><th>Read lowest–highest</th><th>Reads timed</th></tr></thead><tbody>");
  // Walks the map, so the rows come out in order of destination name.
  for (const auto& [dest, series] : by_buffer) {
    p.add("<tr><td>" + esc(dest) + "</td>");
    // Each direction adds three cells, which with the destination make the seven columns of the
    // header. Direction 0 must come first, since the write columns do.
    for (int dir = 0; dir < 2; ++dir) add_rate_cells(p, series[dir]);
    p.add("</tr>");
  }
  p.add("</tbody></table>");
}

void add_failure_row(Page& p, std::size_t m, const MachineLog& log, const Failure& f) {
  // The shown name is the one the failure record carries, or the log's id when it has none. The
  // link leads to the section of the log that holds the record in both cases.
  p.add("<tr class=\"bad\"><td>" + time_text(f.time) + "</td><td><a href=\"#m" + std::to_string(m) +
        "\">" + esc(f.machine.empty() ? log.id : f.machine) + "</a></td><td>" + esc(f.destination) +
        "</td><td>" + esc(f.kind) + "</td>");
  // A dash tells a size that was not reported from a reported size of zero.
  p.add(num_cell(static_cast<double>(f.reported_size), f.has_size ? count(f.reported_size) : "–"));
  // The difference cell comes between two finished cells, so difference_cell_html has to supply a
  // complete table cell or the columns shift.
  p.add("<td><pre>" + esc(f.error) + "</pre></td>" + difference_cell_html(f.difference.get()) +
        num_cell(static_cast<double>(f.line), std::to_string(f.line)) + "</tr>");
}

void add_failures(Page& p, const std::vector<MachineLog>& logs) {
  // Includes the records that were counted but not kept, so the total can be larger than the
  // number of rows available.
  std::uint64_t failure_records = 0;
  for (const MachineLog& log : logs)
    for (const Command& c : log.commands) failure_records += c.failures.size() + c.failures_omitted;
  p.add("<h2 id=\"failures\">Failures</h2>");
  // Returns before the table is opened, leaving just the heading, which the navigation link still
  // needs.
  if (failure_records == 0) {
    p.add("<p>No failure records in any log.</p>");
    return;
  }
  p.add(
      "<table class=\"sortable\" id=\"failure-table\"><thead><tr><th>Time</th><th>Machine</th><th>Destination</th><th>Kind</th><th>Reported size</th><th>Error</th><th>Where it differs</th><th>Log line</th></tr></thead><tbody>");
  // Counts across all machines, not per machine, so logs that come early can use up the whole
  // limit.
  std::size_t shown = 0;
  for (std::size_t m = 0; m < logs.size(); ++m)
    for (const Command& c : logs[m].commands)
      for (const Failure& f : c.failures)
        if (shown++ < SHOW_FAILURES) add_failure_row(p, m, logs[m], f);
  p.add("</tbody></table>");
  if (failure_records > SHOW_FAILURES)
    p.add("<p class=\"mute\">" + count(failure_records - SHOW_FAILURES) +
          " more failure records are in the JSON report.</p>");
}

void add_command_row(Page& p, const Command& c) {
  // Error lines also mark the row as bad, although the table has no column for them; they are
  // listed below it.
  const bool bad = c.failures_count() + c.copy_errors() + c.error_count() > 0;
  // An end state other than Ended::end gets the warning colour. That is separate from the red row,
  // so a command can be cut short without having failed.
  p.add(std::string("<tr") + (bad ? " class=\"bad\"" : "") + ">" +
        num_cell(static_cast<double>(c.number), std::to_string(c.number)) + "<td>" +
        time_text(c.first_time()) + "</td><td>" + time_text(c.last_time()) + "</td><td" +
        (c.ended == Ended::end ? "" : " class=\"warn\"") + ">" + ended_name(c.ended) + "</td><td>" +
        esc(c.comment) + "</td><td><pre>" + esc(c.options) + "</pre></td>");
  p.add(num_cell(static_cast<double>(c.copies), count(c.copies)));
  p.add(num_cell(static_cast<double>(c.passes()), count(c.passes())));
  p.add(num_cell(static_cast<double>(c.failures_count()), count(c.failures_count()),
                 bad_class(c.failures_count())));
  p.add(num_cell(static_cast<double>(c.copy_errors()), count(c.copy_errors()),
                 bad_class(c.copy_errors())));
  p.add("</tr>");
}

void add_error_lines(Page& p, const MachineLog& log) {
  // Holds pointers into the log's own records to avoid copying their text. They stay valid because
  // the log is not changed while this runs.
  std::vector<const ErrorLine*> errs;
  std::uint64_t total_errors = 0;
  for (const Command& c : log.commands) {
    // Runs on after the list is full, since the closing note needs the total over all commands.
    total_errors += c.error_count();
    for (const ErrorLine& e : c.errors)
      if (errs.size() < SHOW_ERRORS) errs.push_back(&e);
  }
  if (errs.empty()) return;
  p.add(
      "<h3>Error lines</h3><table><thead><tr><th>Line</th><th>Destination</th><th>Text</th></tr></thead><tbody>");
  for (const ErrorLine* e : errs)
    p.add("<tr>" + num_cell(static_cast<double>(e->line), std::to_string(e->line)) + "<td>" +
          esc(e->destination) + "</td><td><pre>" + esc(e->text) + "</pre></td></tr>");
  p.add("</tbody></table>");
  // Subtracts what was really listed rather than the limit: 70 errors with 50 listed leave 20
  // more.
  if (total_errors > errs.size())
    p.add("<p class=\"mute\">" + count(total_errors - errs.size()) +
          " more error lines are in the JSON report.</p>");
}

void add_warnings(Page& p, const MachineLog& log) {
  // Without stored warnings the section gets no heading at all.
  if (log.warnings.empty()) return;
  p.add("<h3>Reader warnings</h3><pre>");
  // Stops at the limit or at the end of the list, whichever comes first. The line breaks show
  // because the text sits in a pre element.
  for (std::size_t i = 0; i < log.warnings.size() && i < SHOW_WARNINGS; ++i)
    p.add(esc(log.warnings[i]) + "\n");
  std::uint64_t rest = log.warnings.size() + log.warnings_omitted;
  if (rest > SHOW_WARNINGS)
    p.add(count(rest - SHOW_WARNINGS) + " more (see standard error of the reader)\n");
  p.add("</pre>");
}

// One machine's section: its commands, error lines and the reader's warnings.
void add_machine(Page& p, std::size_t m, const MachineLog& log, const MachineSummary& sum) {
  // Used as the badge's text and as its colour class, like the banner's verdict.
  const char* v = outcome_name(sum.outcome);
  // The id is the target of the links from the matrix and the failure table. It uses the index, so
  // characters in a machine's name cannot break it.
  p.add("<section class=\"machine\" id=\"m" + std::to_string(m) + "\" data-machine=\"" +
        esc(log.id) + "\"><h3>" + esc(log.id) + " <span class=\"badge " + v + "\">" + v +
        "</span>");
  // Only a failed machine needs this extra badge: its outcome hides that the log also did not
  // finish, while INCOMPLETE and STOPPED already say so.
  if (!sum.finished && sum.outcome == Outcome::fail)
    p.add(" <span class=\"badge note\">not finished</span>");
  p.add("</h3><p class=\"mute\">" + esc(log.path) + " · " +
        human_bytes(static_cast<double>(log.bytes)) + " · machine ID from " + esc(log.id_source) +
        "</p>");
  p.add(
      "<table class=\"sortable\"><thead><tr><th>#</th><th>Start</th><th>End</th><th>Ended</th><th>Comment</th><th>Options</th><th>Copies</th><th>Passes</th><th>Failures</th><th>Copy errors</th></tr></thead><tbody>");
  // One row per command in log order; a log without commands leaves an empty table body.
  for (const Command& c : log.commands) add_command_row(p, c);
  p.add("</tbody></table>");
  add_error_lines(p, log);
  add_warnings(p, log);
  p.add("</section>");
}

void add_tail(Page& p, const std::vector<Skipped>& skipped, const std::string& version) {
  // The heading and list appear only when inputs were skipped, so an empty list element is not
  // written.
  if (!skipped.empty()) {
    p.add("<h2>Skipped inputs</h2><ul>");
    for (const Skipped& s : skipped) p.add("<li>" + esc(s.log) + ": " + esc(s.reason) + "</li>");
    p.add("</ul>");
  }
  // The script stands at the end of the body because it looks up the sortable tables as soon as it
  // runs; placed earlier, it would miss the tables below it.
  p.add("<p class=\"mute\">Made by vantor-report " + esc(version) + ".</p></main><script>" +
        SCRIPT + "</script></body></html>\n");
}

}  // namespace

std::string html_report(const std::vector<MachineLog>& logs, const std::vector<Skipped>& skipped,
                        const std::string& version) {
  // Has to come first, as the page title already carries the verdict.
  const Summary s = summarize(logs);
  const char* verdict = outcome_name(s.outcome);
  // Merged once and used for both the rate table and the buffer charts, so the two show the same
  // figures.
  const BufferSeriesByDest by_buffer = buffer_series(logs);
  Page p;
  add_head(p, verdict);
  add_banner(p, s, verdict);
  add_notes(p, s, skipped.size());
  add_matrix(p, logs, s);
  add_rate_table(p, by_buffer);
  // Opens the scales block. Only the buffer charts may follow before it is closed, or other
  // sections would end up inside it.
  add_time_charts(p, logs, s);
  add_buffer_charts(p, by_buffer);
  p.add("</div>");  // the scales block of the charts
  add_failures(p, logs);
  p.add("<h2 id=\"machines\">Machines</h2>");
  // The same index is passed on as the section's anchor, so it must match the one used by the
  // matrix and failure links.
  for (std::size_t m = 0; m < logs.size(); ++m) add_machine(p, m, logs[m], s.machines[m]);
  add_tail(p, skipped, version);
  return p.out;
}

}  // namespace reader
