/*
 * Reads the detail lines that describe how a copy differs from its source, and renders the
 * collected values as JSON or CSV cells. parse_difference_detail cuts a line into label and value
 * and hands the value to the parser for that label, so one DifferenceDetails fills up over several
 * calls. The small take functions consume the front of a view, which lets a parser be one chain of
 * && that stops at the first mismatch. The has_ flags tell both renderers which values were really
 * read.
 */
#include "reader/difference_details.h"

namespace reader {

namespace {

constexpr std::string_view LEAD = "*        ";
constexpr std::size_t LABEL_WIDTH = 22;
constexpr std::size_t MAP_CELLS = 64;

// A decimal number at the front of `s`, which it consumes.
bool take_number(std::string_view* s, std::uint64_t* out) {
  std::size_t i = 0;
  std::uint64_t v = 0;
  while (i < s->size() && (*s)[i] >= '0' && (*s)[i] <= '9') {
    const std::uint64_t digit = static_cast<std::uint64_t>((*s)[i] - '0');
    // Tests before multiplying, so v cannot wrap: 18446744073709551615 is accepted and the same
    // number ending in 6 is refused. On failure neither the view nor *out has been changed.
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
    ++i;
  }
  if (i == 0) return false;
  *out = v;
  s->remove_prefix(i);
  return true;
}

// Leaves the view alone on a mismatch, so a caller can go on to try another text, as
// parse_evidence does.
bool take(std::string_view* s, std::string_view text) {
  if (s->substr(0, text.size()) != text) return false;
  s->remove_prefix(text.size());
  return true;
}

bool whole_number(std::string_view s, std::uint64_t* out) {
  return take_number(&s, out) && s.empty();
}

// Matches a value such as "3 of 128 (4096 bytes each)", which gives blocks 3 and total_blocks 128.
// The block size must be a number but is not stored.
bool parse_blocks(std::string_view s, DifferenceDetails* d) {
  std::uint64_t size = 0;
  return take_number(&s, &d->blocks) && take(&s, " of ") && take_number(&s, &d->total_blocks) &&
         take(&s, " (") && take_number(&s, &size) && take(&s, " bytes each)") && s.empty();
}

bool parse_lengths(std::string_view s, DifferenceDetails* d) {
  return take(&s, "source ") && take_number(&s, &d->source_length) && take(&s, ", dest ") &&
         take_number(&s, &d->dest_length) && s.empty();
}

bool parse_kinds(std::string_view s, DifferenceDetails* d) {
  return take(&s, "zeroes ") && take_number(&s, &d->zeroes) && take(&s, ", flipped bits ") &&
         take_number(&s, &d->flipped) && take(&s, ", misplaced ") &&
         take_number(&s, &d->misplaced) && take(&s, ", other ") && take_number(&s, &d->other) &&
         s.empty();
}

bool parse_map(std::string_view s, DifferenceDetails* d) {
  if (s.size() != MAP_CELLS) return false;
  for (char c : s)
    if (c != '.' && c != 'Z' && c != 'F' && c != 'M' && c != 'X') return false;
  d->map = std::string(s);
  return true;
}

// Two absolute names split at the blank before the second: the names are
// the log's folder plus <ID>.<n>.expected and .received.
bool parse_evidence(std::string_view s, DifferenceDetails* d) {
  d->has_evidence = true;
  if (take(&s, "not kept")) {
    d->evidence_kept = false;
    // The reason is optional: "not kept (disk full)" leaves the note "disk full", and a bare "not
    // kept" leaves it empty.
    if (take(&s, " (") && !s.empty() && s.back() == ')') s.remove_suffix(1);
    d->evidence_note = std::string(s);
    return true;
  }
  constexpr std::string_view EXPECTED = ".expected ";
  // Searches from the end, so a folder name that itself contains ".expected " does not split the
  // first path too early.
  const std::size_t split = s.rfind(EXPECTED);
  if (split == std::string_view::npos || s.size() < std::string_view(".received").size() ||
      s.substr(s.size() - 9) != ".received")
    return false;
  d->evidence_kept = true;
  // The - 1 drops the blank that EXPECTED ends with: "/l/a.1.expected /l/a.1.received" splits at
  // 6, so the first name has 6 + 10 - 1 = 15 characters and the second starts at 16.
  d->expected_file = std::string(s.substr(0, split + EXPECTED.size() - 1));
  d->received_file = std::string(s.substr(split + EXPECTED.size()));
  return true;
}

using Json = nlohmann::ordered_json;

Json number_or_null(bool has, std::uint64_t v) { return has ? Json(v) : Json(nullptr); }

}  // namespace

// Without details the whole value is null; otherwise each key is present, with null for what was
// not read, so a consumer can tell an absent value from a zero.
Json difference_json(const DifferenceDetails* d) {
  if (d == nullptr) return nullptr;
  Json j;
  j["first_offset"] = number_or_null(d->has_first, d->first);
  j["last_offset"] = number_or_null(d->has_last, d->last);
  j["differing_bytes"] = number_or_null(d->has_bytes, d->bytes);
  j["differing_blocks"] = number_or_null(d->has_blocks, d->blocks);
  j["total_blocks"] = number_or_null(d->has_blocks, d->total_blocks);
  j["source_length"] = number_or_null(d->has_lengths, d->source_length);
  j["dest_length"] = number_or_null(d->has_lengths, d->dest_length);
  if (d->has_kinds)
    j["kinds"] = {{"zeroes", d->zeroes},
                  {"flipped_bits", d->flipped},
                  {"misplaced", d->misplaced},
                  {"other", d->other}};
  else
    j["kinds"] = nullptr;
  j["block_map"] = d->map.empty() ? Json(nullptr) : Json(d->map);
  if (!d->has_evidence) {
    j["evidence"] = nullptr;
  } else if (d->evidence_kept) {
    j["evidence"] = {
        {"kept", true}, {"expected", d->expected_file}, {"received", d->received_file}};
  } else {
    j["evidence"] = {{"kept", false}, {"note", d->evidence_note}};
  }
  return j;
}

// The order of the cells must follow DIFFERENCE_CSV_HEADER, which the CSV writer prints at the end
// of its header row. Cells are cleared first, so a null d gives empty columns. The total of
// blocks, the lengths and the evidence note appear in the JSON only.
void difference_csv(const DifferenceDetails* d, std::string (&out)[DIFFERENCE_CSV_COLUMNS]) {
  for (std::string& s : out) s.clear();
  if (d == nullptr) return;
  auto number = [](bool has, std::uint64_t v) { return has ? std::to_string(v) : std::string(); };
  out[0] = number(d->has_first, d->first);
  out[1] = number(d->has_last, d->last);
  out[2] = number(d->has_bytes, d->bytes);
  out[3] = number(d->has_blocks, d->blocks);
  out[4] = number(d->has_kinds, d->zeroes);
  out[5] = number(d->has_kinds, d->flipped);
  out[6] = number(d->has_kinds, d->misplaced);
  out[7] = number(d->has_kinds, d->other);
  out[8] = d->map;
  out[9] = d->evidence_kept ? d->expected_file : std::string();
  out[10] = d->evidence_kept ? d->received_file : std::string();
}

bool parse_difference_detail(std::string_view line, DifferenceDetails* d) {
  // The label takes columns 9 to 30 and "- " must follow it, so 33 characters are the least a line
  // can have; the test also keeps the substr calls below within range.
  if (line.size() < LEAD.size() + LABEL_WIDTH + 2 || line.substr(0, LEAD.size()) != LEAD)
    return false;
  std::string_view label = line.substr(LEAD.size(), LABEL_WIDTH);
  std::string_view value = line.substr(LEAD.size() + LABEL_WIDTH);
  if (!take(&value, "- ")) return false;
  while (!label.empty() && label.back() == ' ') label.remove_suffix(1);
  // The assignment in the return is intended: the flag takes the parser's result. A value that
  // fails halfway may have filled some members already, but its flag is then false and the
  // renderers skip them.
  if (label == "first difference") return d->has_first = whole_number(value, &d->first);
  if (label == "last difference") return d->has_last = whole_number(value, &d->last);
  if (label == "differing bytes") return d->has_bytes = whole_number(value, &d->bytes);
  if (label == "differing blocks") return d->has_blocks = parse_blocks(value, d);
  if (label == "lengths") return d->has_lengths = parse_lengths(value, d);
  if (label == "block kinds") return d->has_kinds = parse_kinds(value, d);
  if (label == "block map") return parse_map(value, d);
  if (label == "evidence") return parse_evidence(value, d);
  return false;
}

}  // namespace reader
