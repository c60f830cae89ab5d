// The timed copy and the time-of-day clock it measures with.
#pragma once
#include <cstdint>

constexpr std::uint32_t HUNDREDTHS_PER_DAY = 8640000;

[[nodiscard]] std::uint32_t clock_hundredths();
// t1 - t0, adding a day when the interval crossed midnight.
[[nodiscard]] std::uint32_t clock_interval(std::uint32_t t0, std::uint32_t t1);

[[nodiscard]] std::uint16_t vnt_copy(const char* source, const char* destination,
                       std::uint32_t* copied_bytes, float* write_rate,
                       std::uint32_t* write_time, float* read_rate,
                       std::uint32_t* read_time, std::uint16_t buffer_size);
