/*
 * Folds samples into fixed arrays of buckets, by time or by buffer size. A time sample outside the
 * grid first triggers a regrid, which moves the origin or widens the cells and re-bins the old
 * buckets; the sample is then added to its cell. Buffer samples go straight to a logarithmic cell,
 * so two such series merge cell by cell.
 */
#include "reader/series.h"

#include <algorithm>
#include <cmath>

namespace reader {

namespace {

// Division truncates toward zero, so negative inexact quotients are lowered by one: -3 / 2 gives
// -1, and this returns -2.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

void add_to(Bucket* b, std::int64_t key, float value) {
  // An empty bucket's zeros are placeholders; comparing against them would give a false minimum or
  // maximum.
  if (b->count == 0) {
    b->key = key;
    b->min = b->max = value;
  } else {
    b->key = std::min(b->key, key);
    b->min = std::min(b->min, value);
    b->max = std::max(b->max, value);
  }
  b->sum += value;
  ++b->count;
}

void merge_bucket(Bucket* into, const Bucket& from) {
  if (from.count == 0) return;
  if (into->count == 0) {
    *into = from;
    return;
  }
  into->key = std::min(into->key, from.key);
  into->min = std::min(into->min, from.min);
  into->max = std::max(into->max, from.max);
  into->sum += from.sum;
  into->count += from.count;
}

void TimeSeries::regrid(std::int64_t low, std::int64_t high, bool downward) {
  // Width doubles only when the keys no longer fit; a series that grows
  // downward keeps half the free room below its lowest key, so it regrids
  // again only after that room is used up.
  std::int64_t width = width_;
  std::int64_t origin = 0;
  for (;;) {
    while (high - low >= width * BUCKETS) width *= 2;
    const std::int64_t room = width * BUCKETS - (high - low);
    origin = floor_div(downward ? low - room / 2 : low, width) * width;
    // Rounding the origin down can push high out: low 1, high 600 at width 2 gives origin 0 and
    // needs 601 keys, so width becomes 4.
    if (high - origin < width * BUCKETS) break;
    width *= 2;
  }
  std::vector<Bucket> cells(BUCKETS);
  for (const Bucket& b : cells_) {
    if (b.count == 0) continue;
    // Widths are powers of two and origins multiples of them, so an old cell never straddles two
    // new ones and its smallest key places it whole.
    merge_bucket(&cells[static_cast<std::size_t>((b.key - origin) / width)], b);
  }
  cells_.swap(cells);
  origin_ = origin;
  width_ = width;
}

void TimeSeries::add(std::int64_t key, float value) {
  if (cells_.empty()) {
    cells_.resize(BUCKETS);
    width_ = 1;
    origin_ = key;
    lowest_ = highest_ = key;
  }
  if (key < origin_ || key - origin_ >= width_ * BUCKETS)
    regrid(std::min(key, lowest_), std::max(key, highest_), key < origin_);
  lowest_ = std::min(lowest_, key);
  highest_ = std::max(highest_, key);
  add_to(&cells_[static_cast<std::size_t>((key - origin_) / width_)], key, value);
}

std::vector<Bucket> TimeSeries::buckets() const {
  std::vector<Bucket> out;
  for (const Bucket& b : cells_)
    if (b.count != 0) out.push_back(b);
  return out;
}

void TimeSeries::merge_into(std::vector<Bucket>* out) const {
  for (const Bucket& b : cells_)
    if (b.count != 0) out->push_back(b);
}

int BufferSeries::index_of(std::uint32_t buffer) {
  // log2(0) is minus infinity, which cannot be converted to int.
  if (buffer == 0) return 0;
  int i = static_cast<int>(std::floor(std::log2(static_cast<double>(buffer)) * 4.0));
  // 65536 gives 64 and lands in the last cell, 63, with everything larger.
  return std::clamp(i, 0, BUCKETS - 1);
}

double BufferSeries::low_edge(int index) { return std::exp2(index / 4.0); }

void BufferSeries::add(std::uint32_t buffer, float value) {
  add_to(&cells_[index_of(buffer)], buffer, value);
}

void BufferSeries::merge(const BufferSeries& other) {
  for (int i = 0; i < BUCKETS; ++i) merge_bucket(&cells_[i], other.cells_[i]);
}

}  // namespace reader
