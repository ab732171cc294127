// The lane paths of the collision node on every instruction set the build dispatches to: the
// closest-point kernel against segment_closest_points, and whole random calls against a plain
// reference of the node (every pair examined one at a time, the previous closest points found
// again and the angle taken with acos at every test), bit for bit (NaNs of any sign alike).
#include "nodes/collision/closest_point_lanes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include "common/tolerance.h"

#include "nodes/collision/contact_search.h"
#include "nodes/collision/relaxation.h"
#include "nodes/collision/segment_crossing.h"
#include "nodes/collision/segment_geometry.h"
#include "nodes/collision/strand_solver.h"
#include "tests/collision/random_collision_call.h"

namespace quillmere::collision {
namespace {

using testing::kInf;
using testing::kNaN;
using testing::random_call;
using testing::RandomCall;
using testing::RandomElement;

// The bits of f, every NaN as one: the sign and payload of a NaN that arithmetic makes depend on
// which operand a compiler puts first (g++ and clang differ on the scalar code too), and no
// output shows them (results print every NaN as "NaN").
std::uint32_t bits(float f) {
  if (std::isnan(f)) return 0x7fc00000u;
  std::uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// Runs `body(target name)` once per target the kernels were compiled for and this CPU runs.
template <class Body>
void on_every_target(Body body) {
  for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    body(std::string(hwy::TargetName(target)));
    hwy::SetSupportedTargetsForTest(0);
  }
}

// Pairs of every kind the routine branches on: general, parallel, crossing, touching at an end,
// of zero length, far apart, tiny, and with NaN, infinite and huge coordinates.
std::vector<std::array<Vec3f, 4>> pair_cases(std::uint32_t seed, int count) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_int_distribution<int> kind(0, 9);
  const auto point = [&] { return Vec3f{unit(rng), unit(rng), unit(rng)}; };
  std::vector<std::array<Vec3f, 4>> cases;
  for (int n = 0; n < count; ++n) {
    std::array<Vec3f, 4> p = {point(), point(), point(), point()};
    switch (kind(rng)) {
      case 0: p[3] = p[2] + (p[1] - p[0]) * 0.5f; break;  // parallel
      case 1: p[1] = p[0]; break;                         // P a point
      case 2: p[3] = p[2]; break;                         // Q a point
      case 3: p[2] = p[1]; break;                         // touching at an end
      case 4: p[0] = p[0] * 1e-5f; p[1] = p[0] + point() * 1e-5f; break;
      case 5: p[2] = p[2] * 1e6f; break;
      case 6: p[static_cast<std::size_t>(n % 4)].y = n % 3 == 0 ? kNaN : (n % 3 == 1 ? kInf : 3e30f); break;
      case 7: p[2] = p[0] + (p[1] - p[0]) * 2.0f; p[3] = p[0] + (p[1] - p[0]) * 3.0f; break;  // collinear
      default: break;
    }
    cases.push_back(p);
  }
  return cases;
}

TEST(ClosestPointLanes, MatchesTheScalarRoutineOnEveryTarget) {
  const auto cases = pair_cases(5u, 4099);  // not a multiple of any vector width
  on_every_target([&](const std::string& target) {
    SegmentPairRows rows;
    rows.clear();
    for (const auto& p : cases) rows.add(p[0], p[1], p[2], p[3]);
    closest_point_vectors(rows);
    for (std::size_t j = 0; j < cases.size(); ++j) {
      const auto& p = cases[j];
      const Vec3f d = segment_closest_points(p[0], p[1], p[2], p[3]).d;
      const Vec3f got = rows.d(j);
      ASSERT_TRUE(bits(got.x) == bits(d.x) && bits(got.y) == bits(d.y) && bits(got.z) == bits(d.z) &&
                  bits(rows.length(j)) == bits(length(d)))
          << target << " pair " << j << ": " << got.x << " " << got.y << " " << got.z
          << " against " << d.x << " " << d.y << " " << d.z;
    }
  });
}

// The contact measure of one pair as first written, every angle through acos.
float reference_contribution(Vec3f motion, float speed, Vec3f d, float dist, Vec3f collider_motion,
                             float radii) {
  float contribution = 0.0f;
  if (speed > 0.001f) {
    const float angle = angle_between(motion, d);
    if (angle > 1.57f) {
      contribution = 1.0f;
    } else if (angle >= 0.785f) {
      contribution = (angle - 0.785f) * 1.2738853503184713f;
    }
  }
  const float collider_speed = length(collider_motion);
  if (collider_speed > 0.0f && speed > 0.0f) {
    float relative = 0.0f;
    if (!angle_is_undefined(speed * collider_speed)) {
      const float angle = angle_between(collider_motion, motion);
      relative = angle >= 1.5707964f
                     ? (angle - 1.5707964f) * 0.63661975f
                     : angle * 0.63661975f * 0.5f *
                           std::max(0.0f, speed / (collider_speed + speed) - 0.5f);
    }
    contribution *= relative;
  }
  const float overlap = radii - dist;
  if (overlap < 0.0f) contribution *= 1.0f + overlap;
  return contribution;
}

// The node as first written: every pair one at a time.
struct Reference {
  const CollisionSegments& segments;
  const RandomElement& element;
  const ElementSettings& s;

