/*
 * Renders the details of one failed compare as a single table cell and holds the style rules that
 * go with it. Each part of the cell is written only when its own flags are set, so details read
 * from part of a report still give a complete cell. The map and its colour key use the kind
 * letters Z, F, M and X as class names, so a new letter needs a style rule as well as a name here.
 */
#include "reader/difference_html.h"

#include "reader/html_escape.h"

namespace reader {

namespace {

// For strings carried over from the log, such as file names, which may hold characters that mean
// something in HTML.
std::string text(std::string_view s) { return html_escape(s); }

const char* kind_name(char letter) {
  switch (letter) {
    case 'Z': return "zeroes";
    case 'F': return "flipped bits";
    case 'M': return "misplaced";
    case 'X': return "other";
    default: return "no difference";
  }
}

std::string n(std::uint64_t v) { return std::to_string(v); }

}  // namespace

const char* const DIFFERENCE_CSS =
    ".diffmap{display:grid;grid-template-columns:repeat(64,3px);gap:1px;margin:4px 0}"
    ".diffmap i{display:block;height:14px;background:#e5e7eb}"
    ".diffmap i.Z{background:#2563eb}.diffmap i.F{background:#d97706}"
    ".diffmap i.M{background:#7c3aed}.diffmap i.X{background:#dc2626}"
    ".diffkey i{display:inline-block;width:9px;height:9px;margin:0 3px 0 8px}"
    ".diffkey i.Z{background:#2563eb}.diffkey i.F{background:#d97706}"
    ".diffkey i.M{background:#7c3aed}.diffkey i.X{background:#dc2626}";

std::string difference_cell_html(const DifferenceDetails* d) {
  if (d == nullptr) return "<td class=\"where\">–</td>";
  std::string h = "<td class=\"where\">";
  if (d->has_first && d->has_last)
    h += "<div>bytes <b class=\"first-offset\">" + n(d->first) +
         "</b> to <b class=\"last-offset\">" + n(d->last) + "</b></div>";
  if (d->has_bytes && d->has_blocks)
    h += "<div>" + n(d->bytes) + " bytes in " + n(d->blocks) + " of " + n(d->total_blocks) +
         " blocks of 4096</div>";
  if (d->has_lengths)
    h += "<div>lengths: source " + n(d->source_length) + ", dest " + n(d->dest_length) + "</div>";
  if (d->has_kinds)
    h += "<div class=\"diffkey\"><i class=\"Z\"></i>zeroes " + n(d->zeroes) +
         "<i class=\"F\"></i>flipped bits " + n(d->flipped) + "<i class=\"M\"></i>misplaced " +
         n(d->misplaced) + "<i class=\"X\"></i>other " + n(d->other) + "</div>";
  if (!d->map.empty()) {
    h += "<div class=\"diffmap\" role=\"img\" aria-label=\"where the differing blocks lie\">";
    for (std::size_t i = 0; i < d->map.size(); ++i) {
      const char c = d->map[i];
      // A '.' cell gets no class and keeps the grey of the plain rule.
      const std::string cls = c == '.' ? "" : std::string(" class=\"") + c + "\"";
      // Integer percentages, rounded down: cell 25 of 64 gives 2500 / 64 = 39 and 2600 / 64 = 40,
      // and the last cell ends at exactly 100.
      h += "<i" + cls + " title=\"" + n(i * 100 / d->map.size()) + "–" +
           n((i + 1) * 100 / d->map.size()) + "% of the file: " + kind_name(c) + "\"></i>";
    }
    h += "</div>";
  }
  // The evidence line can be present and still say that nothing was kept; then the note takes the
  // place of the file names.
  if (d->has_evidence) {
    if (d->evidence_kept)
      h += "<div class=\"evidence\">evidence: <code>" + text(d->expected_file) + "</code> <code>" +
           text(d->received_file) + "</code></div>";
    else
      h += "<div class=\"evidence\">evidence not kept (" + text(d->evidence_note) + ")</div>";
  }
  return h + "</td>";
}

}  // namespace reader
