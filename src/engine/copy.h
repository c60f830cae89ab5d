// The timed copy and the units of its figures.
#pragma once
#include <cstdint>

#include "engine/compare.h"

// Hundredths of a second, with their fraction, in `ns` nanoseconds.
[[nodiscard]] double hundredths_of_ns(std::uint64_t ns);
// Kb/sec (bytes per millisecond) of `bytes` moved in `ns` nanoseconds; 0.0
// when no time was measured.
[[nodiscard]] double rate_of_ns(std::uint64_t bytes, std::uint64_t ns);

// How the copy reads its source. A source whose read rate is the result (the
// read pass reads the destination's copy) is read without readahead, so that
// each timed read fetches its block from the destination.
enum class SourceReads : std::uint8_t { ahead, each_from_source };

// Makes the transfer buffer hold at least `size` bytes; it only ever grows,
// so a run allocates it once when given the range's largest size first.
// False when the memory cannot be had.
[[nodiscard]] bool reserve_transfer_buffer(std::uint32_t size);

// The times are the exact sums of the timed reads and writes, in hundredths
// with their fraction; the rates come from the same sums. A fault at the
// destination (or at the source of a read pass), or one at a local file.
[[nodiscard]] TransferResult vnt_copy(RunContext& run, const char* source, const char* destination,
                                      std::uint32_t buffer_size,
                                      SourceReads reads = SourceReads::ahead,
                                      const FileEnds& ends = FileEnds{});
