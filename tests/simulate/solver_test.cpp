// The host's own steps between node evaluations: the Verlet step against its discrete closed form,
// roots carried by the emitter, and the state a simulation starts from.
#include "simulate/solver/solver_state.h"

#include <limits>

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "simulate/solver/colliders.h"
#include "tests/support/vec3_matchers.h"

namespace quillmere {
namespace sim {
namespace {

using quillmere::testing::IsNearVec;

// A scene of the given strands, no colliders, no emitter motion.
Scene scene_of(const std::vector<std::vector<Vec3f>>& strands) {
  Scene scene;
  for (const auto& strand : strands) scene.strands.add(strand);
  return scene;
}

Forces still_air(Vec3f gravity, float damping) {
  Forces f;
  f.gravity = gravity;
  f.damping = damping;
  f.wind.strength = 0.0f;
  return f;
}

// Displacement after n Verlet steps of a point that starts with a displacement per step v0 (the
// previous position is x0 - v0), under a constant acceleration g, step dt, and damping d that
// keeps k = 1 - d of the velocity each step. Per step u_j = k u_{j-1} + a with u_0 = v0 and
// a = g dt², so
//   x_n - x0 = sum_{j=1..n} u_j = v0 S + a (n - S) / (1 - k),  S = k (1 - k^n) / (1 - k),
// and for k = 1 (no damping) x_n - x0 = v0 n + a n (n + 1) / 2.
double verlet_displacement(double v0, double g, double dt, double damping, int n) {
  const double k = 1.0 - damping;
  const double a = g * dt * dt;
  if (k == 1.0) return v0 * n + a * n * (n + 1) / 2.0;
  const double s = k * (1.0 - std::pow(k, n)) / (1.0 - k);
  return v0 * s + a * (n - s) / (1.0 - k);
}

TEST(Integrate, FollowsTheDiscreteVerletClosedForm) {
  struct Case {
    const char* what;
    float gravity;  // along y
    float v0;       // initial displacement per step, along x
    float damping;
    float dt;
    int steps;
    float tolerance;  // relative to 1 + the distance travelled; 0: every value on the way is a float exactly
  };
  const Case cases[] = {
      {"free fall from rest, exact values", -8.0f, 0.0f, 0.0f, 0.25f, 10, 0.0f},
      {"drift and fall, damping of one half, exact values", -8.0f, 0.25f, 0.5f, 0.25f, 8, 0.0f},
      {"earth gravity at 24 fps", -9.81f, 0.0f, 0.0f, 1.0f / 24.0f, 48, 2e-5f},
      {"earth gravity with the default damping, two substeps", -9.81f, 0.01f, 0.02f, 1.0f / 48.0f, 96, 2e-5f},
      {"heavy damping and a fast start", -9.81f, 0.05f, 0.3f, 1.0f / 24.0f, 30, 2e-5f},
  };
  for (const Case& c : cases) {
    // Two strands, so that the second's offsets are used too; its root (index 3) stays.
    const std::vector<Vec3f> a = {{0.0f, 1.0f, 0.0f}, {0.0f, 0.5f, 0.0f}, {0.0f, 0.0f, 0.0f}};
    const std::vector<Vec3f> b = {{1.0f, 1.0f, 0.0f}, {1.0f, 0.75f, 0.0f}};
    SolverState s = start_state(scene_of({a, b}));
    const std::vector<Vec3f> x0 = s.positions;
    // The previous positions set by hand: a start with the given displacement per step (the
    // scene's own start, which includes gravity's first half step, has tests of its own).
    for (std::size_t i = 0; i < x0.size(); ++i) {
      if (i != 0 && i != 3) s.step_prev[i] = x0[i] - Vec3f{c.v0, 0.0f, 0.0f};
    }
    const Forces forces = still_air({0.0f, c.gravity, 0.0f}, c.damping);
    for (int n = 1; n <= c.steps; ++n) {
      integrate(s, forces, c.dt, static_cast<float>(n) * c.dt);
      const auto dx = static_cast<float>(verlet_displacement(c.v0, 0.0, c.dt, c.damping, n));
      const auto dy = static_cast<float>(verlet_displacement(0.0, c.gravity, c.dt, c.damping, n));
      for (std::size_t i = 0; i < x0.size(); ++i) {
        const bool root = i == 0 || i == 3;
        const Vec3f want = root ? x0[i] : x0[i] + Vec3f{dx, dy, 0.0f};
        if (c.tolerance == 0.0f || root) {
          ASSERT_EQ(s.positions[i], want) << c.what << ": step " << n << " point " << i;
        } else {
          // Float rounding grows with the distance travelled.
          const float tolerance = c.tolerance * (1.0f + std::fabs(dx) + std::fabs(dy));
          ASSERT_THAT(s.positions[i], IsNearVec(want, tolerance)) << c.what << ": step " << n << " point " << i;
        }
      }
      ASSERT_EQ(s.step_prev[0], s.positions[0]) << c.what << ": a root has no velocity";
    }
  }
}

TEST(Integrate, GivesTheSameBitsOnAnyThreadCount) {
  // More strands than one block of the strand loop, with gusty wind so that every strand differs.
  Scene scene;
  for (int e = 0; e < 300; ++e) {
    const float x = static_cast<float>(e) * 0.01f;
    scene.strands.add({{x, 1.0f, 0.0f}, {x, 0.9f, 0.0f}, {x, 0.8f, 0.1f}});
  }
  Forces forces = still_air({0.0f, -9.81f, 0.0f}, 0.02f);
  forces.wind.strength = 3.0f;
  forces.wind.gust = 1.0f;
  forces.wind.direction = {1.0f, 0.0f, 0.0f};
  SolverState one = start_state(scene), two = start_state(scene);
  for (int n = 1; n <= 5; ++n) {
    integrate(one, forces, 1.0f / 24.0f, static_cast<float>(n) / 24.0f, 1);
    integrate(two, forces, 1.0f / 24.0f, static_cast<float>(n) / 24.0f, 2);
  }
  ASSERT_EQ(one.positions.size(), two.positions.size());
  for (std::size_t i = 0; i < one.positions.size(); ++i) {
    ASSERT_EQ(one.positions[i], two.positions[i]) << "point " << i;
    ASSERT_EQ(one.step_prev[i], two.step_prev[i]) << "point " << i;
  }
  EXPECT_NE(one.positions[1].x - one.rest.points[1].x, one.positions[298 * 3 + 1].x - one.rest.points[298 * 3 + 1].x) << "the gusts reach strands at different times";
}

TEST(PinRoots, PutsEveryRootWhereTheEmitterCarriesIt) {
  // The emitter turns a quarter turn about +y about the pivot (0, 1, 0) and moves by (1, 2, 3):
  // (x, y, z) goes to (z, y, -x) + (1, 2, 3).
  Scene scene = scene_of({{{0.5f, 1.0f, 0.0f}, {0.5f, 0.5f, 0.0f}}, {{0.0f, 1.0f, 0.25f}, {0.0f, 0.5f, 0.25f}}});
  scene.emitter.pivot = {0.0f, 1.0f, 0.0f};
  scene.emitter.keys = {{0.0f, {}, {}}, {10.0f, {1.0f, 2.0f, 3.0f}, {0.0f, 90.0f, 0.0f}}};
  SolverState s = start_state(scene);
  const std::vector<Vec3f> before = s.positions;
  pin_roots(s, sample(scene.emitter, 10.0f));
  constexpr float kTolerance = 1e-6f;
  EXPECT_THAT(s.positions[0], IsNearVec((Vec3f{1.0f, 3.0f, 2.5f}), kTolerance));
  EXPECT_THAT(s.positions[2], IsNearVec((Vec3f{1.25f, 3.0f, 3.0f}), kTolerance));
  EXPECT_EQ(s.positions[1], before[1]) << "only roots move";
  EXPECT_EQ(s.positions[3], before[3]) << "only roots move";
}

TEST(StartState, TakesRestLengthsAndLiftsPointsOutOfColliders) {
  // The tip starts 0.1 inside a sphere of radius 0.5 at the origin: it starts on the surface,
  // with room for the strand's radius and a millimetre more, along the line from the centre.
  Scene scene = scene_of({{{0.0f, 1.0f, 0.0f}, {0.0f, 0.75f, 0.0f}, {0.0f, 0.4f, 0.0f}}});
  Collider ball;
  ball.radius = 0.5f;
  scene.colliders.push_back(ball);
  scene.strand_radius = 0.01f;
  scene.root_segments_free = 1;
  const SolverState s = start_state(scene);
  const float lifted = 0.5f + 0.01f + 1e-3f;
  EXPECT_THAT(s.positions[2], IsNearVec((Vec3f{0.0f, lifted, 0.0f}), 1e-6f));
  EXPECT_EQ(s.positions[0], (Vec3f{0.0f, 1.0f, 0.0f})) << "a root is where the strand says";
  ASSERT_EQ(s.rest_lengths.size(), 2u);
  EXPECT_NEAR(s.rest_lengths[0], 0.25f, 1e-6f);
  EXPECT_NEAR(s.rest_lengths[1], 0.75f - lifted, 1e-6f) << "rest lengths are taken after the lift";
  ASSERT_EQ(s.strand_radii.size(), 2u);
  EXPECT_EQ(s.strand_radii[0], 0.0f) << "the segment next to the root takes no collisions";
  EXPECT_EQ(s.strand_radii[1], 0.01f);
  // Released at rest: one step back is gravity's half step, so that the first step falls by
  // g h^2 / 2 as the exact motion does; the root has no velocity.
  const float h = 1.0f / (scene.fps * static_cast<float>(scene.substeps));
  const Vec3f back = scene.forces.gravity * (0.5f * h * h);
  EXPECT_EQ(s.step_prev[0], s.positions[0]);
  for (std::size_t i = 1; i < 3; ++i) EXPECT_EQ(s.step_prev[i], s.positions[i] + back) << i;
  EXPECT_EQ(s.frame_prev, s.positions);
}

// Radii per point (a HAIR file's thickness): a segment takes the mean of its two points', and a
// point starting inside a collider is lifted clear of its own radius, not strand_radius.
TEST(StartState, TakesPerPointRadiiInPlaceOfTheStrandRadius) {
  Scene scene = scene_of({{{0.0f, 1.0f, 0.0f}, {0.0f, 0.75f, 0.0f}, {0.0f, 0.6f, 0.0f}, {0.0f, 0.4f, 0.0f}}});
  Collider ball;
  ball.radius = 0.5f;
  scene.colliders.push_back(ball);
  scene.strand_radius = 0.01f;
  scene.root_segments_free = 1;
  scene.point_radii = {0.08f, 0.04f, 0.02f, 0.03f};
  const SolverState s = start_state(scene);
  ASSERT_EQ(s.strand_radii.size(), 3u);
  EXPECT_EQ(s.strand_radii[0], 0.0f) << "the segment next to the root still takes no collisions";
  EXPECT_FLOAT_EQ(s.strand_radii[1], 0.03f);
  EXPECT_FLOAT_EQ(s.strand_radii[2], 0.025f);
  EXPECT_THAT(s.positions[3], IsNearVec((Vec3f{0.0f, 0.5f + 0.03f + 1e-3f, 0.0f}), 1e-6f));
  EXPECT_EQ(s.positions[2], (Vec3f{0.0f, 0.6f, 0.0f})) << "clear of the ball by more than its radius";

  scene.point_radii.pop_back();  // not one per point: strand_radius everywhere
  const SolverState fallback = start_state(scene);
  EXPECT_EQ(fallback.strand_radii[1], 0.01f);
  EXPECT_EQ(fallback.strand_radii[2], 0.01f);
}

// More strands than one block of the strand loop, of 1 to 5 points, a sphere and a capsule (the
// capsule moving with the emitter), so that the soup's runs of strand segments start at uneven
// places.
Scene crowded_scene(bool self_collision) {
  Scene scene;
  for (int e = 0; e < 300; ++e) {
    const float x = static_cast<float>(e) * 0.01f;
    std::vector<Vec3f> strand;
    for (int i = 0; i < 1 + e % 5; ++i) strand.push_back({x, 1.0f - 0.1f * static_cast<float>(i), 0.02f * static_cast<float>(i)});
    scene.strands.add(strand);
  }
  Collider ball;
  ball.a = ball.b = {0.0f, -3.0f, 0.0f};
  ball.radius = 0.5f;
  Collider capsule;
  capsule.kind = Collider::Kind::Capsule;
  capsule.a = {-1.0f, -2.0f, 0.0f};
  capsule.b = {1.0f, -2.0f, 0.5f};
  capsule.radius = 0.25f;
  capsule.follows_emitter = true;
  scene.colliders = {ball, capsule};
  scene.emitter.keys = {{0.0f, {}, {}}, {10.0f, {0.5f, 0.0f, 0.0f}, {0.0f, 30.0f, 0.0f}}};
  scene.self_collision = self_collision;
  scene.strand_radius = 0.01f;
  return scene;
}

// The soup as a list is built by hand: colliders, then each strand's segments in strand order;
// starts then ends. `points` are the strands' positions the segments are taken from.
struct SoupReference {
  std::vector<Vec3f> soup;
  std::vector<float> radii;
  std::vector<std::int32_t> ranges;
};
SoupReference soup_reference(const Scene& scene, const SolverState& s, const std::vector<Vec3f>& points,
                             float frame) {
  std::vector<Vec3f> starts, ends;
  SoupReference r;
  for (const Collider& c : scene.colliders) {
    const Transform t = collider_transform(c, s.emitter, frame);
    starts.push_back(apply(t, c.a));
    ends.push_back(apply(t, c.kind == Collider::Kind::Sphere ? c.a : c.b));
    r.radii.push_back(c.radius);
  }
  const std::size_t colliders = starts.size();
  std::size_t total = colliders;
  for (std::size_t e = 0; e < s.strand_count() && scene.self_collision; ++e) total += s.rest.size(e) - 1;
  for (std::size_t e = 0; e < s.strand_count(); ++e) {
    r.ranges.push_back(static_cast<std::int32_t>(scene.self_collision ? starts.size() : total));
    for (std::uint32_t k = 0; scene.self_collision && k + 1 < s.rest.size(e); ++k) {
      starts.push_back(points[s.rest.offsets[e] + k]);
      ends.push_back(points[s.rest.offsets[e] + k + 1]);
      r.radii.push_back(s.strand_radii[s.segment_base(e) + k]);
    }
    r.ranges.push_back(static_cast<std::int32_t>(scene.self_collision ? starts.size() : total));
  }
  r.soup = starts;
  r.soup.insert(r.soup.end(), ends.begin(), ends.end());
  return r;
}

TEST(UpdateSoup, LaysOutCollidersThenStrandSegmentsWithThePreviousStepsCopyOnAnyThreadCount) {
  for (const bool self : {true, false}) {
    for (const unsigned threads : {1u, 2u}) {
      SCOPED_TRACE(::testing::Message() << (self ? "strand segments" : "colliders only") << ", " << threads << " threads");
      const Scene scene = crowded_scene(self);
      SolverState s = start_state(scene);
      const std::vector<Vec3f> soup_at_start = s.soup;
      // A step: the strands move, the emitter (and the capsule with it) turns.
      s.frame_prev = s.positions;
      for (Vec3f& p : s.positions) p += Vec3f{0.01f, -0.02f, 0.005f};
      s.emitter = sample(scene.emitter, 5.0f);
      update_soup(s, scene, 5.0f, false, threads);
      const SoupReference now = soup_reference(scene, s, s.positions, 5.0f);
      EXPECT_EQ(s.soup, now.soup);
      EXPECT_EQ(s.soup_radii, now.radii);
      EXPECT_EQ(s.strand_range, now.ranges);
      EXPECT_EQ(s.collider_segments, 2u);
      // The previous copy: the colliders where the last soup had them, the strands where the last
      // step left them.
      const SoupReference before = soup_reference(scene, s, s.frame_prev, 0.0f);
      ASSERT_EQ(s.soup_prev.size(), s.soup.size());
      const std::size_t n = s.soup.size() / 2;
      for (std::size_t i = 0; i < s.soup.size(); ++i) {
        const bool collider = i % n < 2;
        ASSERT_EQ(s.soup_prev[i], collider ? soup_at_start[i] : before.soup[i]) << "entry " << i;
      }
      EXPECT_FALSE(s.soup_prev[1] == s.soup[1]) << "the capsule moved with the emitter";
    }
  }
}

TEST(CheckStep, FindsANonFiniteOrOverstretchedStrandAnywhereOnAnyThreadCount) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    std::size_t strand;  // the strand whose tip is moved
    Vec3f tip_move;
    bool look_for_stretch;
    bool finite, overstretched;
  };
  // Strand 299 has 5 points; its tip segment is 0.1 long; the limit is 10 times that.
  const Case cases[] = {
      {"untouched", 299, {0.0f, 0.0f, 0.0f}, true, true, false},
      {"not a number in the last strand", 299, {nan, 0.0f, 0.0f}, true, false, false},
      {"infinite in a middle strand", 149, {0.0f, 0.0f, -inf}, false, false, false},
      {"just within the limit", 299, {0.0f, -0.85f, 0.0f}, true, true, false},
      {"past the limit", 299, {0.0f, -0.95f, 0.0f}, true, true, true},
      {"past the limit, not looked for", 299, {0.0f, -0.95f, 0.0f}, false, true, false},
  };
  const Scene scene = crowded_scene(false);
  for (const Case& c : cases) {
    for (const unsigned threads : {1u, 2u}) {
      SolverState s = start_state(scene);
      s.positions[s.rest.offsets[c.strand + 1] - 1] += c.tip_move;
      const StepCheck check = check_step(s, c.look_for_stretch, 10.0f, threads);
      EXPECT_EQ(check.finite, c.finite) << c.what << ", " << threads << " threads";
      EXPECT_EQ(check.overstretched, c.overstretched) << c.what << ", " << threads << " threads";
    }
  }
}

TEST(SurfaceDistances, AreEachPointsNearestColliderDistance) {
  const Scene scene = crowded_scene(false);
  SolverState s = start_state(scene);
  s.emitter = sample(scene.emitter, 7.0f);
  for (std::size_t i = 0; i < s.positions.size(); ++i)
    s.positions[i] += Vec3f{0.0f, -2.5f - 0.002f * static_cast<float>(i % 300), 0.0f};
  const std::vector<float> nearest = surface_distances(scene, s, 7.0f);
  ASSERT_EQ(nearest.size(), s.positions.size());
  bool some_inside = false;
  for (std::size_t i = 0; i < s.positions.size(); ++i) {
    float want = std::numeric_limits<float>::infinity();
    for (const Collider& c : scene.colliders)
      want = std::min(want, collider_distance(c, collider_transform(c, s.emitter, 7.0f), s.positions[i]));
    ASSERT_EQ(nearest[i], want) << "point " << i;
    some_inside |= want < 0.0f;
  }
  EXPECT_TRUE(some_inside) << "the fixture reaches inside a collider";
}

TEST(UpdateFrames, StrandsSideBySideGiveTheBitsOfStrandsOneByOne) {
  // Sixteen strands of 7 points are carried side by side; the same strands behind a strand of
  // another length are carried one by one (a group takes its strands side by side only when they
  // all have the same number of points). Among them: a strand that folds back on itself (the half
  // turn of directions about opposite), one with a segment of no length, and seeded bends.
  std::vector<std::vector<Vec3f>> strands;
  std::uint32_t seed = 12345u;
  const auto jitter = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) - 0.5f;
  };
  for (int e = 0; e < 16; ++e) {
    std::vector<Vec3f> strand{{static_cast<float>(e) * 0.1f, 1.0f, 0.0f}};
    for (int i = 1; i < 7; ++i) strand.push_back(strand.back() + Vec3f{0.05f * jitter(), -0.1f, 0.05f * jitter()});
    strands.push_back(strand);
  }
  const Scene lanes_scene = scene_of(strands);
  std::vector<std::vector<Vec3f>> shifted{{{9.0f, 1.0f, 0.0f}, {9.0f, 0.9f, 0.0f}, {9.0f, 0.8f, 0.0f}}};
  shifted.insert(shifted.end(), strands.begin(), strands.end());
  const Scene single_scene = scene_of(shifted);
  SolverState lanes = start_state(lanes_scene), single = start_state(single_scene);
  const Transform turned{quaternion_of_euler({0.3f, -0.2f, 0.5f}), {0.1f, 0.0f, 0.0f}};
  for (SolverState* s : {&lanes, &single}) {
    s->emitter = turned;
    const std::size_t first = s->rest.offsets[s == &single ? 1 : 0];
    for (std::size_t i = first; i < s->positions.size(); ++i)
      s->positions[i] += Vec3f{0.02f, 0.01f, -0.03f} * static_cast<float>((i - first) % 5);
    // Strand 3 folds back at its fourth point; strand 9's fifth segment has no length.
    const std::size_t s3 = first + 3 * 7, s9 = first + 9 * 7;
    s->positions[s3 + 4] = s->positions[s3 + 3] - (s->positions[s3 + 3] - s->positions[s3 + 2]);
    s->positions[s9 + 5] = s->positions[s9 + 4];
  }
  update_frames(lanes, 2);
  update_frames(single, 1);
  for (std::size_t e = 0; e < 16; ++e) {
    EXPECT_EQ(lanes.root_frames[e], single.root_frames[e + 1]) << "strand " << e;
    for (std::size_t k = 0; k < 6; ++k) {
      const std::size_t a = lanes.segment_base(e) + k, b = single.segment_base(e + 1) + k;
      ASSERT_EQ(lanes.frames[a], single.frames[b]) << "strand " << e << ", segment " << k;
      ASSERT_EQ(lanes.local_frames[a], single.local_frames[b]) << "strand " << e << ", segment " << k;
    }
  }
  // The fold is a half turn: the frame's scalar part after it is about 0 relative to the one before.
  const Quaternion before = lanes.frames[lanes.segment_base(3) + 2], after = lanes.frames[lanes.segment_base(3) + 3];
  EXPECT_NEAR(product(conjugate(before), after).w, 0.0f, 1e-5f);
}

}  // namespace
}  // namespace sim
}  // namespace quillmere