  void search(const std::vector<Vec3f>& strand, std::vector<std::vector<SegmentContact>>& contacts,
              std::vector<std::uint8_t>& hits, std::vector<float>& measure) const {
    const std::uint32_t n = segments.count;
    const Vec3f* c = segments.points;
    std::vector<IndexInterval> intervals;
    open_intervals(element.range, n, intervals);
    const bool test_crossings = s.previous_frame && s.check_intersections;
    const float push = 1.0f - s.damping;
    for (std::size_t k = 0; k + 1 < strand.size(); ++k) {
      const float radius = element.radii[k];
      if (radius <= 0.0f) continue;
      const Vec3f p0 = strand[k], p1 = strand[k + 1], m = (p0 + p1) * 0.5f;
      const MovingSegment moving{p0, p1, s.previous_frame ? element.prev[k] : p0,
                                 s.previous_frame ? element.prev[k + 1] : p1};
      const Vec3f motion = m - (moving.prev0 + moving.prev1) * 0.5f;
      float sum = 0.0f;
      for (const IndexInterval& interval : intervals) {
        for (std::uint32_t i = interval.begin; i < interval.end; ++i) {
          const float target_radius = segments.radii[i];
          if (target_radius <= 0.0f) continue;
          const Vec3f q0 = c[i], q1 = c[i + n];
          if (length((q0 + q1) * 0.5f - m) >= s.max_distance) continue;
          const Vec3f d = segment_closest_points(p0, p1, q0, q1).d;
          const float dist = length(d);
          const float radii = target_radius + radius;
          const MovingSegment collider{q0, q1, segments.previous[i], segments.previous[i + n]};
          const bool crossed = test_crossings && segments_crossed(d, moving, collider, s.intersect_angle);
          if (crossed) {
            hits[k] = hits[k + 1] = 1;
            contacts[k].push_back({(radius + target_radius) * push, radius + dist + target_radius, i});
          } else if (dist < radii * s.search_range) {
            const float overlap = radii - dist;
            contacts[k].push_back({dist < radii ? push * overlap + dist : kNearMissTarget, overlap, i});
          }
          if (s.previous_frame && (radii + 0.5f > dist || crossed)) {
            const Vec3f collider_motion = (q0 + q1) * 0.5f -
                                          (collider.prev0 + collider.prev1) * 0.5f;
            sum += reference_contribution(motion, length(motion), d, dist, collider_motion, radii);
          }
        }
      }
      measure[k] = std::min(sum, 1.0f);
    }
  }

