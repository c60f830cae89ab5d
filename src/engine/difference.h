// Where and what differs between a test file and its copy: a streaming scan
// of 4 KiB blocks that counts, places and sorts the differing ones in linear
// time and bounded memory, whatever the size of the files.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr std::size_t DIFF_BLOCK = 4096;
constexpr int MAP_CELLS = 64;

enum class BlockKind : std::uint8_t { zeroes, flipped, misplaced, other };
constexpr int BLOCK_KINDS = 4;
// The letters of the block map, by kind.
constexpr char KIND_LETTER[BLOCK_KINDS] = {'Z', 'F', 'M', 'X'};

struct DifferenceSummary {
  bool differs = false;
  std::uint64_t first = 0;  // offset of the first differing byte
  std::uint64_t last = 0;   // offset of the last differing byte
  std::uint64_t bytes = 0;
  std::uint64_t blocks = 0;
  std::uint64_t source_length = 0;
  std::uint64_t dest_length = 0;
  std::uint64_t kinds[BLOCK_KINDS] = {};
  char map[MAP_CELLS + 1] = {};  // '.' or a kind's letter per cell
  [[nodiscard]] std::uint64_t total_blocks() const;
};

class DifferenceScan {
 public:
  // map_length: the longer of the two lengths known before the scan (the
  // map's cells divide it); the scan itself needs no length.
  void begin(std::uint64_t map_length);
  // The next bytes of both files at the same offset, a whole number of
  // blocks long except where a file ends; a file that has ended gives 0.
  void feed(const std::uint8_t* source, std::size_t source_count, const std::uint8_t* dest,
            std::size_t dest_count);
  // A source block that comes before the first difference, for the lookup
  // of misplaced blocks; offered on request by needs_prefix().
  void add_prefix_block(const std::uint8_t* source, std::size_t count);
  // True when some differing block may be a source block from before the
  // first difference: the caller then reads that prefix and offers it.
  [[nodiscard]] bool needs_prefix() const;
  // Offset where the prefix (whole blocks before the first difference) ends.
  [[nodiscard]] std::uint64_t prefix_end() const { return first_block_ * DIFF_BLOCK; }
  [[nodiscard]] DifferenceSummary finish();
  [[nodiscard]] bool differs() const { return summary_.differs; }
  [[nodiscard]] std::uint64_t first() const { return summary_.first; }

 private:
  void scan_block(const std::uint8_t* source, std::size_t ns, const std::uint8_t* dest,
                  std::size_t nd);
  void count_block(std::uint64_t index, BlockKind kind);
  void remember_source(std::uint64_t hash);
  [[nodiscard]] bool source_has(std::uint64_t hash) const;
  [[nodiscard]] int cell_of(std::uint64_t index) const;

  DifferenceSummary summary_;
  std::uint64_t map_length_ = 0;
  std::uint64_t offset_ = 0;
  std::uint64_t first_block_ = 0;
  std::uint64_t cells_[MAP_CELLS][BLOCK_KINDS] = {};
  std::size_t table_used_ = 0;
  std::size_t pending_used_ = 0;
};

// One line of the difference details: "*        " + label padded to 22 + "- ".
constexpr int DETAIL_LABEL_WIDTH = 22;
