#include "reader/html_report.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>

#include "reader/difference_html.h"
#include "reader/html_escape.h"
#include "reader/verdict.h"

namespace reader {

namespace {

constexpr const char* PALETTE[] = {"#2563eb", "#16a34a", "#d97706", "#9333ea",
                                   "#0891b2", "#db2777", "#65a30d", "#7c3aed",
                                   "#ea580c", "#0d9488", "#4f46e5", "#b45309"};
constexpr int PALETTE_SIZE = sizeof PALETTE / sizeof PALETTE[0];
constexpr std::size_t SHOW_FAILURES = 1000;
constexpr std::size_t SHOW_ERRORS = 50;
constexpr std::size_t SHOW_WARNINGS = 20;

std::string esc(std::string_view s) { return html_escape(s); }

std::string fmt(const char* format, double v) {
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

std::string count(std::uint64_t v) {
  std::string digits = std::to_string(v);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string human_bytes(double b) {
  const char* units[] = {"B", "KB", "MB", "GB", "TB", "PB"};
  int u = 0;
  while (b >= 1000 && u < 5) {
    b /= 1000;
    ++u;
  }
  return u == 0 ? fmt("%.0f", b) + " B"
                : fmt(b < 10    ? "%.2f"
                      : b < 100 ? "%.1f"
                                : "%.0f",
                      b) +
                      " " + units[u];
}

std::string time_text(std::int64_t t) {
  if (t == NO_TIME) return "–";
  std::string iso = iso_time(t);
  iso[10] = ' ';
  return iso;
}

std::string duration_text(std::int64_t secs) {
  if (secs < 0) return "";
  std::int64_t d = secs / 86400, h = secs / 3600 % 24, m = secs / 60 % 60, s = secs % 60;
  char text[64];
  if (d > 0)
    std::snprintf(text, sizeof text, "%lldd %lldh %lldm", (long long)d, (long long)h, (long long)m);
  else if (h > 0)
    std::snprintf(text, sizeof text, "%lldh %lldm", (long long)h, (long long)m);
  else
    std::snprintf(text, sizeof text, "%lldm %llds", (long long)m, (long long)s);
  return text;
}

const char* color(int i) { return PALETTE[i % PALETTE_SIZE]; }

struct Axis {
  double lo, hi;
  double map(double v, double a, double b) const {
    return hi > lo ? a + (v - lo) / (hi - lo) * (b - a) : (a + b) / 2;
  }
};

double nice_ceiling(double v) {
  if (v <= 0) return 1;
  double p = std::pow(10.0, std::floor(std::log10(v)));
  for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
    if (m * p >= v) return m * p;
  return 10 * p;
}

constexpr double W = 960, H = 240, L = 64, R = 16, T = 14, B = 34;

// The log's rates are Kb/sec, bytes per millisecond; the page shows MB/s.
double mb_per_s(double kb_per_s) { return kb_per_s / 1000.0; }

std::string mb_text(double kb_per_s) {
  const double v = mb_per_s(kb_per_s);
  if (v == 0) return "0";
  return fmt(v >= 100 ? "%.0f" : v >= 10 ? "%.1f" : v >= 1 ? "%.2f" : "%.3f", v);
}

// The rate axis (values kept in Kb/sec, labelled in MB/s) and its unit.
std::string y_grid(const Axis& y) {
  std::string s;
  for (int i = 0; i <= 4; ++i) {
    double v = y.lo + (y.hi - y.lo) * i / 4;
    double py = y.map(v, H - B, T);
    s += "<line class=\"grid\" x1=\"" + fmt("%.1f", L) + "\" x2=\"" + fmt("%.1f", W - R) +
         "\" y1=\"" + fmt("%.1f", py) + "\" y2=\"" + fmt("%.1f", py) + "\"/>";
    s += "<text class=\"tick\" x=\"" + fmt("%.1f", L - 6) + "\" y=\"" + fmt("%.1f", py + 4) +
         "\" text-anchor=\"end\">" + mb_text(v) + "</text>";
  }
  return s;
}

std::string y_unit() {
  return "<text class=\"unit y-unit\" x=\"12\" y=\"" + fmt("%.1f", (H - B + T) / 2) +
         "\" text-anchor=\"middle\" transform=\"rotate(-90 12 " + fmt("%.1f", (H - B + T) / 2) +
         ")\">MB/s</text>";
}

std::string x_unit(const std::string& text) {
  return "<text class=\"unit x-unit\" x=\"" + fmt("%.1f", W - R) + "\" y=\"" + fmt("%.1f", H - 2) +
         "\" text-anchor=\"end\">" + text + "</text>";
}

// `fine`: the axis spans less than a doubling, and its labels need a decimal.
std::string buffer_label(double v, bool fine) {
  if (v >= 1048576) return fmt(fine || v < 10485760 ? "%.1f" : "%.0f", v / 1048576) + "M";
  if (v >= 1024) return fmt(fine || v < 10240 ? "%.1f" : "%.0f", v / 1024) + "K";
  return fmt("%.0f", v);
}

std::string time_ticks(const Axis& x) {
  std::string s;
  const double span = x.hi - x.lo;
  for (int i = 0; i <= 5; ++i) {
    double v = x.lo + (x.hi - x.lo) * i / 5;
    double px = x.map(v, L, W - R);
    std::string t = iso_time(static_cast<std::int64_t>(v));
    std::string label = span > 2 * 86400 ? t.substr(0, 10)
                        : span > 3600    ? t.substr(5, 5) + " " + t.substr(11, 5)
                                         : t.substr(11, 8);
    s += "<text class=\"tick\" x=\"" + fmt("%.1f", px) + "\" y=\"" + fmt("%.1f", H - B + 18) +
         "\" text-anchor=\"" +
         (i == 0   ? "start"
          : i == 5 ? "end"
                   : "middle") +
         "\">" + label + "</text>";
  }
  return s;
}

// One machine's line (bucket means) and band (bucket minima to maxima).
std::string series_path(const std::vector<Bucket>& b, const Axis& x, const Axis& y, const char* c,
                        bool dashed, double (*key)(const Bucket&), const std::string& title) {
  if (b.empty()) return "";
  std::string band = "<polygon class=\"band\" fill=\"" + std::string(c) + "\" points=\"";
  for (const Bucket& k : b)
    band += fmt("%.1f", x.map(key(k), L, W - R)) + "," + fmt("%.1f", y.map(k.max, H - B, T)) + " ";
  for (auto it = b.rbegin(); it != b.rend(); ++it)
    band +=
        fmt("%.1f", x.map(key(*it), L, W - R)) + "," + fmt("%.1f", y.map(it->min, H - B, T)) + " ";
  band += "\"/>";
  std::string line = "<polyline class=\"line\" stroke=\"" + std::string(c) + "\"" +
                     (dashed ? " stroke-dasharray=\"5 3\"" : "") + " points=\"";
  for (const Bucket& k : b)
    line += fmt("%.1f", x.map(key(k), L, W - R)) + "," +
            fmt("%.1f", y.map(k.sum / k.count, H - B, T)) + " ";
  line += "\"><title>" + esc(title) + "</title></polyline>";
  std::string dots;
  if (b.size() == 1) {
    dots = "<circle r=\"3\" fill=\"" + std::string(c) + "\" cx=\"" +
           fmt("%.1f", x.map(key(b[0]), L, W - R)) + "\" cy=\"" +
           fmt("%.1f", y.map(b[0].sum / b[0].count, H - B, T)) + "\"/>";
  }
  return band + line + dots;
}

double time_key(const Bucket& b) { return static_cast<double>(b.key); }
double log_buffer_key(const Bucket& b) {
  return std::log2(std::max<double>(1, static_cast<double>(b.key)));
}

struct Page {
  std::string out;
  void add(const std::string& s) { out += s; }
};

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

std::string num_cell(double v, const std::string& text, const char* cls = "n") {
  return std::string("<td class=\"") + cls + "\" data-v=\"" + fmt("%.17g", v) + "\">" + text +
         "</td>";
}

// Every machine's copies merged per destination and direction.
using BufferSeriesByDest = std::map<std::string, std::array<BufferSeries, 2>>;

BufferSeriesByDest buffer_series(const std::vector<MachineLog>& logs) {
  BufferSeriesByDest by_buffer;
  for (const MachineLog& log : logs)
    for (const SeriesSet& s : log.series)
      for (int dir = 0; dir < 2; ++dir) by_buffer[s.dest][dir].merge(s.buffer[dir]);
  return by_buffer;
}

// What the verdict stands for, in words: copy errors are failures too.
std::string verdict_words(const Summary& s) {
  const std::uint64_t machines = s.machines.size();
  const Counts& n = s.counts;
  if (s.outcome == Outcome::fail) {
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
  return "PASS: every command finished and every compare passed";
}

void add_head(Page& p, const char* verdict) {
  p.add("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">");
  p.add(
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'\">");
  p.add("<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">");
  p.add(std::string("<title>") + verdict + " – Vantor results</title><style>" + CSS +
        DIFFERENCE_CSS + "</style></head><body>");
}

// The time span tile: the day is left out of the end when it is the start's.
std::string span_value(std::int64_t first, std::int64_t last) {
  if (first == NO_TIME) return "–";
  const bool same_day =
      last != NO_TIME && iso_time(first).substr(0, 10) == iso_time(last).substr(0, 10);
  return time_text(first) + " → " + time_text(last).substr(same_day ? 11 : 0);
}

std::string span_label(std::int64_t first, std::int64_t last) {
  return "time span" + (first != NO_TIME && last != NO_TIME ? " · " + duration_text(last - first)
                                                            : std::string());
}

void add_banner(Page& p, const Summary& s, const char* verdict) {
  p.add(std::string("<header class=\"banner ") + verdict +
        "\"><div><div class=\"verdict\" id=\"verdict\">" + verdict +
        "</div><div class=\"why\" id=\"verdict-detail\">" + esc(verdict_words(s)) +
        "</div></div><div class=\"tiles\">");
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
  tile(span_value(s.first, s.last), span_label(s.first, s.last).c_str());
  p.add("</div></header><main>");
}

// What the reader could not place or finish, then the page's contents.
void add_notes(Page& p, const Summary& s, std::size_t skipped) {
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
  p.add(
      "<nav><a href=\"#table\">Machines × destinations</a><a href=\"#rates\">Write and read rates</a><a href=\"#time\">Rate over time</a><a href=\"#buffer\">Rate by buffer size</a><a href=\"#failures\">Failures</a><a href=\"#machines\">Machines</a></nav>");
}

const char* bad_class(std::uint64_t n) { return n ? "n bad" : "n"; }

void add_matrix_row(Page& p, std::size_t m, const std::string& id, const std::string& name,
                    const DestSum& x) {
  const bool bad = x.failures + x.copy_errors > 0;
  double rate = x.time > 0 ? x.rated_bytes / x.time : 0;
  p.add(std::string("<tr") + (bad ? " class=\"bad\"" : "") + "><td><a href=\"#m" +
        std::to_string(m) + "\">" + esc(id) + "</a></td><td>" + esc(name) + "</td>");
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
  for (std::size_t m = 0; m < logs.size(); ++m)
    for (const auto& [name, x] : s.machines[m].dests) add_matrix_row(p, m, logs[m].id, name, x);
  p.add("</tbody></table>");
}

// The mean, lowest and highest rate of one direction's timed copies.
void add_rate_cells(Page& p, const BufferSeries& series) {
  double sum = 0, lo = 0, hi = 0;
  std::uint64_t n = 0;
  for (int i = 0; i < BufferSeries::BUCKETS; ++i) {
    const Bucket& k = series.at(i);
    if (k.count == 0) continue;
    lo = n == 0 ? k.min : std::min<double>(lo, k.min);
    hi = n == 0 ? k.max : std::max<double>(hi, k.max);
    sum += k.sum;
    n += k.count;
  }
  const double mean = n > 0 ? sum / static_cast<double>(n) : 0;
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
  for (const auto& [dest, series] : by_buffer) {
    p.add("<tr><td>" + esc(dest) + "</td>");
    for (int dir = 0; dir < 2; ++dir) add_rate_cells(p, series[dir]);
    p.add("</tr>");
  }
  p.add("</tbody></table>");
}

std::string svg_open(const char* cls, const std::string& id, const std::string& label) {
  return std::string("<svg class=\"chart ") + cls + "\" id=\"" + id + "\" viewBox=\"0 0 " +
         fmt("%.0f", W) + " " + fmt("%.0f", H) + "\" width=\"" + fmt("%.0f", W) + "\" height=\"" +
         fmt("%.0f", H) + "\" role=\"img\" aria-label=\"" + esc(label) + "\">";
}

std::string x_axis() {
  return "<line class=\"axis\" x1=\"" + fmt("%.1f", L) + "\" x2=\"" + fmt("%.1f", W - R) +
         "\" y1=\"" + fmt("%.1f", H - B) + "\" y2=\"" + fmt("%.1f", H - B) + "\"/>";
}

// The highest rate of each destination's charts, and of all of them.
struct Peaks {
  std::map<std::string, double> by_dest;
  double shared = 0;
  void add(const std::string& dest, double v) {
    by_dest[dest] = std::max<double>(by_dest[dest], v);
    shared = std::max<double>(shared, v);
  }
};

Peaks time_peaks(const std::vector<MachineLog>& logs) {
  Peaks peaks;
  for (const MachineLog& log : logs)
    for (const SeriesSet& s : log.series)
      for (const TimeSeries& ts : s.time)
        for (const Bucket& b : ts.buckets()) peaks.add(s.dest, b.max);
  return peaks;
}

std::vector<std::int64_t> failure_times(const std::vector<MachineLog>& logs,
                                        const std::string& dest) {
  std::vector<std::int64_t> times;
  for (const MachineLog& log : logs)
    for (const Command& c : log.commands)
      for (const Failure& f : c.failures)
        if (f.destination == dest && f.time != NO_TIME) times.push_back(f.time);
  return times;
}

// Every machine's lines at one destination, on a rate scale up to `peak`.
std::string time_lines(const std::vector<MachineLog>& logs, const std::string& dest, const Axis& tx,
                       double peak, std::string* legend) {
  Axis ty{0, nice_ceiling(peak * 1.05)};
  std::string g = y_grid(ty);
  legend->clear();
  for (std::size_t m = 0; m < logs.size(); ++m) {
    for (const SeriesSet& s : logs[m].series) {
      if (s.dest != dest) continue;
      for (int dir = 0; dir < 2; ++dir)
        g += series_path(s.time[dir].buckets(), tx, ty, color(static_cast<int>(m)), dir == 1,
                         time_key, logs[m].id + (dir == 0 ? " out" : " back"));
      *legend +=
          "<span><i class=\"sw\" style=\"background:" + std::string(color(static_cast<int>(m))) +
          "\"></i>" + esc(logs[m].id) + "</span>";
    }
  }
  return g;
}

void add_time_chart(Page& p, const std::vector<MachineLog>& logs, const std::string& dest,
                    const Axis& tx, Peaks& peaks, int* chart_no) {
  const bool any = peaks.by_dest.count(dest) > 0;
  const std::vector<std::int64_t> fail_times = failure_times(logs, dest);
  p.add("<h3>" + esc(dest) + "</h3>");
  if (!any && fail_times.empty()) {
    p.add("<p class=\"mute\">No timed copies in the logs for this destination.</p>");
    return;
  }
  std::string legend;
  p.add(
      svg_open("time-chart", "time" + std::to_string((*chart_no)++), "rate over time at " + dest));
  p.add(time_ticks(tx) + x_axis() + y_unit() + x_unit("time"));
  p.add("<g class=\"own\">" + time_lines(logs, dest, tx, any ? peaks.by_dest[dest] : 0, &legend) +
        "</g>");
  p.add("<g class=\"shared\">" + time_lines(logs, dest, tx, peaks.shared, &legend) + "</g>");
  for (std::int64_t t : fail_times) {
    double px = tx.map(static_cast<double>(t), L, W - R);
    p.add("<path class=\"fail-mark\" d=\"M" + fmt("%.1f", px - 5) + " " + fmt("%.1f", T - 6) +
          "h10l-5 8z\"><title>failure " + esc(time_text(t)) + "</title></path>");
  }
  p.add("</svg><div class=\"legend\">" + legend + "</div>");
}

// The charts: each scaled to its own data, or all to one shared scale. The
// scales block stays open for the buffer charts.
void add_time_charts(Page& p, const std::vector<MachineLog>& logs, const Summary& s) {
  p.add(
      "<h2 id=\"time\">Rate over time</h2><input type=\"checkbox\" id=\"shared-scale\"> <label "
      "for=\"shared-scale\">one shared rate scale for all charts</label><div class=\"scales\">"
      "<p class=\"mute\">Rates in MB/s (10<sup>6</sup> bytes per second). Per destination: the "
      "mean rate of each machine (solid: copy out, dashed: copy back), its band from the lowest "
      "to the highest rate in each time slice, and failures as red marks. Each chart has its own "
      "rate scale unless the shared scale is chosen.</p>");
  Axis tx{s.first == NO_TIME ? 0.0 : static_cast<double>(s.first),
          s.last == NO_TIME ? 1.0 : static_cast<double>(s.last)};
  if (tx.hi <= tx.lo) tx.hi = tx.lo + 1;
  Peaks peaks = time_peaks(logs);
  int chart_no = 0;
  for (const std::string& dest : s.destinations)
    add_time_chart(p, logs, dest, tx, peaks, &chart_no);
}

// The buffer-size keys (log2 of the size) the logs hold, and the peak rates.
struct BufferKeys {
  double lo = 0, hi = 0;
  bool any = false;
  Peaks peaks;
};

BufferKeys buffer_keys(const BufferSeriesByDest& by_buffer) {
  BufferKeys k;
  for (const auto& [dest, series] : by_buffer)
    for (int dir = 0; dir < 2; ++dir)
      for (int i = 0; i < BufferSeries::BUCKETS; ++i) {
        const Bucket& b = series[dir].at(i);
        if (b.count == 0) continue;
        const double key = log_buffer_key(b);
        k.lo = k.any ? std::min(k.lo, key) : key;
        k.hi = k.any ? std::max(k.hi, key) : key;
        k.any = true;
        k.peaks.add(dest, b.max);
      }
  return k;
}

std::string buffer_ticks(const BufferKeys& k, const Axis& bx) {
  const bool fine = k.hi - k.lo < 1;
  std::string s;
  for (int i = 0; i <= 5; ++i) {
    const double key = k.lo + (k.hi - k.lo) * i / 5;
    if (i > 0 && k.hi - k.lo < 1e-9) break;
    const double px = bx.map(key, L, W - R);
    s += "<text class=\"tick\" x=\"" + fmt("%.1f", px) + "\" y=\"" + fmt("%.1f", H - B + 18) +
         "\" text-anchor=\"middle\">" + buffer_label(std::exp2(key), fine) + "</text>";
  }
  return s;
}

// One destination's write and read lines by buffer size, each size's range as a bar.
std::string buffer_lines(const std::array<BufferSeries, 2>& series, const std::string& name,
                         const Axis& bx, double peak) {
  Axis ty{0, nice_ceiling(peak * 1.05)};
  std::string g = y_grid(ty);
  for (int dir = 0; dir < 2; ++dir) {
    std::vector<Bucket> b;
    for (int i = 0; i < BufferSeries::BUCKETS; ++i)
      if (series[dir].at(i).count) b.push_back(series[dir].at(i));
    const char* c = PALETTE[dir == 0 ? 0 : 2];
    g += series_path(b, bx, ty, c, dir == 1, log_buffer_key, name + (dir == 0 ? " out" : " back"));
    for (const Bucket& x : b) {
      double px = bx.map(log_buffer_key(x), L, W - R);
      g += "<line stroke=\"" + std::string(c) + "\" stroke-width=\"3\" opacity=\".45\" x1=\"" +
           fmt("%.1f", px) + "\" x2=\"" + fmt("%.1f", px) + "\" y1=\"" +
           fmt("%.1f", ty.map(x.min, H - B, T)) + "\" y2=\"" +
           fmt("%.1f", ty.map(x.max, H - B, T)) + "\"/>";
    }
  }
  return g;
}

// Rate against buffer size, per destination, over the buffer sizes the logs hold.
void add_buffer_charts(Page& p, const BufferSeriesByDest& by_buffer) {
  p.add(
      "<h2 id=\"buffer\">Rate by buffer size</h2><p class=\"mute\">Rates in MB/s "
      "(10<sup>6</sup> bytes per second). Per destination, all machines together: the mean rate "
      "per buffer size (solid: copy out, dashed: copy back; log scale over the sizes in the "
      "logs, four steps per doubling) and the range from the lowest to the highest rate.</p>");
  BufferKeys k = buffer_keys(by_buffer);
  if (!k.any) p.add("<p class=\"mute\">No timed copies.</p>");
  // A little room on each side; a single size sits in the middle.
  const double pad = k.hi > k.lo ? (k.hi - k.lo) * 0.04 : 0.25;
  const Axis bx{k.lo - pad, k.hi + pad};
  int buffer_no = 0;
  for (const auto& [dest, series] : by_buffer) {
    if (k.peaks.by_dest.count(dest) == 0) continue;
    p.add("<h3>" + esc(dest) + "</h3>");
    p.add(svg_open("buffer-chart", "buffer" + std::to_string(buffer_no++),
                   "rate by buffer size at " + dest));
    p.add(buffer_ticks(k, bx));
    p.add(x_axis() + y_unit() + x_unit("buffer size, bytes (log scale)"));
    p.add("<g class=\"own\">" + buffer_lines(series, dest, bx, k.peaks.by_dest[dest]) + "</g>");
    p.add("<g class=\"shared\">" + buffer_lines(series, dest, bx, k.peaks.shared) + "</g>");
    p.add(std::string("</svg><div class=\"legend\"><span><i class=\"sw\" style=\"background:") +
          PALETTE[0] + "\"></i>copy out (write)</span><span><i class=\"sw\" style=\"background:" +
          PALETTE[2] + "\"></i>copy back (read)</span></div>");
  }
}

void add_failure_row(Page& p, std::size_t m, const MachineLog& log, const Failure& f) {
  p.add("<tr class=\"bad\"><td>" + time_text(f.time) + "</td><td><a href=\"#m" + std::to_string(m) +
        "\">" + esc(f.machine.empty() ? log.id : f.machine) + "</a></td><td>" + esc(f.destination) +
        "</td><td>" + esc(f.kind) + "</td>");
  p.add(num_cell(static_cast<double>(f.reported_size), f.has_size ? count(f.reported_size) : "–"));
  p.add("<td><pre>" + esc(f.error) + "</pre></td>" + difference_cell_html(f.difference.get()) +
        num_cell(static_cast<double>(f.line), std::to_string(f.line)) + "</tr>");
}

void add_failures(Page& p, const std::vector<MachineLog>& logs) {
  std::uint64_t failure_records = 0;
  for (const MachineLog& log : logs)
    for (const Command& c : log.commands) failure_records += c.failures.size() + c.failures_omitted;
  p.add("<h2 id=\"failures\">Failures</h2>");
  if (failure_records == 0) {
    p.add("<p>No failure records in any log.</p>");
    return;
  }
  p.add(
      "<table class=\"sortable\" id=\"failure-table\"><thead><tr><th>Time</th><th>Machine</th><th>Destination</th><th>Kind</th><th>Reported size</th><th>Error</th><th>Where it differs</th><th>Log line</th></tr></thead><tbody>");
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
  const bool bad = c.failures_count() + c.copy_errors() + c.error_count() > 0;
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
  std::vector<const ErrorLine*> errs;
  std::uint64_t total_errors = 0;
  for (const Command& c : log.commands) {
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
  if (total_errors > errs.size())
    p.add("<p class=\"mute\">" + count(total_errors - errs.size()) +
          " more error lines are in the JSON report.</p>");
}

void add_warnings(Page& p, const MachineLog& log) {
  if (log.warnings.empty()) return;
  p.add("<h3>Reader warnings</h3><pre>");
  for (std::size_t i = 0; i < log.warnings.size() && i < SHOW_WARNINGS; ++i)
    p.add(esc(log.warnings[i]) + "\n");
  std::uint64_t rest = log.warnings.size() + log.warnings_omitted;
  if (rest > SHOW_WARNINGS)
    p.add(count(rest - SHOW_WARNINGS) + " more (see standard error of the reader)\n");
  p.add("</pre>");
}

// One machine's section: its commands, error lines and the reader's warnings.
void add_machine(Page& p, std::size_t m, const MachineLog& log, const MachineSummary& sum) {
  const char* v = outcome_name(sum.outcome);
  p.add("<section class=\"machine\" id=\"m" + std::to_string(m) + "\" data-machine=\"" +
        esc(log.id) + "\"><h3>" + esc(log.id) + " <span class=\"badge " + v + "\">" + v +
        "</span>");
  if (!sum.finished && sum.outcome == Outcome::fail)
    p.add(" <span class=\"badge note\">not finished</span>");
  p.add("</h3><p class=\"mute\">" + esc(log.path) + " · " +
        human_bytes(static_cast<double>(log.bytes)) + " · machine ID from " + esc(log.id_source) +
        "</p>");
  p.add(
      "<table class=\"sortable\"><thead><tr><th>#</th><th>Start</th><th>End</th><th>Ended</th><th>Comment</th><th>Options</th><th>Copies</th><th>Passes</th><th>Failures</th><th>Copy errors</th></tr></thead><tbody>");
  for (const Command& c : log.commands) add_command_row(p, c);
  p.add("</tbody></table>");
  add_error_lines(p, log);
  add_warnings(p, log);
  p.add("</section>");
}

void add_tail(Page& p, const std::vector<Skipped>& skipped, const std::string& version) {
  if (!skipped.empty()) {
    p.add("<h2>Skipped inputs</h2><ul>");
    for (const Skipped& s : skipped) p.add("<li>" + esc(s.log) + ": " + esc(s.reason) + "</li>");
    p.add("</ul>");
  }
  p.add("<p class=\"mute\">Made by vantor-report " + esc(version) + ".</p></main><script>" +
        SCRIPT + "</script></body></html>\n");
}

}  // namespace

std::string html_report(const std::vector<MachineLog>& logs, const std::vector<Skipped>& skipped,
                        const std::string& version) {
  const Summary s = summarize(logs);
  const char* verdict = outcome_name(s.outcome);
  const BufferSeriesByDest by_buffer = buffer_series(logs);
  Page p;
  add_head(p, verdict);
  add_banner(p, s, verdict);
  add_notes(p, s, skipped.size());
  add_matrix(p, logs, s);
  add_rate_table(p, by_buffer);
  add_time_charts(p, logs, s);
  add_buffer_charts(p, by_buffer);
  p.add("</div>");  // the scales block of the charts
  add_failures(p, logs);
  p.add("<h2 id=\"machines\">Machines</h2>");
  for (std::size_t m = 0; m < logs.size(); ++m) add_machine(p, m, logs[m], s.machines[m]);
  add_tail(p, skipped, version);
  return p.out;
}

}  // namespace reader
