#include "nodes/collision/contact_grid.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "nodes/collision/contact_search.h"

namespace quillmere {
namespace collision {
namespace {

// Below this many collision segments the walk over every pair costs less than a grid.
constexpr std::uint32_t kFewSegments = 32;
constexpr std::uint32_t kVacated = std::numeric_limits<std::uint32_t>::max();

double axis(Vec3f p, int a) {
  return static_cast<double>(a == 0 ? p.x : a == 1 ? p.y : p.z);
}

// The cell of coordinate x along axis a. Non-decreasing in x (a difference, a division by a
// positive size, floor and a clamp), so a midpoint in a cell below the cell of m - r lies below
// m - r: the query's exclusion argument needs nothing more.
std::uint32_t axis_cell(const ContactGrid& grid, int a, double x) {
  const double t = std::floor((x - grid.origin[a]) / grid.cell_size);
  if (!(t > 0.0)) return 0;
  const std::uint32_t last = grid.dims[a] - 1;
  return t >= static_cast<double>(last) ? last : static_cast<std::uint32_t>(t);
}

std::size_t cell_index(const ContactGrid& grid, Vec3f p) {
  return (std::size_t{axis_cell(grid, 2, axis(p, 2))} * grid.dims[1] +
          axis_cell(grid, 1, axis(p, 1))) * grid.dims[0] +
         axis_cell(grid, 0, axis(p, 0));
}

bool same_bits(Vec3f a, Vec3f b) { return std::memcmp(&a, &b, sizeof(Vec3f)) == 0; }

// Cells per axis for a cell size over extents `extent`, and their product (saturating).
double cells_for(const double extent[3], double size, std::uint32_t dims[3]) {
  double total = 1.0;
  for (int a = 0; a < 3; ++a) {
    const double n = std::floor(extent[a] / size) + 1.0;
    dims[a] = n < 4294967295.0 ? static_cast<std::uint32_t>(n) : 4294967295u;
    total *= n;
  }
  return total;
}

// The smallest power-of-two multiple of `start` that keeps the grid within `limit` cells.
double fitting_size(const double extent[3], double start, double limit, std::uint32_t dims[3]) {
  double size = start;
  while (cells_for(extent, size, dims) > limit) size *= 2.0;
  return size;
}

}  // namespace

bool moderate(Vec3f p) {
  return std::fabs(static_cast<double>(p.x)) <= kModerateCoordinate &&
         std::fabs(static_cast<double>(p.y)) <= kModerateCoordinate &&
         std::fabs(static_cast<double>(p.z)) <= kModerateCoordinate;
}

double largest_coordinate(Vec3f p) {
  return static_cast<double>(std::max({std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)}));
}

void reset_contact_grid(ContactGrid& grid) {
  grid.points = nullptr;
  grid.count = 0;
  grid.colliders_ready = false;
  grid.cells_ready = false;
}

void prepare_colliders(ContactGrid& grid, const CollisionSegments& segments) {
  if (grid.colliders_ready && grid.points == segments.points && grid.count == segments.count) {
    return;
  }
  grid.points = segments.points;
  grid.count = segments.count;
  grid.colliders_ready = true;
  grid.cells_ready = false;
  const std::uint32_t n = segments.count;
  const Vec3f* c = segments.points;
  grid.midpoints.resize(n);
  grid.placed.assign(n, 0);
  grid.unplaced.clear();
  grid.coordinate_bound = 0.0;
  grid.half_length_max = 0.0;
  grid.radius_max = 0.0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const Vec3f q0 = c[i];
    const Vec3f q1 = c[i + n];
    grid.midpoints[i] = segment_midpoint(q0, q1);
    const float radius = segments.radii[i];
    if (radius <= 0.0f) continue;  // never a candidate of the search
    if (!(radius <= std::numeric_limits<float>::max()) || !moderate(q0) || !moderate(q1)) {
      grid.unplaced.push_back(i);
      continue;
    }
    grid.placed[i] = 1;
    grid.coordinate_bound =
        std::max({grid.coordinate_bound, largest_coordinate(q0), largest_coordinate(q1)});
    grid.half_length_max =
        std::max(grid.half_length_max, 0.5 * static_cast<double>(length(q1 - q0)));
    grid.radius_max = std::max(grid.radius_max, static_cast<double>(radius));
  }
}

