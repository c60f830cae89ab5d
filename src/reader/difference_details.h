// The lines a failed compare adds after its difference report: where the
// files differ, how much, the kinds of the differing blocks, the block map
// and the evidence files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace reader {

struct DifferenceDetails {
  bool has_first = false, has_last = false, has_bytes = false, has_blocks = false;
  std::uint64_t first = 0, last = 0, bytes = 0, blocks = 0, total_blocks = 0;
  bool has_lengths = false;  // only when the lengths differ
  std::uint64_t source_length = 0, dest_length = 0;
  bool has_kinds = false;
  std::uint64_t zeroes = 0, flipped = 0, misplaced = 0, other = 0;
  std::string map;  // 64 cells: '.', Z, F, M, X
  bool has_evidence = false;
  bool evidence_kept = false;
  std::string expected_file, received_file;
  std::string evidence_note;  // why not kept
};

// Reads one "*        label - value" line into `d`; false when the line is
// not one of these (the caller treats it as before).
[[nodiscard]] bool parse_difference_detail(std::string_view line, DifferenceDetails* d);

// The failure record's "difference" object; null without details.
[[nodiscard]] nlohmann::ordered_json difference_json(const DifferenceDetails* d);

// The CSV columns after the existing ones, and their values (empty without details).
constexpr std::string_view DIFFERENCE_CSV_HEADER =
    "first_difference,last_difference,differing_bytes,differing_blocks,zeroes,flipped_bits,"
    "misplaced,other_blocks,block_map,evidence_expected,evidence_received";
constexpr int DIFFERENCE_CSV_COLUMNS = 11;
void difference_csv(const DifferenceDetails* d, std::string (&out)[DIFFERENCE_CSV_COLUMNS]);

}  // namespace reader
