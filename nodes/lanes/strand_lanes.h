// Strands side by side in SIMD lanes (structure of arrays): a group of `width` strands is stored
// row by row, the value of point (or segment) i of the strand in lane l at [i * width + l]. The
// lane kernels move strands into such rows, run every lane through the scalar operation sequence,
// and move the results back. Rows past a strand's end hold zeros, so masked-off lanes compute on
// harmless values.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace quillmere {

// The points of a strand as the x, y, z triples the lane kernels take: any point type made of
// three packed floats (Vec3f, the host's vector).
template <class Point>
const float* coordinates(const Point* points) {
  static_assert(sizeof(Point) == 3 * sizeof(float) && std::is_standard_layout<Point>::value,
                "a point is three packed floats");
  return reinterpret_cast<const float*>(points);
}
template <class Point>
float* coordinates(Point* points) {
  static_assert(sizeof(Point) == 3 * sizeof(float) && std::is_standard_layout<Point>::value,
                "a point is three packed floats");
  return reinterpret_cast<float*>(points);
}

// Storage for `rows` x `width` floats, 64-byte aligned (the widest vector), that keeps its
// capacity from group to group.
struct LaneRows {
  std::vector<float> storage;
  float* data = nullptr;

  float* reset(std::size_t rows, std::size_t width) {
    constexpr std::size_t kAlign = 64 / sizeof(float);
    const std::size_t size = rows * width;
    if (storage.size() < size + kAlign) storage.resize(size + kAlign);
    const auto address = reinterpret_cast<std::uintptr_t>(storage.data());
    const std::size_t skip = (kAlign - (address / sizeof(float)) % kAlign) % kAlign;
    data = storage.data() + skip;
    return data;
  }
};

// Writes `count` values of one strand into lane `lane` of `rows` and zeros into the rows up to
// `padded_count`.
inline void to_lane(const float* values, std::size_t count, std::size_t padded_count,
                    std::size_t lane, std::size_t width, float* rows) {
  for (std::size_t i = 0; i < count; ++i) rows[i * width + lane] = values[i];
  for (std::size_t i = count; i < padded_count; ++i) rows[i * width + lane] = 0.0f;
}

// The same for `count` 3D points given as x, y, z triples.
inline void points_to_lane(const float* xyz, std::size_t count, std::size_t padded_count,
                           std::size_t lane, std::size_t width, float* x, float* y, float* z) {
  for (std::size_t i = 0; i < count; ++i) {
    x[i * width + lane] = xyz[3 * i];
    y[i * width + lane] = xyz[3 * i + 1];
    z[i * width + lane] = xyz[3 * i + 2];
  }
  for (std::size_t i = count; i < padded_count; ++i) {
    x[i * width + lane] = 0.0f;
    y[i * width + lane] = 0.0f;
    z[i * width + lane] = 0.0f;
  }
}

// Reads the first `count` points of lane `lane` back as x, y, z triples.
inline void points_from_lane(const float* x, const float* y, const float* z, std::size_t count,
                             std::size_t lane, std::size_t width, float* xyz) {
  for (std::size_t i = 0; i < count; ++i) {
    xyz[3 * i] = x[i * width + lane];
    xyz[3 * i + 1] = y[i * width + lane];
    xyz[3 * i + 2] = z[i * width + lane];
  }
}

// Asks for the cache lines of `bytes` bytes at `data` ahead of use (for writing when `write`). A
// lane group reads many short strands, too short for the hardware prefetchers to pick up, so each
// group fetches the next group's strands while it computes.
inline void prefetch(const void* data, std::size_t bytes, bool write = false) {
  if (data == nullptr) return;
  const char* p = static_cast<const char*>(data);
  for (std::size_t at = 0; at < bytes; at += 64) {
    if (write) {
      __builtin_prefetch(p + at, 1);
    } else {
      __builtin_prefetch(p + at, 0);
    }
  }
}

// Runs `group(begin, size)` on the strands of `strands` (count of them) in groups of `width`,
// each group first fetching the next one's points, per-point arrays (per_point(strand) lists
// them, null entries skipped) and outputs. A strand type has `points`, `count` and `out`.
template <class Strand, class PerPoint, class Group>
void run_groups(const Strand* strands, std::size_t count, std::size_t width, PerPoint per_point,
                Group group) {
  for (std::size_t begin = 0; begin < count; begin += width) {
    const std::size_t next_end = std::min(begin + 2 * width, count);
    for (std::size_t i = begin + width; i < next_end; ++i) {
      const Strand& st = strands[i];
      prefetch(st.points, 3 * sizeof(float) * st.count);
      for (const float* values : per_point(st)) prefetch(values, sizeof(float) * st.count);
      prefetch(st.out, 3 * sizeof(float) * st.count, true);
    }
    group(begin, std::min(width, count - begin));
  }
}

// The point count of the longest of a group's `active` strands: the rows its lanes need.
template <class Strand>
std::size_t longest_strand(const Strand* group, std::size_t active) {
  std::size_t rows = 0;
  for (std::size_t l = 0; l < active; ++l) rows = rows < group[l].count ? group[l].count : rows;
  return rows;
}

// Vectors run side by side in the kernels whose work is a chain from point to point: two chains
// keep the divider and the square root busy while each waits on its previous point.
inline constexpr std::size_t kChains = 2;

// Fills lanes [from, width) of `rows` rows with zeros: the lanes of a group that hold no strand.
inline void clear_lanes(std::size_t from, std::size_t rows, std::size_t width, float* data) {
  for (std::size_t i = 0; i < rows; ++i) {
    std::fill(data + i * width + from, data + (i + 1) * width, 0.0f);
  }
}

}  // namespace quillmere
