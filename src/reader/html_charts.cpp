/*
 * Turns the logs' bucketed rates into inline SVG charts and appends them to the page. Time charts
 * and buffer charts take the same path: a first pass finds the peaks and the horizontal range, an
 * Axis maps values to pixels, and series_path draws lines and bands from buckets. A chart's lines
 * are drawn twice, in one group scaled to the destination's own peak and one scaled to the shared
 * peak, so the style sheet can switch between them without script. add_time_charts must run before
 * add_buffer_charts, because it opens the block that holds both and leaves the closing tag to the
 * caller.
 */
#include "reader/html_charts.h"

#include <algorithm>
#include <cmath>

#include "reader/calendar.h"

namespace reader::html {

namespace {

// Time charts index this by machine; buffer charts take entries 0 and 2 for the two directions, so
// reordering it recolours both kinds.
constexpr const char* PALETTE[] = {"#2563eb", "#16a34a", "#d97706", "#9333ea",
                                   "#0891b2", "#db2777", "#65a30d", "#7c3aed",
                                   "#ea580c", "#0d9488", "#4f46e5", "#b45309"};
constexpr int PALETTE_SIZE = sizeof PALETTE / sizeof PALETTE[0];

// Wraps round after the last entry: with twelve colours, machine 12 gets the colour of machine 0.
// The index must not be negative.
const char* color(int i) { return PALETTE[i % PALETTE_SIZE]; }

// A linear map from lo..hi to a..b. Here a may be the larger: SVG y grows downwards, so rate axes
// pass the bottom edge first to put high rates on top. An empty range gives the middle instead of
// a division by zero.
struct Axis {
  double lo, hi;
  double map(double v, double a, double b) const {
    return hi > lo ? a + (v - lo) / (hi - lo) * (b - a) : (a + b) / 2;
  }
};

// Rounds up to 1, 2, 2.5, 5 or 10 times a power of ten. For 130 the power is 100; 100 is too
// small, so the result is 200 and the grid steps by 50. Zero or less gives 1, which keeps the axis
// from being empty.
double nice_ceiling(double v) {
  if (v <= 0) return 1;
  double p = std::pow(10.0, std::floor(std::log10(v)));
  for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
    if (m * p >= v) return m * p;
  // The fallback for when no step reached v, as when rounding in log10 or pow leaves the power
  // slightly low.
  return 10 * p;
}

// The drawing size and its margins. The plot area runs from x 64 to 944 and from y 14 to 206; tick
// labels and units go in the margins.
constexpr double W = 960, H = 240, L = 64, R = 16, T = 14, B = 34;

// The rate axis (values kept in Kb/sec, labelled in MB/s) and its unit.
std::string y_grid(const Axis& y) {
  // Five lines at quarters of the scale: an axis up to 200 gets 0, 50, 100, 150 and 200.
  std::string s;
  for (int i = 0; i <= 4; ++i) {
    double v = y.lo + (y.hi - y.lo) * i / 4;
    double py = y.map(v, H - B, T);
    s += "<line class=\"grid\" x1=\"" + fmt("%.1f", L) + "\" x2=\"" + fmt("%.1f", W - R) +
         "\" y1=\"" + fmt("%.1f", py) + "\" y2=\"" + fmt("%.1f", py) + "\"/>";
    // SVG places text by its baseline, so the label goes 4 units lower to look centred on its grid
    // line.
    s += "<text class=\"tick\" x=\"" + fmt("%.1f", L - 6) + "\" y=\"" + fmt("%.1f", py + 4) +
         "\" text-anchor=\"end\">" + mb_text(v) + "</text>";
  }
  return s;
}

std::string y_unit() {
  // The rotation centre has to repeat the text's own x and y, here 12 and 110, or the turned label
  // would swing away from the axis.
  return "<text class=\"unit y-unit\" x=\"12\" y=\"" + fmt("%.1f", (H - B + T) / 2) +
         "\" text-anchor=\"middle\" transform=\"rotate(-90 12 " + fmt("%.1f", (H - B + T) / 2) +
         ")\">MB/s</text>";
}

// The text goes into the markup unescaped, so pass only literals or text that is already escaped.
std::string x_unit(const std::string& text) {
  return "<text class=\"unit x-unit\" x=\"" + fmt("%.1f", W - R) + "\" y=\"" + fmt("%.1f", H - 2) +
         "\" text-anchor=\"end\">" + text + "</text>";
}

// `fine`: the axis spans less than a doubling, and its labels need a decimal.
std::string buffer_label(double v, bool fine) {
  // Below ten units a decimal is kept: 4096 gives "4.0K" and 65536 gives "64K", or "64.0K" when
  // fine is set, so that close ticks stay distinct.
  if (v >= 1048576) return fmt(fine || v < 10485760 ? "%.1f" : "%.0f", v / 1048576) + "M";
  if (v >= 1024) return fmt(fine || v < 10240 ? "%.1f" : "%.0f", v / 1024) + "K";
  return fmt("%.0f", v);
}

std::string time_ticks(const Axis& x) {
  std::string s;
  // The span in seconds picks the label: over two days only the date, over an hour month, day and
  // minutes, otherwise the time with seconds. The cuts depend on iso_time's fixed column layout.
  const double span = x.hi - x.lo;
  for (int i = 0; i <= 5; ++i) {
    double v = x.lo + (x.hi - x.lo) * i / 5;
    double px = x.map(v, L, W - R);
    std::string t = iso_time(static_cast<std::int64_t>(v));
    std::string label = span > 2 * 86400 ? t.substr(0, 10)
                        : span > 3600    ? t.substr(5, 5) + " " + t.substr(11, 5)
                                         : t.substr(11, 8);
    // The outer labels are anchored inwards so that they do not run past the plot's left and right
    // edges.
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
  // No buckets means no shapes at all, not even an empty polyline with a tooltip.
  if (b.empty()) return "";
  std::string band = "<polygon class=\"band\" fill=\"" + std::string(c) + "\" points=\"";
  for (const Bucket& k : b)
    band += fmt("%.1f", x.map(key(k), L, W - R)) + "," + fmt("%.1f", y.map(k.max, H - B, T)) + " ";
  // The outline went forward along the maxima and now returns along the minima. Walking both in
  // the same direction would make the polygon cross itself.
  for (auto it = b.rbegin(); it != b.rend(); ++it)
    band +=
        fmt("%.1f", x.map(key(*it), L, W - R)) + "," + fmt("%.1f", y.map(it->min, H - B, T)) + " ";
  band += "\"/>";
  std::string line = "<polyline class=\"line\" stroke=\"" + std::string(c) + "\"" +
                     (dashed ? " stroke-dasharray=\"5 3\"" : "") + " points=\"";
  // The mean divides by count, so callers must not pass empty buckets.
  for (const Bucket& k : b)
    line += fmt("%.1f", x.map(key(k), L, W - R)) + "," +
            fmt("%.1f", y.map(k.sum / k.count, H - B, T)) + " ";
  line += "\"><title>" + esc(title) + "</title></polyline>";
  std::string dots;
  // A polyline with one point draws nothing, so a lone bucket gets a dot at its mean.
  if (b.size() == 1) {
    dots = "<circle r=\"3\" fill=\"" + std::string(c) + "\" cx=\"" +
           fmt("%.1f", x.map(key(b[0]), L, W - R)) + "\" cy=\"" +
           fmt("%.1f", y.map(b[0].sum / b[0].count, H - B, T)) + "\"/>";
  }
  return band + line + dots;
}

double time_key(const Bucket& b) { return static_cast<double>(b.key); }
// Sizes become powers of two, so 4096 maps to 12 and each doubling is one unit wide. The floor of
// 1 keeps a zero size at 0 instead of minus infinity.
double log_buffer_key(const Bucket& b) {
  return std::log2(std::max<double>(1, static_cast<double>(b.key)));
}

}  // namespace

// Indexing the map creates the entry, so a destination whose series hold no timed copies still
// appears in the result. Readers must check bucket counts before using the rates.
BufferSeriesByDest buffer_series(const std::vector<MachineLog>& logs) {
  BufferSeriesByDest by_buffer;
  for (const MachineLog& log : logs)
    for (const SeriesSet& s : log.series)
      for (int dir = 0; dir < 2; ++dir) by_buffer[s.dest][dir].merge(s.buffer[dir]);
  return by_buffer;
}

namespace {

// Only the label is escaped, because it carries a destination name; cls and id are built from
// fixed words and numbers.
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
  // An entry exists only once add has run for that destination, and the chart functions use its
  // presence to tell whether there are rates to draw.
  std::map<std::string, double> by_dest;
  double shared = 0;
  void add(const std::string& dest, double v) {
    by_dest[dest] = std::max<double>(by_dest[dest], v);
    shared = std::max<double>(shared, v);
  }
};

// The peak covers both directions and all machines, and uses bucket maxima rather than means, so
// the bands fit the scale too.
Peaks time_peaks(const std::vector<MachineLog>& logs) {
  Peaks peaks;
  for (const MachineLog& log : logs)
    for (const SeriesSet& s : log.series)
      for (const TimeSeries& ts : s.time)
        for (const Bucket& b : ts.buckets()) peaks.add(s.dest, b.max);
  return peaks;
}

// Failures without a time have no place on the axis and are left out here.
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
  // Five percent of headroom keeps the band below the top edge: a peak of 95 gives 99.75 and a
  // scale to 100, while 100 gives 105 and a scale to 200.
  Axis ty{0, nice_ceiling(peak * 1.05)};
  std::string g = y_grid(ty);
  // This runs twice per chart with the same legend string; without the reset each machine would be
  // listed twice.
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
  // Checked first because by_dest[dest] would insert an entry for a missing destination.
  const bool any = peaks.by_dest.count(dest) > 0;
  const std::vector<std::int64_t> fail_times = failure_times(logs, dest);
  p.add("<h3>" + esc(dest) + "</h3>");
  // Failures alone are enough for a chart: the marks then stand over an empty grid whose own scale
  // runs from 0 to 1.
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
  // The marks depend on time only, so they stay outside the two scale groups and show with either
  // scale. Coming last, they lie on top of the lines.
  for (std::int64_t t : fail_times) {
    double px = tx.map(static_cast<double>(t), L, W - R);
    // A triangle 10 wide and 8 high that points down, with its tip at the failure's time.
    p.add("<path class=\"fail-mark\" d=\"M" + fmt("%.1f", px - 5) + " " + fmt("%.1f", T - 6) +
          "h10l-5 8z\"><title>failure " + esc(time_text(t)) + "</title></path>");
  }
  p.add("</svg><div class=\"legend\">" + legend + "</div>");
}

}  // namespace

