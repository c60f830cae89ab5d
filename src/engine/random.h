// The program's one pseudo-random source and its range draw.
#pragma once
#include <cstddef>
#include <cstdint>

[[nodiscard]] std::uint16_t random15();
void seed_random15(std::uint16_t seed);
// A value in [low, high]; 0 when low > high. Ranges whose span today's
// draw covers whole keep its draws exactly; wider ones (beyond about 1 GiB)
// draw 15 bits at a time until a value in the range comes.
[[nodiscard]] std::uint64_t rand_range(std::uint64_t low, std::uint64_t high);

// The raw state, for tests and for generators that draw many values at once.
[[nodiscard]] std::uint32_t random15_state();
void set_random15_state(std::uint32_t state);

// Stores the low 8 bits of the next `count` random15 values, first value
// first, and leaves the state as `count` calls of random15 would.
void random15_fill_bytes(std::uint8_t* out, std::size_t count);

// The same without the processor-specific path, so tests can hold the two
// against each other on a machine that takes the fast one.
void random15_fill_bytes_portable(std::uint8_t* out, std::size_t count);
