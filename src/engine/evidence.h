// The bad bytes kept as evidence: the expected and received bytes of a failed
// compare's first differing region, written next to the log as
// <ID>.<n>.expected and <ID>.<n>.received, within the run's limits.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr std::size_t EVIDENCE_MOST = std::size_t{1} << 20;  // bytes of each file
constexpr unsigned EVIDENCE_FILES = 10;                      // per run
constexpr std::uint64_t EVIDENCE_BYTES = std::uint64_t{32} << 20;

// A new run may keep its own files again.
void reset_evidence();

// Where a run's evidence goes: into the folder of the log `log_name`, named
// after the test file `test_id`.
struct EvidencePlace {
  const char* log_name = "";
  const char* test_id = "";
};

// The region of the first difference as a compare reads past it.
class EvidenceWindow {
 public:
  void begin() { started_ = false; }
  [[nodiscard]] bool started() const { return started_; }
  // From the block of the first differing byte.
  void start(std::uint64_t first_difference);
  // Keeps what of these bytes (both files at `offset`) falls in the window.
  void capture(std::uint64_t offset, const std::uint8_t* source, std::size_t source_count,
               const std::uint8_t* dest, std::size_t dest_count);
  // Writes the pair at `place`, the region ending after the block of
  // `last_difference`; `line` gets the evidence line's value (the two names,
  // or why not kept).
  void keep(std::uint64_t last_difference, const EvidencePlace& place, char* line,
            std::size_t size);

 private:
  bool started_ = false;
  std::uint64_t start_ = 0;
  std::size_t source_held_ = 0;
  std::size_t dest_held_ = 0;
};
