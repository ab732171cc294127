// The collision node's kernels on the built-in scene's own calls (recorded at a few frames of
// its head turn), per point-collider-iteration, beside two floors measured in the same run on the
// same points: a segment pushed out of each collider through the node's closest-point routine,
// and a point pushed out of each collider's capsule in a loop the compiler vectorises.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/collision/recorded_calls.h"
#include "bench/support/lane_targets.h"
#include "nodes/collision/segment_geometry.h"
#include "nodes/collision/strand_solver.h"

namespace {

using quillmere::Vec3f;
using quillmere::bench::RecordedCall;
namespace collision = quillmere::collision;

const std::vector<RecordedCall>& calls() {
  static const std::vector<RecordedCall> recorded =
      quillmere::bench::builtin_calls(QUILLMERE_PLUGIN_DIR, {16, 24, 32});
  return recorded;
}

// Points x collision segments x iterations over the recorded calls: the unit of the counters.
double point_collider_iterations() {
  double total = 0.0;
  for (const RecordedCall& call : calls()) {
    double points = 0.0;
    for (const auto& s : call.strands) points += static_cast<double>(s.points.size());
    total += points * static_cast<double>(call.soup_radii.size()) *
             static_cast<double>(call.settings.iterations);
  }
  return total;
}

struct Tally {
  std::size_t moved_points = 0;
  std::size_t hit_points = 0;
};

// Every recorded call as the plug-in makes it: per evaluation call of `batch` strands a fresh
// copy of the soup and a reset grid, then the kernels per element.
Tally solve_calls(collision::SolverScratch& scratch, collision::ContactGrid& grid) {
  Tally tally;
  std::vector<Vec3f> soup, displacement;
  std::vector<std::uint8_t> hits;
  std::vector<float> contact;
  for (const RecordedCall& call : calls()) {
    const auto count = static_cast<std::uint32_t>(call.soup_radii.size());
    for (std::size_t begin = 0; begin < call.strands.size(); begin += call.batch) {
      soup = call.soup;
      collision::CollisionSegments segments{soup.data(), call.soup_prev, call.soup_radii, count};
      collision::reset_contact_grid(grid);
      scratch.grid = &grid;
      const std::size_t end = std::min(call.strands.size(), begin + call.batch);
      for (std::size_t e = begin; e < end; ++e) {
        const auto& s = call.strands[e];
        const std::size_t n = s.points.size();
        displacement.resize(n);
        hits.assign(n, 0);
        contact.assign(n, 0.0f);
        collision::solve_strand({s.points, {s.radii, s.prev}, s.range}, segments, call.settings,
                                scratch, {displacement, hits, contact});
        for (std::size_t i = 0; i < n; ++i) {
          tally.moved_points += displacement[i] != Vec3f{};
          tally.hit_points += hits[i];
        }
      }
    }
  }
  return tally;
}

void BM_RecordedCalls(benchmark::State& state) {
  collision::SolverScratch scratch;
  collision::ContactGrid grid;
  calls();
  Tally tally;
  for (auto _ : state) tally = solve_calls(scratch, grid);
  if (tally.moved_points == 0) state.SkipWithError("the recorded calls moved no point");
  state.counters["moved_points"] = static_cast<double>(tally.moved_points);
  state.counters["hit_points"] = static_cast<double>(tally.hit_points);
  state.counters["ns_per_point_collider_iteration"] =
      quillmere::bench::time_per(point_collider_iterations() * 1e-9);
}
BENCHMARK(BM_RecordedCalls)->Unit(benchmark::kMillisecond);
const int kRecordedOnTargets =
    quillmere::bench::register_on_lane_targets("BM_RecordedCalls", BM_RecordedCalls);

// The plain segment push-out: every segment of every strand against every collision segment,
// as many times as the node iterates, moved out by the radii sum whenever it is inside, with the
// node's closest-point routine and nothing else.
void BM_SegmentPushOutFloor(benchmark::State& state) {
  calls();
  std::size_t moved = 0;
  for (auto _ : state) {
    moved = 0;
    for (const RecordedCall& call : calls()) {
      const std::uint32_t count = static_cast<std::uint32_t>(call.soup_radii.size());
      for (const auto& s : call.strands) {
        for (std::size_t k = 0; k + 1 < s.points.size(); ++k) {
          Vec3f a = s.points[k], b = s.points[k + 1];
          for (std::int32_t it = 0; it < call.settings.iterations; ++it) {
            for (std::uint32_t i = 0; i < count; ++i) {
              const Vec3f d =
                  collision::segment_closest_points(a, b, call.soup[i], call.soup[i + count]).d;
              const float dist = quillmere::length(d);
              const float radii = s.radii[k] + call.soup_radii[i];
              if (dist < radii) {
                const Vec3f push = quillmere::rescaled(d, radii - dist);
                a += push;
                b += push;
                ++moved;
              }
            }
          }
        }
      }
    }
    benchmark::DoNotOptimize(moved);
  }
  if (moved == 0) state.SkipWithError("no segment was pushed");
  state.counters["pushes"] = static_cast<double>(moved);
  state.counters["ns_per_point_collider_iteration"] =
      quillmere::bench::time_per(point_collider_iterations() * 1e-9);
}
BENCHMARK(BM_SegmentPushOutFloor)->Unit(benchmark::kMillisecond);

// The vectorised floor: points (not segments) in x, y, z rows pushed out of each collider's
// capsule, a branch-free loop over all points per collider.
void BM_PointPushOutFloor(benchmark::State& state) {
  std::vector<float> x0, y0, z0;
  for (const RecordedCall& call : calls()) {
    for (const auto& s : call.strands) {
      for (const Vec3f& p : s.points) {
        x0.push_back(p.x);
        y0.push_back(p.y);
        z0.push_back(p.z);
      }
    }
  }
  const RecordedCall& first = calls().front();
  const std::uint32_t count = static_cast<std::uint32_t>(first.soup_radii.size());
  const float radius = first.strands.front().radii.back();
  const std::int32_t iterations = first.settings.iterations;
  std::vector<float> x, y, z;
  const std::size_t n = x0.size();
  for (auto _ : state) {
    x = x0;
    y = y0;
    z = z0;
    float* px = x.data();
    float* py = y.data();
    float* pz = z.data();
    for (std::int32_t it = 0; it < iterations; ++it) {
      for (std::uint32_t i = 0; i < count; ++i) {
        const Vec3f a = first.soup[i], b = first.soup[i + count];
        const Vec3f ab = b - a;
        const float ab2 = quillmere::dot(ab, ab);
        const float inv = ab2 > 0.0f ? 1.0f / ab2 : 0.0f;
        const float r = first.soup_radii[i] + radius;
        for (std::size_t j = 0; j < n; ++j) {
          const float ux = px[j] - a.x, uy = py[j] - a.y, uz = pz[j] - a.z;
          float t = (ux * ab.x + uy * ab.y + uz * ab.z) * inv;
          t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
          const float dx = ux - t * ab.x, dy = uy - t * ab.y, dz = uz - t * ab.z;
          const float d2 = dx * dx + dy * dy + dz * dz;
          const float dist = std::sqrt(d2);
          const float f = d2 < r * r && dist > 0.0f ? r / dist - 1.0f : 0.0f;
          px[j] += dx * f;
          py[j] += dy * f;
          pz[j] += dz * f;
        }
      }
    }
    benchmark::DoNotOptimize(px);
  }
  std::size_t moved = 0;
  for (std::size_t j = 0; j < n; ++j) moved += x[j] != x0[j] || y[j] != y0[j] || z[j] != z0[j];
  if (moved == 0) state.SkipWithError("no point was pushed");
  state.counters["moved_points"] = static_cast<double>(moved);
  // Every recorded point against the first recorded call's colliders.
  state.counters["ns_per_point_collider_iteration"] = quillmere::bench::time_per(
      static_cast<double>(n) * count * static_cast<double>(iterations) * 1e-9);
}
BENCHMARK(BM_PointPushOutFloor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
