// Reads back what UsdCacheWriter writes: the curve vertex counts and the time samples of a
// point-valued attribute (points, velocities), one sample at a time, so a cache of any length is
// checked without holding it. It reads the layout the writer uses (each time sample on a line of
// its own), not USD text in general.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/vec3.h"

namespace quillmere {
namespace sim {

struct UsdCacheSummary {
  std::vector<int> curve_vertex_counts;
  double start_time = 0, end_time = 0, fps = 0;
  int samples = 0;  // of the attribute read
};

// Calls `sample(time, values)` for every time sample of the attribute `name` (e.g. "points",
// "velocities") in file order. Numbers are read as 32-bit floats, so a value written in shortest
// round-trip form comes back with the same bits. Throws std::runtime_error naming the line on
// anything it cannot read.
UsdCacheSummary read_usd_samples(const std::string& path, const std::string& name,
                                 const std::function<void(double, const std::vector<Vec3f>&)>& sample);

}  // namespace sim
}  // namespace quillmere