// The charts: each scaled to its own data, or all to one shared scale. The
// scales block stays open for the buffer charts.
void add_time_charts(Page& p, const std::vector<MachineLog>& logs, const Summary& s) {
  // The style sheet finds the charts with a sibling selector on the checked box, so the checkbox
  // must stay before the scales block and share its parent.
  p.add(
      "<h2 id=\"time\">Rate over time</h2><input type=\"checkbox\" id=\"shared-scale\"> <label "
      "for=\"shared-scale\">one shared rate scale for all charts</label><div class=\"scales\">"
      "<p class=\"mute\">Rates in MB/s (10<sup>6</sup> bytes per second). Per destination: the "
      "mean rate of each machine (solid: copy out, dashed: copy back), its band from the lowest "
      "to the highest rate in each time slice, and failures as red marks. Each chart has its own "
      "rate scale unless the shared scale is chosen.</p>");
  // One time axis serves all destinations, so the same moment sits at the same x in each chart.
  // Without times it runs from 0 to 1.
  Axis tx{s.first == NO_TIME ? 0.0 : static_cast<double>(s.first),
          s.last == NO_TIME ? 1.0 : static_cast<double>(s.last)};
  // Widens an empty or reversed range to one second, for instance when all records share one time.
  if (tx.hi <= tx.lo) tx.hi = tx.lo + 1;
  Peaks peaks = time_peaks(logs);
  int chart_no = 0;
  for (const std::string& dest : s.destinations)
    add_time_chart(p, logs, dest, tx, peaks, &chart_no);
}