  void relax(std::vector<Vec3f>& strand, std::vector<std::vector<SegmentContact>>& contacts) const {
    const std::uint32_t n = segments.count;
    Vec3f* c = segments.points;
    const float push = 1.0f - s.damping, step = 1.0f - s.iteration_damping;
    std::vector<SegmentDelta> deltas(strand.size() - 1);
    for (std::int32_t it = 0; it < s.iterations; ++it) {
      for (std::size_t k = 0; k + 1 < strand.size(); ++k) {
        SegmentDelta delta{strand[k], strand[k + 1]};
        for (SegmentContact& contact : contacts[k]) {
          const std::uint32_t i = contact.index;
          const Vec3f q0 = c[i], q1 = c[i + n];
          const Vec3f d = segment_closest_points(delta.start, delta.end, q0, q1).d;
          const float dist = length(d);
          const float radii = segments.radii[i] + element.radii[k];
          if (contact.target == kNearMissTarget) {
            contact.depth = radii - dist;
            contact.target = push * contact.depth + dist;
          }
          const bool crossed =
              s.previous_frame && s.check_intersections &&
              segments_crossed(d, {delta.start, delta.end, element.prev[k], element.prev[k + 1]},
                               {q0, q1, segments.previous[i], segments.previous[i + n]},
                               s.intersect_angle);
          Vec3f correction;
          if (crossed) {
            contact.target = radii * push;
            const Vec3f u = has_direction(dist) ? Vec3f{d.x / dist, d.y / dist, d.z / dist} : d;
            correction = -u * (step * contact.target + dist);
          } else if (dist < contact.target && it > 0) {
            correction = rescaled(d, step * (contact.target - dist));
          } else {
            continue;
          }
          if (s.move_target) correction = correction * 0.5f;
          delta.start += correction;
          delta.end += correction;
          if (s.move_target) {
            c[i] -= correction;
            c[i + n] -= correction;
          }
        }
        deltas[k] = {delta.start - strand[k], delta.end - strand[k + 1]};
      }
      merge_segment_moves(deltas, strand);
    }
  }
};

// Everything one call gives, as bits: per element the contact lists, hits, contact values and
// displacements, then the collision points.
std::vector<std::uint32_t> run(const RandomCall& call, bool reference) {
  std::vector<std::uint32_t> out;
  std::vector<Vec3f> soup = call.soup;
  const auto count = static_cast<std::uint32_t>(call.target_radii.size());
  CollisionSegments segments{soup.data(), call.soup_prev, call.target_radii, count};
  SolverScratch scratch;
  for (const RandomElement& element : call.elements) {
    const std::size_t n = element.points.size();
    std::vector<Vec3f> displacement(n);
    std::vector<std::uint8_t> hits(n, 0);
    std::vector<float> contact(n, 0.0f);
    std::vector<std::vector<SegmentContact>> contacts(n - 1);
    ElementSettings settings = element.settings;
    if (element.prev.size() != n) settings.previous_frame = false;
    if (reference) {
      const Reference r{segments, element, settings};
      std::vector<Vec3f> strand = element.points;
      r.search(strand, contacts, hits, contact);
      if (settings.sort_by_distance) {
        for (auto& list : contacts) sort_by_depth(list);
      }
      r.relax(strand, contacts);
      for (std::size_t i = 0; i < n; ++i) displacement[i] = strand[i] - element.points[i];
    } else {
      solve_strand({element.points, {element.radii, element.prev}, element.range}, segments,
                   settings, scratch, {displacement, hits, contact});
      for (std::size_t k = 0; k + 1 < n; ++k) contacts[k] = scratch.contacts[k];
    }
    for (const auto& list : contacts) {
      out.push_back(static_cast<std::uint32_t>(list.size()));
      for (const SegmentContact& c : list) {
        out.insert(out.end(), {c.index, bits(c.target), bits(c.depth)});
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      out.insert(out.end(), {hits[i], bits(contact[i]), bits(displacement[i].x),
                             bits(displacement[i].y), bits(displacement[i].z)});
    }
  }
  for (const Vec3f& p : soup) out.insert(out.end(), {bits(p.x), bits(p.y), bits(p.z)});
  return out;
}

// Every call on every dispatch target gives the plain reference's bits.
void expect_plain_reference_on_every_target(const std::vector<RandomCall>& calls) {
  on_every_target([&](const std::string& target) {
    for (std::size_t c = 0; c < calls.size(); ++c) {
      const std::vector<std::uint32_t> expected = run(calls[c], true);
      const std::vector<std::uint32_t> got = run(calls[c], false);
      ASSERT_EQ(got.size(), expected.size()) << target << " call " << c;
      for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i], expected[i]) << target << " call " << c << " entry " << i;
      }
    }
  });
}

TEST(CollisionLanes, RandomCallsMatchThePlainReferenceOnEveryTarget) {
  std::vector<RandomCall> calls;
  for (std::uint32_t seed = 300; seed < 360; ++seed) calls.push_back(random_call(seed, seed % 3 == 0));
  std::vector<std::vector<std::uint32_t>> expected;
  for (const RandomCall& call : calls) expected.push_back(run(call, true));
  on_every_target([&](const std::string& target) {
    for (std::size_t c = 0; c < calls.size(); ++c) {
      const std::vector<std::uint32_t> got = run(calls[c], false);
      ASSERT_EQ(got.size(), expected[c].size()) << target << " call " << c;
      for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i], expected[c][i]) << target << " call " << c << " entry " << i;
      }
    }
  });
}