bool prepare_cells(ContactGrid& grid, const CollisionSegments& segments, double radius) {
  if (segments.count < kFewSegments) return false;
  prepare_colliders(grid, segments);
  // Cells much larger than the queries make every query read too many colliders: build again
  // with smaller cells, as long as the cell limit allows.
  if (grid.cells_ready &&
      (radius * 2.0 >= grid.cell_size || grid.cell_size <= grid.smallest_cell)) {
    return true;
  }

  const std::uint32_t n = grid.count;
  double low[3], high[3];
  for (int a = 0; a < 3; ++a) {
    low[a] = std::numeric_limits<double>::infinity();
    high[a] = -std::numeric_limits<double>::infinity();
  }
  std::size_t placed_count = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (!grid.placed[i]) continue;
    ++placed_count;
    for (int a = 0; a < 3; ++a) {
      low[a] = std::min(low[a], axis(grid.midpoints[i], a));
      high[a] = std::max(high[a], axis(grid.midpoints[i], a));
    }
  }
  double extent[3] = {0.0, 0.0, 0.0};
  if (placed_count > 0) {
    for (int a = 0; a < 3; ++a) extent[a] = high[a] - low[a];
  } else {
    for (int a = 0; a < 3; ++a) low[a] = 0.0;
  }
  grid.origin[0] = low[0];
  grid.origin[1] = low[1];
  grid.origin[2] = low[2];

  // At most about two cells per placed collider; the smallest size is where that limit bites.
  const double limit = std::max(4096.0, 2.0 * static_cast<double>(placed_count));
  const double widest = std::max({extent[0], extent[1], extent[2]});
  const double tiny = widest > 0.0 ? widest * 0x1p-30 : 1.0;
  grid.smallest_cell = fitting_size(extent, tiny, limit, grid.dims);
  // Cells of half the query radius: a query box of about 5 x 5 x 5 cells reads about 3.7 times
  // the colliders of its sphere, against 6.4 times with cells of the whole radius.
  grid.cell_size =
      fitting_size(extent, std::max(0.5 * radius, grid.smallest_cell), limit, grid.dims);
  grid.cell_total = std::size_t{grid.dims[0]} * grid.dims[1] * grid.dims[2];

  // Counting sort by cell; walking the colliders in index order keeps every cell in index order.
  grid.counts.assign(grid.cell_total, 0);
  grid.slot.resize(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (grid.placed[i]) ++grid.counts[cell_index(grid, grid.midpoints[i])];
  }
  grid.cell_start.resize(grid.cell_total + 1);
  std::uint32_t running = 0;
  for (std::size_t cell = 0; cell < grid.cell_total; ++cell) {
    grid.cell_start[cell] = running;
    running += grid.counts[cell];
    grid.counts[cell] = grid.cell_start[cell];
  }
  grid.cell_start[grid.cell_total] = running;
  grid.cell_items.resize(running);
  grid.cell_midpoints.resize(running);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (!grid.placed[i]) continue;
    std::uint32_t& next = grid.counts[cell_index(grid, grid.midpoints[i])];
    grid.slot[i] = next;
    grid.cell_midpoints[next] = grid.midpoints[i];
    grid.cell_items[next++] = i;
  }
  grid.cells_ready = true;
  return true;
}

