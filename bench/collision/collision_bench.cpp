// The collision node on 2,000 strands of 16 points against 4,000 moving collision segments, with
// previous-frame data and 4 iterations: once with a Max_Distance that cuts most pairs and once
// with the default 500. Beside it, in the same run, the midpoint-distance scan alone over every
// pair. Then a large scene, 4,000 strands against 32,000 collision segments, solved with the
// grid and, as the baseline of the same run, with the walk over every pair.
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "app/evaluation/evaluation.h"
#include "app/plugins/plugin_registry.h"
#include "nodes/collision/fenwarra_node.h"
#include "nodes/collision/strand_solver.h"

namespace {

using quillmere::Vec3f;
namespace collision = quillmere::collision;

constexpr int kStrands = 2000;
constexpr int kPoints = 16;
constexpr int kColliders = 4000;
constexpr float kBox = 10.0f;
constexpr float kRadius = 0.02f;
constexpr float kCutDistance = 1.0f;  // keeps about 0.4 % of the pairs
constexpr float kDefaultDistance = 500.0f;
constexpr double kPairs = double{kStrands} * (kPoints - 1) * kColliders;
constexpr int kLargeStrands = 4000;
constexpr int kLargeColliders = 32000;

struct Scene {
  std::vector<std::vector<Vec3f>> strands, strands_prev;
  std::vector<Vec3f> soup, soup_prev;  // starts, then ends
};

Vec3f random_direction(std::mt19937& rng) {
  std::normal_distribution<float> n(0.0f, 1.0f);
  return quillmere::normalized({n(rng), n(rng), n(rng)});
}

// Strands hang from roots spread over the box in steps of 0.1; collision segments 0.3 long are
// spread over the same box. Everything moved by up to 0.05 since the previous frame.
Scene make_scene(int strands, int colliders) {
  std::mt19937 rng(7u);
  std::uniform_real_distribution<float> in_box(0.0f, kBox);
  std::uniform_real_distribution<float> motion(0.0f, 0.05f);
  Scene s;
  for (int e = 0; e < strands; ++e) {
    std::vector<Vec3f> strand;
    Vec3f p{in_box(rng), in_box(rng), in_box(rng)};
    for (int i = 0; i < kPoints; ++i) {
      strand.push_back(p);
      p += quillmere::normalized(random_direction(rng) + Vec3f{0, -1.5f, 0}) * 0.1f;
    }
    const Vec3f moved = random_direction(rng) * motion(rng);
    std::vector<Vec3f> prev;
    for (const Vec3f& q : strand) prev.push_back(q - moved);
    s.strands.push_back(std::move(strand));
    s.strands_prev.push_back(std::move(prev));
  }
  std::vector<Vec3f> ends;
  for (int i = 0; i < colliders; ++i) {
    const Vec3f a{in_box(rng), in_box(rng), in_box(rng)};
    s.soup.push_back(a);
    ends.push_back(a + random_direction(rng) * 0.3f);
  }
  s.soup.insert(s.soup.end(), ends.begin(), ends.end());
  for (const Vec3f& q : s.soup) s.soup_prev.push_back(q - random_direction(rng) * motion(rng));
  return s;
}

const Scene& scene() {
  static const Scene s = make_scene(kStrands, kColliders);
  return s;
}

const Scene& large_scene() {
  static const Scene s = make_scene(kLargeStrands, kLargeColliders);
  return s;
}

collision::ElementSettings settings(float max_distance) {
  collision::ElementSettings s = collision::default_settings();
  s.max_distance = max_distance;
  s.search_range = 2.0f;
  s.damping = 0.5f;
  s.iteration_damping = 0.5f;
  s.iterations = 4;
  s.check_intersections = true;
  s.previous_frame = true;
  return s;
}

void set_pairs_per_second(benchmark::State& state, double pairs = kPairs) {
  state.SetItemsProcessed(static_cast<int64_t>(static_cast<double>(state.iterations()) * pairs));
  state.counters["pairs/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * pairs,
                                                 benchmark::Counter::kIsRate);
}

// The floor: every candidate pair's midpoint distance against the cut, and nothing else.
void BM_MidpointScan(benchmark::State& state) {
  const float max_distance = static_cast<float>(state.range(0));
  const Scene& s = scene();
  std::size_t kept = 0;
  for (auto _ : state) {
    kept = 0;
    for (const auto& strand : s.strands) {
      for (int k = 0; k + 1 < kPoints; ++k) {
        const Vec3f m = (strand[k] + strand[k + 1]) * 0.5f;
        for (int i = 0; i < kColliders; ++i) {
          const Vec3f mc = (s.soup[i] + s.soup[i + kColliders]) * 0.5f;
          kept += quillmere::length(mc - m) < max_distance;
        }
      }
    }
    benchmark::DoNotOptimize(kept);
  }
  state.counters["kept"] = static_cast<double>(kept);
  set_pairs_per_second(state);
}
BENCHMARK(BM_MidpointScan)
    ->ArgName("max_distance")
    ->Arg(static_cast<int64_t>(kCutDistance))
    ->Arg(static_cast<int64_t>(kDefaultDistance))
    ->Unit(benchmark::kMillisecond);

struct Tally {
  std::size_t hit_points = 0;
  std::size_t moved_points = 0;
};

// One call over every strand of `s`, as the plug-in makes it: a fresh copy of the soup, the
// kernels per element, and the grid (when given) reset for the call.
Tally solve_call(const Scene& s, const collision::ElementSettings& element,
                 collision::ContactGrid* grid, collision::SolverScratch& scratch,
                 std::vector<Vec3f>& soup) {
  const auto colliders = static_cast<std::uint32_t>(s.soup.size() / 2);
  const std::vector<float> radii(kPoints - 1, kRadius);
  const std::vector<float> target_radii(colliders, kRadius);
  const std::vector<std::int32_t> range{0, 0};
  std::vector<Vec3f> displacement(kPoints);
  std::vector<std::uint8_t> hits(kPoints);
  std::vector<float> contact(kPoints);
  soup = s.soup;
  collision::CollisionSegments segments{soup.data(), s.soup_prev, target_radii, colliders};
  if (grid != nullptr) collision::reset_contact_grid(*grid);
  scratch.grid = grid;
  Tally tally;
  for (std::size_t e = 0; e < s.strands.size(); ++e) {
    hits.assign(kPoints, 0);
    contact.assign(kPoints, 0.0f);
    const collision::ElementStrand strand{s.strands[e], {radii, s.strands_prev[e]}, range};
    collision::solve_strand(strand, segments, element, scratch, {displacement, hits, contact});
    for (int i = 0; i < kPoints; ++i) {
      tally.hit_points += hits[i];
      tally.moved_points += displacement[i] != Vec3f{};
    }
  }
  benchmark::DoNotOptimize(displacement.data());
  return tally;
}

void report(benchmark::State& state, const Tally& tally, double pairs) {
  // Checked after the timed loop: the scene has contacts to resolve and crossings to find.
  if (tally.moved_points == 0 || tally.hit_points == 0) {
    state.SkipWithError("the scene resolved nothing");
  }
  state.counters["hit_points"] = static_cast<double>(tally.hit_points);
  state.counters["moved_points"] = static_cast<double>(tally.moved_points);
  set_pairs_per_second(state, pairs);
}

// The node's kernels per element, as the plug-in calls them, on the call's copy of the soup.
void BM_CollisionKernel(benchmark::State& state) {
  const collision::ElementSettings element = settings(static_cast<float>(state.range(0)));
  collision::SolverScratch scratch;
  collision::ContactGrid grid;
  std::vector<Vec3f> soup;
  Tally tally;
  for (auto _ : state) tally = solve_call(scene(), element, &grid, scratch, soup);
  report(state, tally, kPairs);
}
BENCHMARK(BM_CollisionKernel)
    ->ArgName("max_distance")
    ->Arg(static_cast<int64_t>(kCutDistance))
    ->Arg(static_cast<int64_t>(kDefaultDistance))
    ->Unit(benchmark::kMillisecond);

// 4,000 strands of 16 points against 32,000 collision segments, Max_Distance in hundredths; grid
// 0 is the walk over every pair, the baseline of the grid's speed-up. The counters of both must
// agree.
void BM_CollisionLargeScene(benchmark::State& state) {
  const float max_distance = static_cast<float>(state.range(0)) / 100.0f;
  const collision::ElementSettings element = settings(max_distance);
  collision::SolverScratch scratch;
  collision::ContactGrid grid;
  std::vector<Vec3f> soup;
  Tally tally;
  for (auto _ : state) {
    tally = solve_call(large_scene(), element, state.range(1) != 0 ? &grid : nullptr, scratch,
                       soup);
  }
  report(state, tally, double{kLargeStrands} * (kPoints - 1) * kLargeColliders);
}
BENCHMARK(BM_CollisionLargeScene)
    ->ArgNames({"centi_distance", "grid"})
    ->Args({25, 0})
    ->Args({100, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollisionLargeScene)
    ->ArgNames({"centi_distance", "grid"})
    ->Args({25, 1})
    ->Args({100, 1})
    ->Unit(benchmark::kMillisecond);

nlohmann::json points_json(const std::vector<Vec3f>& points) {
  nlohmann::json out = nlohmann::json::array();
  for (const Vec3f& p : points) out.push_back({p.x, p.y, p.z});
  return out;
}

nlohmann::json make_case(float max_distance) {
  const Scene& s = scene();
  nlohmann::json strands = nlohmann::json::array(), prev = nlohmann::json::array();
  for (int e = 0; e < kStrands; ++e) {
    strands.push_back(points_json(s.strands[e]));
    prev.push_back(points_json(s.strands_prev[e]));
  }
  const auto constant = [](auto v) { return nlohmann::json{{"values", {v}}, {"constant", true}}; };
  return {{"node", "Fenwarra_Core"},
          {"elements", kStrands},
          {"outputs", {"Result", "Hits", "Contact"}},
          {"inputs",
           {{"Strands", std::move(strands)},
            {"Strands_Prev", std::move(prev)},
            {"Collision_Strands", {points_json(s.soup)}},
            {"Collision_Strands_Prev", {points_json(s.soup_prev)}},
            {"Target_Offset", {std::vector<float>(kColliders, kRadius)}},
            {"Collision_Offset", constant(std::vector<float>(kPoints - 1, kRadius))},
            {"Strand_Range", constant(std::vector<int>{0, 0})},
            {"Max_Distance", constant(max_distance)},
            {"Search_Range", constant(2.0f)},
            {"Damping", constant(0.5f)},
            {"Iteration_Damping", constant(0.5f)},
            {"Iterations", constant(4)}}}};
}

// The whole node through the host, "Result", "Hits" and "Contact", on 1 or 2 threads.
void BM_CollisionHostPath(benchmark::State& state) {
  static auto registry = quillmere::app::PluginRegistry::load_folder(QUILLMERE_PLUGIN_DIR);
  const auto prepared = quillmere::app::prepare_case(make_case(kCutDistance), "bench", *registry);
  const unsigned threads = static_cast<unsigned>(state.range(0));
  const unsigned batch = kStrands / (4 * threads);
  for (auto _ : state) {
    auto result = quillmere::app::evaluate(*prepared, {threads, batch});
    benchmark::DoNotOptimize(result.outputs.data());
  }
  auto result = quillmere::app::evaluate(*prepared, {threads, batch});
  for (int e = 0; e < kStrands; ++e) {
    for (const auto& out : result.outputs) {
      if (out.column->size(static_cast<XSI::ULONG>(e)) != kPoints) {
        state.SkipWithError("an output lost its alignment with the strands");
        return;
      }
    }
  }
  set_pairs_per_second(state);
}
BENCHMARK(BM_CollisionHostPath)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