// Long relaxations, where most strands come to rest before the last iteration and the steps that
// follow are taken as repeats of the one before: same bits as running every iteration.
TEST(CollisionLanes, LongRelaxationsMatchThePlainReference) {
  std::vector<RandomCall> calls;
  for (std::uint32_t seed = 700; seed < 730; ++seed) {
    RandomCall call = random_call(seed, seed % 3 == 0);
    for (RandomElement& element : call.elements) {
      element.settings.iterations = 9;
      element.settings.iteration_damping = 0.0f;
    }
    calls.push_back(std::move(call));
  }
  expect_plain_reference_on_every_target(calls);
}

// Strands that mostly end up without a single contact (the collision segments far away), some
// with negative zeros at the root, tip and inside, some with an infinite or NaN tip: the
// relaxation's shortcut for them gives what running its iterations gives.
TEST(CollisionLanes, StrandsWithoutContactsMatchThePlainReference) {
  std::vector<RandomCall> calls;
  for (std::uint32_t seed = 900; seed < 930; ++seed) {
    RandomCall call = random_call(seed, seed % 3 == 0);
    for (Vec3f& q : call.soup) q = q + Vec3f{1e4f, 1e4f, 1e4f};  // out of reach
    for (RandomElement& element : call.elements) {
      element.settings.max_distance = 1.0f;
      for (std::size_t i = 0; i < element.points.size(); i += 2) {
        Vec3f& p = element.points[i];
        p = {-0.0f, p.y, -0.0f};
      }
      if (seed % 5 == 0) element.points.back().x = seed % 2 == 0 ? kInf : kNaN;
    }
    calls.push_back(std::move(call));
  }
  expect_plain_reference_on_every_target(calls);
}

// Long strands winding among a few collision segments that stay put, relaxed slowly over many
// iterations: segments come to rest while their neighbours still move, and are set moving again
// by the points they share; some strands start with negative zeros, and factors beyond the float
// range drive points to infinity part way through.
TEST(CollisionLanes, LongStrandsAmongStillCollidersMatchThePlainReference) {
  struct Variant {
    float iteration_damping;
    float search_range;
    float damping;  // of every other strand; the rest have none
  };
  const Variant variants[] = {
      {0.9f, 3.0f, 0.5f}, {0.5f, 1.0f, 0.5f}, {0.0f, 2.0f, 0.5f}, {-3e38f, 2.0f, -3e38f}};
  std::vector<RandomCall> calls;
  for (std::uint32_t seed = 1100; seed < 1140; ++seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    const auto direction = [&] { return normalized({normal(rng), normal(rng), normal(rng)}); };
    const auto in_box = [&] { return Vec3f{unit(rng), unit(rng), unit(rng)} * 1.5f; };
    const Variant& variant = variants[seed % 4];
    RandomCall call;
    std::vector<Vec3f> ends;
    for (int i = 0; i < 5; ++i) {
      call.soup.push_back(in_box());
      ends.push_back(call.soup.back() + direction() * 0.8f);
      call.target_radii.push_back(0.1f + unit(rng) * 0.2f);
    }
    call.soup.insert(call.soup.end(), ends.begin(), ends.end());
    for (const Vec3f& q : call.soup) {
      call.soup_prev.push_back(unit(rng) < 0.5f ? q : q - direction() * 0.2f);
    }
    for (int e = 0; e < 6; ++e) {
      RandomElement element;
      Vec3f p = in_box();
      for (int i = 0; i < 30; ++i) {
        Vec3f q = p;
        if (seed % 3 == 0 && i % 7 == 0) q.z = -0.0f;
        element.points.push_back(q);
        element.prev.push_back(q - direction() * 0.1f);
        p += direction() * 0.08f;
      }
      element.radii.assign(29, 0.05f);
      element.range = {0, 0};
      ElementSettings& s = element.settings;
      s.max_distance = 500.0f;
      s.search_range = variant.search_range;
      s.damping = e % 2 == 0 ? 0.0f : variant.damping;
      s.iteration_damping = variant.iteration_damping;
      s.iterations = 12;
      s.intersect_angle = 0.3f;
      s.check_intersections = e % 3 != 0;
      s.sort_by_distance = e % 4 == 1;
      s.previous_frame = e % 5 != 4;
      call.elements.push_back(std::move(element));
    }
    calls.push_back(std::move(call));
  }
  expect_plain_reference_on_every_target(calls);
}

}  // namespace
}  // namespace quillmere::collision