namespace {

// The buffer-size keys (log2 of the size) the logs hold, and the peak rates.
struct BufferKeys {
  // Both bounds mean nothing until any is set.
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
        // The first filled bucket sets both bounds. Comparing with the initial 0 instead would
        // stretch the axis down to a size of one byte.
        k.lo = k.any ? std::min(k.lo, key) : key;
        k.hi = k.any ? std::max(k.hi, key) : key;
        k.any = true;
        k.peaks.add(dest, b.max);
      }
  return k;
}

std::string buffer_ticks(const BufferKeys& k, const Axis& bx) {
  // Keys are base-2 logarithms, so a difference below 1 is less than one doubling.
  const bool fine = k.hi - k.lo < 1;
  std::string s;
  for (int i = 0; i <= 5; ++i) {
    const double key = k.lo + (k.hi - k.lo) * i / 5;
    // With a single size all six ticks would land on the same spot, so only the first is drawn.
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
    // Empty buckets are dropped, as the mean would divide by their zero count; the line then joins
    // the neighbouring sizes directly.
    std::vector<Bucket> b;
    for (int i = 0; i < BufferSeries::BUCKETS; ++i)
      if (series[dir].at(i).count) b.push_back(series[dir].at(i));
    // The legend in add_buffer_charts uses the same two entries, so change them together.
    const char* c = PALETTE[dir == 0 ? 0 : 2];
    g += series_path(b, bx, ty, c, dir == 1, log_buffer_key, name + (dir == 0 ? " out" : " back"));
    // The bars show each size's range even where a single size leaves the band without width.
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

}  // namespace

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
  // Keys 12 to 20 give a pad of 0.32 and an axis from 11.68 to 20.32. A single key of 16 gives
  // 15.75 to 16.25, with the key in the centre.
  const Axis bx{k.lo - pad, k.hi + pad};
  int buffer_no = 0;
  for (const auto& [dest, series] : by_buffer) {
    // Destinations without timed copies get neither heading nor chart, and with no rates at all
    // this skips the whole loop. The by_dest lookup below then finds an existing entry.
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

}  // namespace reader::html
