// Downsampled series for the charts: a fixed number of buckets that each keep
// the minimum, the maximum and the mean of the values that fall in them, so a
// drop or a stall stays visible however many copies a log holds.
#pragma once

#include <cstdint>
#include <vector>

namespace reader {

struct Bucket {
  std::int64_t key = 0;  // the smallest key that fell in the bucket
  float min = 0;
  float max = 0;
  double sum = 0;
  std::uint32_t count = 0;
};

// Rate against time: buckets of equal width that double whenever a value
// falls outside the range they cover.
class TimeSeries {
 public:
  static constexpr int BUCKETS = 300;
  void add(std::int64_t key, float value);
  // The non-empty buckets in key order.
  std::vector<Bucket> buckets() const;
  void merge_into(std::vector<Bucket>* out) const;
  bool empty() const { return cells_.empty(); }
  std::int64_t first_key() const { return lowest_; }
  std::int64_t last_key() const { return highest_; }

 private:
  void regrid(std::int64_t low, std::int64_t high, bool downward);
  std::vector<Bucket> cells_;
  std::int64_t origin_ = 0;  // key of cell 0, a multiple of width_
  std::int64_t width_ = 1;
  std::int64_t lowest_ = 0;
  std::int64_t highest_ = 0;
};

// Rate against transfer buffer size, on a log scale: four buckets per octave.
class BufferSeries {
 public:
  static constexpr int BUCKETS = 4 * 16;
  static int index_of(std::uint32_t buffer);
  static double low_edge(int index);
  void add(std::uint32_t buffer, float value);
  void merge(const BufferSeries& other);
  const Bucket& at(int i) const { return cells_[i]; }

 private:
  Bucket cells_[BUCKETS];
};

void add_to(Bucket* b, std::int64_t key, float value);
void merge_bucket(Bucket* into, const Bucket& from);

}  // namespace reader
