#include "nodes/collision/contact_search.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/tolerance.h"
#include "nodes/collision/segment_crossing.h"
#include "nodes/collision/segment_geometry.h"

namespace quillmere {
namespace collision {
namespace {

constexpr float kResting = 0.001f;             // below this speed a segment makes no approach
constexpr float kHeadOn = 1.57f;               // approach angles above count fully
constexpr float kGrazing = 0.785f;             // approach angles below count not at all
constexpr float kApproachSlope = 1.2738853503184713f;  // 1 / (1.57 - 0.785)
constexpr float kRightAngle = 1.5707964f;
constexpr float kTwoOverPi = 0.63661975f;
constexpr float kTouchMargin = 0.5f;           // gap within which a pair adds to the measure

// The approach factor of motion against d past its resting test, given speed = length(motion)
// and dist = length(d). The cosine decides the flat parts of the ramp exactly (see acos_flip);
// acos is taken only on the slope.
float approach_slope(Vec3f motion, float speed, Vec3f d, float dist) {
  static const float head_on = acos_flip(kHeadOn, true);
  static const float grazing = acos_flip(kGrazing, false);
  const float lengths = speed * dist;
  // angle_between's cosine; 1 where it gives the angle 0.
  const float cosine =
      angle_is_undefined(lengths) ? 1.0f : std::clamp(dot(motion, d) / lengths, -1.0f, 1.0f);
  if (cosine < head_on) return 1.0f;
  if (!(cosine < grazing)) return 0.0f;
  const float angle = std::acos(cosine);
  if (angle > kHeadOn) return 1.0f;
  if (angle >= kGrazing) return (angle - kGrazing) * kApproachSlope;
  return 0.0f;
}

// The approach factor: none for a segment at rest.
inline float approach_factor(Vec3f motion, float speed, Vec3f d, float dist) {
  if (speed <= kResting) return 0.0f;
  return approach_slope(motion, speed, d, dist);
}

// From 0 for parallel motions of the pair to 1 for opposite ones. At exactly a right angle the
// upper branch applies, which gives 0.
float relative_motion_factor(Vec3f motion, float speed, Vec3f collider_motion,
                             float collider_speed) {
  if (angle_is_undefined(speed * collider_speed)) return 0.0f;
  const float angle = angle_between(collider_motion, motion);
  if (angle >= kRightAngle) return (angle - kRightAngle) * kTwoOverPi;
  return angle * kTwoOverPi * 0.5f *
         std::max(0.0f, speed / (collider_speed + speed) - 0.5f);
}

// contact_contribution, for the search to take in line.
inline float contribution_of(Vec3f motion, float speed, Vec3f d, float dist,
                             Vec3f collider_motion, float collider_speed, float radii) {
  float contribution = approach_factor(motion, speed, d, dist);
  if (collider_speed > 0.0f && speed > 0.0f) {
    contribution *= relative_motion_factor(motion, speed, collider_motion, collider_speed);
  }
  const float overlap = radii - dist;
  if (overlap < 0.0f) contribution *= 1.0f + overlap;
  return contribution;
}

}  // namespace

float contact_contribution(Vec3f motion, float speed, Vec3f d, float dist, Vec3f collider_motion,
                           float radii) {
  return contact_contribution(motion, speed, d, dist, collider_motion, length(collider_motion),
                              radii);
}

float contact_contribution(Vec3f motion, float speed, Vec3f d, float dist, Vec3f collider_motion,
                           float collider_speed, float radii) {
  return contribution_of(motion, speed, d, dist, collider_motion, collider_speed, radii);
}

namespace {

struct SearchSetup {
  const CollisionSegments& segments;
  const ElementSettings& settings;
  bool previous;
  bool test_crossings;
  float push_factor;
  CrossingAngle angle;
};

// Collision segment i as the search sees it.
ColliderProbe make_collider(const SearchSetup& setup, std::uint32_t i) {
  const CollisionSegments& segments = setup.segments;
  const std::uint32_t n_collision = segments.count;
  ColliderProbe collider;
  const Vec3f q0 = segments.points[i];
  const Vec3f q1 = segments.points[i + n_collision];
  collider.moving = {q0, q1, q0, q1};
  collider.radius = segments.radii[i];
  if (setup.previous) {
    collider.moving.prev0 = segments.previous[i];
    collider.moving.prev1 = segments.previous[i + n_collision];
    collider.moved = segment_moved(collider.moving);
    collider.motion =
        segment_midpoint(q0, q1) - segment_midpoint(collider.moving.prev0, collider.moving.prev1);
    collider.speed = length(collider.motion);
  }
  return collider;
}

// One candidate that passed the midpoint cut: the crossing test, the contact it records and its
// share of the contact measure, given the pair's closest-point vector `d` (of length `dist`) and,
// when the search tests crossings, its previous-frame part `before`.
void examine(const SearchSetup& setup, SegmentProbe& probe, std::uint32_t i,
             const ColliderProbe& collider, Vec3f d, float dist, const PreviousPair& before) {
  const float target_radius = collider.radius;
  const float radius = probe.radius;
  const float radii = target_radius + radius;

  bool crossed = false;
  if (setup.test_crossings) {
    // segments_crossed, its first two stages in line.
    crossed = (probe.moved || collider.moved) &&
              turned_beyond(d, dist, before.d, before.length, setup.angle) &&
              swept_surfaces_pierced(probe.moving, collider.moving, collider.moved, probe.moved);
  }
  bool listed = true;
  if (crossed) {
    probe.hit = true;
    probe.list->push_back({(radius + target_radius) * setup.push_factor,
                           radius + dist + target_radius, i, before, true});
  } else if (dist < radii * setup.settings.search_range) {
    const float overlap = radii - dist;
    const float target = dist < radii ? setup.push_factor * overlap + dist : kNearMissTarget;
    probe.list->push_back({target, overlap, i, before, setup.test_crossings});
  } else {
    listed = false;
  }
  if (listed) {
    SegmentContact& contact = probe.list->back();
    contact.measured_start = probe.p0;
    contact.measured_end = probe.p1;
    contact.measured_d = d;
    contact.measured_dist = dist;
    contact.measured_crossed = crossed;
    contact.measured = true;
  }

  if (setup.previous && (radii + kTouchMargin > dist || crossed)) {
    probe.measure += contribution_of(probe.motion, probe.speed, d, dist, collider.motion,
                                     collider.speed, radii);
  }
}

// How far apart two midpoints can lie and the pair still add anything when there is no crossing
// test: the closest points lie within half a segment length of each midpoint, so the distance
// the search compares is at least the midpoint distance minus both half-lengths, and a pair adds
// something only below max(radii x Search_Range, radii + touch margin with previous data). The
// margin added on top covers the float rounding of the closest points and midpoints many times
// over (a few ulps of the coordinates involved). Infinite when no bound holds: with crossing
// tests (a crossing counts at any distance), or for huge or non-finite strand points.
double contact_reach(const SearchSetup& setup, const ContactGrid& grid,
                     const SegmentProbe& probe) {
  constexpr double kNoBound = std::numeric_limits<double>::infinity();
  if (setup.test_crossings || !moderate(probe.p0) || !moderate(probe.p1)) return kNoBound;
  const double bound = std::max(largest_coordinate(probe.p0), largest_coordinate(probe.p1));
  const double radii = static_cast<double>(probe.radius) + grid.radius_max;
  const float range = setup.settings.search_range;
  double gap = radii * (range > 0.0f ? static_cast<double>(range) : 0.0);
  if (setup.previous) gap = std::max(gap, radii + static_cast<double>(kTouchMargin));
  const double base =
      gap + 0.5 * static_cast<double>(length(probe.p1 - probe.p0)) + grid.half_length_max;
  const double reach = base + (grid.coordinate_bound + bound + base) * 0x1p-12;
  return reach < kNoBound ? reach : kNoBound;
}

bool finite(Vec3f v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

void search_contacts(const std::vector<Vec3f>& strand, const StrandInputs& inputs,
                     const CollisionSegments& segments,
                     const std::vector<IndexInterval>& candidates,
                     const ElementSettings& settings,
                     std::vector<std::vector<SegmentContact>>& contacts, std::uint8_t* hits,
                     float* contact_values, ContactGrid* grid) {
  PairScratch work;
  work.angle = crossing_angle(settings.intersect_angle);
  search_contacts(strand, inputs, segments, candidates, settings, work, contacts, hits,
                  contact_values, grid);
}

namespace {

// Segment k of the strand as the search sees it.
SegmentProbe make_probe(const std::vector<Vec3f>& strand, const StrandInputs& inputs,
                        bool previous, std::size_t k) {
  SegmentProbe probe;
  probe.p0 = strand[k];
  probe.p1 = strand[k + 1];
  probe.m = segment_midpoint(probe.p0, probe.p1);
  probe.radius = inputs.radii[k];
  probe.moving = {probe.p0, probe.p1, probe.p0, probe.p1};
  if (previous) {
    probe.moving.prev0 = inputs.previous[k];
    probe.moving.prev1 = inputs.previous[k + 1];
    probe.motion = probe.m - segment_midpoint(probe.moving.prev0, probe.moving.prev1);
    probe.speed = length(probe.motion);
    probe.moved = segment_moved(probe.moving);
  }
  return probe;
}

// Below this many collision segments every pair's closest points are found up front, a strand's
// segments side by side in lanes against one collision segment at a time, instead of gathering
// the pairs that pass the midpoint cut into rows.
constexpr std::uint32_t kFewColliders = 32;

// The walk over every pair for few collision segments: each strand segment's candidates in
// order, the midpoint cut as the batched walk takes it, then examine() with the pair's closest
// points from `work.fan` (and `work.fan_previous` when the search tests crossings). Without
// vectors to fill, only the pairs that pass the cut are measured, each on its own.
void search_fan(const SearchSetup& setup, const std::vector<Vec3f>& strand,
                const StrandInputs& inputs, const std::vector<IndexInterval>& candidates,
                PairScratch& work, std::vector<std::vector<SegmentContact>>& contacts,
                const ContactGrid* grid, float cut_squared) {
  const CollisionSegments& segments = setup.segments;
  const std::uint32_t n_collision = segments.count;
  const Vec3f* c = segments.points;
  const float* target_radii = segments.radii.data();
  const std::size_t segment_count = strand.size() - 1;
  const bool in_lanes = closest_point_lanes() > 1;
  if (in_lanes) {
    work.fan.assign(strand.data(), strand.size(), n_collision);
    if (setup.test_crossings) {
      work.fan_previous.assign(inputs.previous.data(), strand.size(), n_collision);
    }
  }
  work.colliders.resize(n_collision);
  for (std::uint32_t i = 0; i < n_collision; ++i) {
    if (target_radii[i] <= 0.0f) continue;
    work.colliders[i] = make_collider(setup, i);
    if (!in_lanes) continue;
    work.fan.measure(i, c[i], c[i + n_collision]);
    if (setup.test_crossings) {
      work.fan_previous.measure(i, segments.previous[i], segments.previous[i + n_collision]);
    }
  }
  const float max_distance = setup.settings.max_distance;
  for (std::size_t k = 0; k < segment_count; ++k) {
    contacts[k].clear();
    if (inputs.radii[k] <= 0.0f) continue;
    SegmentProbe& probe = work.probes[k];
    probe = make_probe(strand, inputs, setup.previous, k);
    probe.list = &contacts[k];
    for (const IndexInterval& interval : candidates) {
      for (std::uint32_t i = interval.begin; i < interval.end; ++i) {
        if (target_radii[i] <= 0.0f) continue;
        if (grid != nullptr) {
          if (length_squared(grid->midpoints[i] - probe.m) >= cut_squared) continue;
        } else {
          const Vec3f mc = segment_midpoint(c[i], c[i + n_collision]);
          if (length(mc - probe.m) >= max_distance) continue;
        }
        PreviousPair before;
        if (!in_lanes) {
          const Vec3f d = segment_closest_points(probe.p0, probe.p1, c[i], c[i + n_collision]).d;
          if (setup.test_crossings) {
            before.d = segment_closest_points(inputs.previous[k], inputs.previous[k + 1],
                                              segments.previous[i],
                                              segments.previous[i + n_collision])
                           .d;
            before.length = length(before.d);
          }
          examine(setup, probe, i, work.colliders[i], d, length(d), before);
          continue;
        }
        if (setup.test_crossings) {
          before.d = work.fan_previous.d(i, k);
          before.length = work.fan_previous.length(i, k);
        }
        examine(setup, probe, i, work.colliders[i], work.fan.d(i, k), work.fan.length(i, k),
                before);
      }
    }
  }
}

// Each searched segment's hit flags and contact measure into the element's entries.
void record_probes(const StrandInputs& inputs, const std::vector<SegmentProbe>& probes,
                   std::size_t segment_count, std::uint8_t* hits, float* contact_values) {
  for (std::size_t k = 0; k < segment_count; ++k) {
    if (inputs.radii[k] <= 0.0f) continue;
    if (probes[k].hit) {
      hits[k] = 1;
      hits[k + 1] = 1;
    }
    contact_values[k] = std::min(probes[k].measure, 1.0f);
  }
}

}  // namespace

void search_contacts(const std::vector<Vec3f>& strand, const StrandInputs& inputs,
                     const CollisionSegments& segments,
                     const std::vector<IndexInterval>& candidates,
                     const ElementSettings& settings, PairScratch& work,
                     std::vector<std::vector<SegmentContact>>& contacts, std::uint8_t* hits,
                     float* contact_values, ContactGrid* grid) {
  const std::size_t segment_count = strand.size() - 1;
  if (contacts.size() < segment_count) contacts.resize(segment_count);
  const std::uint32_t n_collision = segments.count;
  const Vec3f* c = segments.points;
  const float* target_radii = segments.radii.data();
  const bool previous = settings.previous_frame;
  const SearchSetup setup{segments, settings, previous,
                          previous && settings.check_intersections, 1.0f - settings.damping,
                          work.angle};
  const float max_distance = settings.max_distance;

  // With a grid: midpoints computed once, the cut as a compare of squares that decides exactly as
  // the square root would, and the radius within which a midpoint can pass it (none for NaN,
  // which passes every pair; zero or less passes only non-finite midpoints, which the grid always
  // hands out).
  float cut_squared = 0.0f;
  double cut_radius = std::numeric_limits<double>::infinity();
  if (grid != nullptr) {
    prepare_colliders(*grid, segments);
    cut_squared = sqrt_threshold(max_distance);
    if (max_distance <= 0.0f) {
      cut_radius = 0.0;
    } else if (max_distance <= std::numeric_limits<float>::max()) {
      cut_radius = static_cast<double>(max_distance);
    }
  }

  if (work.probes.size() < segment_count) work.probes.resize(segment_count);
  if (n_collision < kFewColliders) {
    search_fan(setup, strand, inputs, candidates, work, contacts, grid, cut_squared);
    record_probes(inputs, work.probes, segment_count, hits, contact_values);
    return;
  }

  // The candidates that pass the cut, in visiting order, gather in batches with the end points
  // of both segments of each pair at both frames in rows; a batch has its closest points found
  // in lanes and is then examined pair by pair, in the walk's order. Batches stay small enough
  // for the cache however many candidates a segment has.
  constexpr std::size_t kBatchPairs = 256;
  std::vector<SegmentProbe>& probes = work.probes;
  work.owners.clear();
  work.segments.clear();
  work.current.clear(kBatchPairs + 1);
  work.previous.clear(setup.test_crossings ? kBatchPairs + 1 : 0);
  const auto examine_batch = [&] {
    closest_point_vectors(work.current);
    if (setup.test_crossings) closest_point_vectors(work.previous);
    for (std::size_t pair = 0; pair < work.owners.size(); ++pair) {
      PreviousPair before;
      if (setup.test_crossings) {
        before.d = work.previous.d(pair);
        before.length = work.previous.length(pair);
      }
      const std::uint32_t i = work.owners[pair];
      examine(setup, probes[work.segments[pair]], i, make_collider(setup, i),
              work.current.d(pair), work.current.length(pair), before);
    }
    work.owners.clear();
    work.segments.clear();
    work.current.clear();
    work.previous.clear();
  };

  for (std::size_t k = 0; k < segment_count; ++k) {
    contacts[k].clear();
    if (inputs.radii[k] <= 0.0f) continue;
    SegmentProbe& probe = probes[k];
    probe = make_probe(strand, inputs, previous, k);
    probe.list = &contacts[k];
    const Vec3f p0 = probe.p0;
    const Vec3f p1 = probe.p1;
    const Vec3f m = probe.m;
    const auto visit = [&](std::uint32_t i) {
      if (target_radii[i] <= 0.0f) return;
      work.owners.push_back(i);
      work.segments.push_back(static_cast<std::uint32_t>(k));
      work.current.add(p0, p1, c[i], c[i + n_collision]);
      if (setup.test_crossings) {
        work.previous.add(inputs.previous[k], inputs.previous[k + 1], segments.previous[i],
                          segments.previous[i + n_collision]);
      }
      if (work.owners.size() == kBatchPairs) examine_batch();
    };
    if (grid == nullptr) {
      // Every pair, the midpoint cut taken as written.
      for (const IndexInterval& interval : candidates) {
        for (std::uint32_t i = interval.begin; i < interval.end; ++i) {
          if (target_radii[i] <= 0.0f) continue;
          const Vec3f mc = segment_midpoint(c[i], c[i + n_collision]);
          if (length(mc - m) >= max_distance) continue;
          visit(i);
        }
      }
    } else {
      const double radius_of_query = std::min(cut_radius, contact_reach(setup, *grid, probe));
      if (radius_of_query < std::numeric_limits<double>::infinity() && finite(m) &&
          prepare_cells(*grid, segments, radius_of_query) &&
          gather_candidates(*grid, m, radius_of_query, cut_squared)) {
        // The candidates ascend, so each interval's share is a contiguous run: visiting the
        // runs interval by interval gives the walk's order, repeats of overlapping intervals
        // included. The candidates passed the midpoint cut already.
        const std::vector<std::uint32_t>& near = grid->candidates;
        for (const IndexInterval& interval : candidates) {
          auto it = std::lower_bound(near.begin(), near.end(), interval.begin);
          for (; it != near.end() && *it < interval.end; ++it) visit(*it);
        }
      } else {
        for (const IndexInterval& interval : candidates) {
          for (std::uint32_t i = interval.begin; i < interval.end; ++i) {
            if (length_squared(grid->midpoints[i] - m) >= cut_squared) continue;
            visit(i);
          }
        }
      }
    }
  }
  examine_batch();
  record_probes(inputs, probes, segment_count, hits, contact_values);
}

void sort_by_depth(std::vector<SegmentContact>& contacts) {
  std::sort(contacts.begin(), contacts.end(), [](const SegmentContact& a, const SegmentContact& b) {
    const bool a_nan = std::isnan(a.depth);
    const bool b_nan = std::isnan(b.depth);
    if (a_nan != b_nan) return b_nan;
    if (!a_nan && a.depth != b.depth) return a.depth > b.depth;
    return a.index < b.index;
  });
}

}  // namespace collision
}  // namespace quillmere
