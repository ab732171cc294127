// Closest points of many segment pairs at once: the pairs side by side in SIMD lanes, every lane
// running segment_closest_points' operation sequence, so that each result has the scalar
// routine's bits on every instruction set. The widest vectors the CPU offers are chosen at run
// time.
#pragma once

#include <cstddef>

#include "common/vec3.h"
#include "nodes/lanes/strand_lanes.h"

namespace quillmere {
namespace collision {

// The most float lanes a vector of the kernels holds (64 bytes); the rows are padded and aligned
// for it.
inline constexpr std::size_t kWidestLanes = 16;

// Segment pairs P (p0, p1) and Q (q0, q1) in rows of floats, one row per coordinate of each
// point, and the results: the closest-point vector d (on P minus on Q) and its length. Keeps its
// capacity from batch to batch.
class SegmentPairRows {
 public:
  // Empties the batch, with room for `count` pairs (a hint; add() grows it).
  void clear(std::size_t count = 0);
  void add(Vec3f p0, Vec3f p1, Vec3f q0, Vec3f q1) {
    // One widest vector of room past the pairs for the zeros the kernel reads.
    if (count_ + kWidestLanes >= capacity_) grow(count_ + kWidestLanes + 1);
    float* at = data_ + count_++;
    const std::size_t stride = capacity_;
    const float values[12] = {p0.x, p0.y, p0.z, p1.x, p1.y, p1.z,
                              q0.x, q0.y, q0.z, q1.x, q1.y, q1.z};
    for (const float v : values) {
      *at = v;
      at += stride;
    }
  }
  std::size_t size() const { return count_; }

  Vec3f d(std::size_t j) const { return {row(kDx)[j], row(kDy)[j], row(kDz)[j]}; }
  float length(std::size_t j) const { return row(kLength)[j]; }

  // Row r (kP0x .. kLength) of `capacity()` floats, 64-byte aligned; the kernels' view.
  enum Row { kP0x, kP0y, kP0z, kP1x, kP1y, kP1z, kQ0x, kQ0y, kQ0z, kQ1x, kQ1y, kQ1z,
             kDx, kDy, kDz, kLength, kRows };
  float* row(int r) { return data_ + static_cast<std::size_t>(r) * capacity_; }
  const float* row(int r) const { return data_ + static_cast<std::size_t>(r) * capacity_; }
  std::size_t capacity() const { return capacity_; }

 private:
  void grow(std::size_t count);
  LaneRows rows_;
  float* data_ = nullptr;
  std::size_t count_ = 0;
  std::size_t capacity_ = 0;  // a multiple of the widest vector's lanes
};

// One strand's segments against a few collision segments at a time: the strand's points in rows
// of floats, and per slot the closest-point vector d (on the strand segment minus on the
// collision segment) of every strand segment against the slot's collision segment, and its
// length. Keeps its capacity from strand to strand.
class StrandFan {
 public:
  // Takes the `count` points of a strand and makes room for `slots` collision segments.
  void assign(const Vec3f* points, std::size_t count, std::size_t slots);
  // Fills slot `slot`: for every strand segment k (points k and k + 1),
  // segment_closest_points(point k, point k + 1, q0, q1).d and its length, bit for bit.
  void measure(std::size_t slot, Vec3f q0, Vec3f q1);

  std::size_t segments() const { return segments_; }
  Vec3f d(std::size_t slot, std::size_t k) const {
    return {result_row(slot, 0)[k], result_row(slot, 1)[k], result_row(slot, 2)[k]};
  }
  float length(std::size_t slot, std::size_t k) const { return result_row(slot, 3)[k]; }

  // The kernels' view: coordinate a of the points (zeros past the last point), and result r
  // (dx, dy, dz, length) of a slot, each 64-byte aligned.
  const float* point_row(int a) const {
    return data_ + static_cast<std::size_t>(a) * (padded_ + kWidestLanes);
  }
  float* result_row(std::size_t slot, int r) {
    return results_ + (4 * slot + static_cast<std::size_t>(r)) * padded_;
  }
  const float* result_row(std::size_t slot, int r) const {
    return results_ + (4 * slot + static_cast<std::size_t>(r)) * padded_;
  }

 private:
  LaneRows rows_;
  float* data_ = nullptr;
  float* results_ = nullptr;
  std::size_t segments_ = 0;
  std::size_t padded_ = 0;  // segments rounded up to whole widest vectors
};

// How many pairs one vector of the kernels the CPU runs holds: 1 without vectors, where a
// pair measured on its own costs what it costs in the rows.
std::size_t closest_point_lanes();

// Fills d and its length for every pair of `pairs`: d = segment_closest_points(p0, p1, q0, q1).d
// and length(d), bit for bit.
void closest_point_vectors(SegmentPairRows& pairs);

}  // namespace collision
}  // namespace quillmere