bool gather_candidates(ContactGrid& grid, Vec3f m, double radius, float cut_squared) {
  std::uint32_t lo[3], hi[3];
  std::size_t box = 1;
  for (int a = 0; a < 3; ++a) {
    const double centre = axis(m, a);
    // Wider than `radius` by more than the rounding of m -/+ r in double: a collider left out
    // lies farther than `radius` from m along this axis in exact arithmetic.
    const double reach = radius * (1.0 + 0x1p-10) + std::fabs(centre) * 0x1p-40 + 1e-18;
    lo[a] = axis_cell(grid, a, centre - reach);
    hi[a] = axis_cell(grid, a, centre + reach);
    box *= std::size_t{hi[a] - lo[a]} + 1;
  }
  if (2 * box > grid.cell_total) return false;

  std::vector<std::uint32_t>& out = grid.candidates;
  out.clear();
  for (std::uint32_t z = lo[2]; z <= hi[2]; ++z) {
    for (std::uint32_t y = lo[1]; y <= hi[1]; ++y) {
      const std::size_t row = (std::size_t{z} * grid.dims[1] + y) * grid.dims[0];
      const std::uint32_t first = grid.cell_start[row + lo[0]];
      const std::uint32_t last = grid.cell_start[row + hi[0] + 1];
      for (std::uint32_t k = first; k < last; ++k) {
        // The search's midpoint cut, taken here on the stored copy of the same midpoint.
        if (length_squared(grid.cell_midpoints[k] - m) >= cut_squared) continue;
        if (grid.cell_items[k] != kVacated) out.push_back(grid.cell_items[k]);
      }
    }
  }
  for (const std::uint32_t i : grid.unplaced) {
    if (!(length_squared(grid.midpoints[i] - m) >= cut_squared)) out.push_back(i);
  }
  std::sort(out.begin(), out.end());
  return true;
}

void refresh_moved_colliders(ContactGrid& grid, const CollisionSegments& segments,
                             const std::vector<std::vector<SegmentContact>>& contacts,
                             std::size_t segment_count) {
  if (!grid.colliders_ready || grid.points != segments.points) return;
  const std::uint32_t n = grid.count;
  const Vec3f* c = segments.points;
  for (std::size_t k = 0; k < segment_count && k < contacts.size(); ++k) {
    for (const SegmentContact& contact : contacts[k]) {
      const std::uint32_t i = contact.index;
      const Vec3f q0 = c[i];
      const Vec3f q1 = c[i + n];
      const Vec3f moved = segment_midpoint(q0, q1);
      const Vec3f before = grid.midpoints[i];
      if (same_bits(moved, before)) continue;
      grid.midpoints[i] = moved;
      if (!grid.placed[i]) continue;
      // A collider stays in its cell only while it keeps within the bounds the queries use.
      const bool stays = moderate(q0) && moderate(q1) &&
                         largest_coordinate(q0) <= grid.coordinate_bound &&
                         largest_coordinate(q1) <= grid.coordinate_bound &&
                         0.5 * static_cast<double>(length(q1 - q0)) <= grid.half_length_max &&
                         (!grid.cells_ready || cell_index(grid, moved) == cell_index(grid, before));
      if (stays) {
        if (grid.cells_ready) grid.cell_midpoints[grid.slot[i]] = moved;
        continue;
      }
      grid.placed[i] = 0;
      grid.unplaced.push_back(i);
      if (grid.cells_ready) grid.cell_items[grid.slot[i]] = kVacated;
    }
  }
  // Many wanderers make every query long: sort them back into cells at the next query.
  if (grid.unplaced.size() > std::max<std::size_t>(64, n / 16)) {
    grid.colliders_ready = false;
    grid.cells_ready = false;
  }
}

float sqrt_threshold(float d) {
  if (std::isnan(d)) return d;
  if (!(d > 0.0f)) return 0.0f;
  // sqrt is monotone on [0, inf], so bisect the bit patterns of the non-negative floats (ordered
  // like their values); the square root of infinity passes every d.
  std::uint32_t lo = 0;
  std::uint32_t hi = 0x7f800000u;
  while (lo < hi) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    float s;
    std::memcpy(&s, &mid, sizeof s);
    if (std::sqrt(s) >= d) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  float threshold;
  std::memcpy(&threshold, &lo, sizeof threshold);
  return threshold;
}

}  // namespace collision
}  // namespace quillmere
