/*
 * Records what the collision step reads in the built-in scene by running the simulation substep by
 * substep and, at the first substep of each requested frame, running the graph's steps ahead of
 * that step on a copy of the state. builtin_calls puts a binary cache file in front of this
 * recording. load_calls must match the tag and the exact frame list, or the calls are recorded
 * anew and written back by save_calls. put and get store each scalar as its raw bytes and each
 * vector as a 64-bit length followed by its raw elements, so save_calls and load_calls must visit
 * the fields in the same order.
 */
#include "bench/collision/recorded_calls.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/plugins/plugin_registry.h"
#include "nodes/collision/fenwarra_node.h"
#include "simulate/graph/graph.h"
#include "simulate/scene/scene_reader.h"
#include "simulate/solver/solver_state.h"

namespace quillmere {
namespace bench {
namespace {

// Used for the graph runs in both the recording and the simulation, and for integrate and
// update_frames.
constexpr unsigned kThreads = 2;

// The collision step's constant inputs over the port table's defaults.
collision::ElementSettings step_settings(const sim::GraphStep& step) {
  // Ports bound to anything but a constant keep the defaults, unknown port names are ignored, and
  // a constant of the wrong JSON type makes get throw.
  collision::ElementSettings s = collision::default_settings();
  for (const auto& [port, binding] : step.inputs) {
    if (binding.kind != sim::Binding::Kind::Constant) continue;
    const nlohmann::json& v = binding.constant;
    if (port == "Max_Distance") s.max_distance = v.get<float>();
    if (port == "Search_Range") s.search_range = v.get<float>();
    if (port == "Damping") s.damping = v.get<float>();
    if (port == "Iteration_Damping") s.iteration_damping = v.get<float>();
    if (port == "Intersect_Angle") s.intersect_angle = v.get<float>();
    if (port == "Iterations") s.iterations = v.get<std::int32_t>();
    if (port == "Check_Intersections") s.check_intersections = v.get<bool>();
    if (port == "Sort_By_Distance") s.sort_by_distance = v.get<bool>();
    if (port == "Move_Target") s.move_target = v.get<bool>();
  }
  return s;
}

// The state as the collision step of the graph reads it: the steps before it run on a copy.
RecordedCall record(const sim::GraphPlan& before, std::size_t step, const sim::Scene& scene,
                    sim::SolverState state, int frame) {
  // state arrives by value, so running `before` advances only this copy and leaves the
  // simulation's own state as it was.
  sim::StepResults results;
  std::vector<double> seconds(before.steps.size(), 0.0);
  std::vector<std::string> messages;
  sim::run_graph(before, state, kThreads, results, seconds, messages);

  RecordedCall call;
  call.frame = frame;
  call.settings = step_settings(scene.graph[step]);
  // A soup_prev whose length differs from the soup's, such as an empty one, turns previous-frame
  // data off.
  call.settings.previous_frame = state.soup_prev.size() == state.soup.size();
  call.batch = sim::kBatch;
  call.soup = state.soup;
  call.soup_prev = state.soup_prev;
  call.soup_radii = state.soup_radii;
  for (std::size_t e = 0; e < state.strand_count(); ++e) {
    // offsets[e] is the strand's first index in the flat point arrays; its n points have n - 1
    // segment radii, starting at segment_base(e).
    const std::uint32_t first = state.rest.offsets[e], n = state.rest.size(e);
    RecordedStrand strand;
    strand.points.assign(state.positions.begin() + first, state.positions.begin() + first + n);
    strand.prev.assign(state.frame_prev.begin() + first, state.frame_prev.begin() + first + n);
    const auto radii = state.strand_radii.begin() + static_cast<std::ptrdiff_t>(state.segment_base(e));
    strand.radii.assign(radii, radii + (n - 1));
    strand.range = {state.strand_range[2 * e], state.strand_range[2 * e + 1]};
    call.strands.push_back(std::move(strand));
  }
  return call;
}

// The cache file: a tag, the frames, then per call its fields in order, every list as its
// length followed by its raw elements. Read back only by the same build on the same machine.
constexpr std::uint64_t kCacheTag = 0x31736c6c6163636bu;

template <class T>
void put(std::ostream& out, const T& value) {
  out.write(reinterpret_cast<const char*>(&value), sizeof value);
}
template <class T>
void put(std::ostream& out, const std::vector<T>& values) {
  put(out, static_cast<std::uint64_t>(values.size()));
  out.write(reinterpret_cast<const char*>(values.data()),
            static_cast<std::streamsize>(values.size() * sizeof(T)));
}
template <class T>
bool get(std::istream& in, T& value) {
  return static_cast<bool>(in.read(reinterpret_cast<char*>(&value), sizeof value));
}
template <class T>
bool get(std::istream& in, std::vector<T>& values) {
  std::uint64_t n = 0;
  // A stored length above 2^32 elements is treated as a damaged file instead of being passed to
  // resize.
  if (!get(in, n) || n > (std::uint64_t{1} << 32)) return false;
  values.resize(static_cast<std::size_t>(n));
  return static_cast<bool>(in.read(reinterpret_cast<char*>(values.data()),
                                   static_cast<std::streamsize>(n * sizeof(T))));
}

void save_calls(const char* path, const std::vector<int>& frames,
                const std::vector<RecordedCall>& calls) {
  std::ofstream out(path, std::ios::binary);
  put(out, kCacheTag);
  put(out, frames);
  put(out, static_cast<std::uint64_t>(calls.size()));
  for (const RecordedCall& call : calls) {
    put(out, call.frame);
    put(out, call.settings);
    put(out, call.batch);
    put(out, call.soup);
    put(out, call.soup_prev);
    put(out, call.soup_radii);
    put(out, static_cast<std::uint64_t>(call.strands.size()));
    for (const RecordedStrand& s : call.strands) {
      put(out, s.points);
      put(out, s.prev);
      put(out, s.radii);
      put(out, s.range);
    }
  }
}

bool load_calls(const char* path, const std::vector<int>& frames,
                std::vector<RecordedCall>& calls) {
  std::ifstream in(path, std::ios::binary);
  std::uint64_t tag = 0, count = 0;
  std::vector<int> stored;
  // The tag, the exact frame list and a call count of at most 1024 must all check out, or the
  // caller records the calls again.
  if (!get(in, tag) || tag != kCacheTag || !get(in, stored) || stored != frames ||
      !get(in, count) || count > 1024) {
    return false;
  }
  calls.resize(static_cast<std::size_t>(count));
  for (RecordedCall& call : calls) {
    std::uint64_t strands = 0;
    if (!get(in, call.frame) || !get(in, call.settings) || !get(in, call.batch) ||
        !get(in, call.soup) || !get(in, call.soup_prev) || !get(in, call.soup_radii) ||
        !get(in, strands) || strands > (std::uint64_t{1} << 24)) {
      return false;
    }
    call.strands.resize(static_cast<std::size_t>(strands));
    for (RecordedStrand& s : call.strands) {
      if (!get(in, s.points) || !get(in, s.prev) || !get(in, s.radii) || !get(in, s.range)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

std::vector<RecordedCall> builtin_calls(const char* plugin_dir, const std::vector<int>& frames) {
  const char* path = std::getenv("QUILLMERE_RECORDED_CALLS");
  std::vector<RecordedCall> calls;
  // An empty variable counts as unset. A failed load may leave `calls` partly filled, which the
  // assignment below replaces.
  if (path != nullptr && *path != '\0' && load_calls(path, frames, calls)) return calls;
  calls = record_builtin_calls(plugin_dir, frames);
  if (path != nullptr && *path != '\0') save_calls(path, frames, calls);
  return calls;
}

std::vector<RecordedCall> record_builtin_calls(const char* plugin_dir,
                                               const std::vector<int>& frames) {
  const sim::Scene scene = sim::read_scene_text(sim::default_scene_text(), "", ".");
  const auto registry = app::PluginRegistry::load_folder(plugin_dir);
  const sim::GraphPlan plan = sim::plan_graph(scene, *registry);
  std::size_t step = 0;
  while (step < plan.steps.size() && plan.steps[step].step->node != "Fenwarra_Core") ++step;
  if (step == plan.steps.size()) throw std::runtime_error("the built-in scene has no collision step");
  sim::GraphPlan before = plan;
  before.steps.resize(step);

  sim::SolverState state = sim::start_state(scene);
  sim::StepResults results;
  std::vector<RecordedCall> calls;
  // Seconds per substep: at 24 fps with 2 substeps, dt is 1/48.
  const float dt = 1.0f / (scene.fps * static_cast<float>(scene.substeps));
  // Simulates up to the last entry of `frames`, so the list must be ascending and non-empty.
  for (int frame = 1; frame <= frames.back(); ++frame) {
    for (int sub = 0; sub < scene.substeps; ++sub) {
      // `at` is the time in frames. With 2 substeps, frame 1 gives 0.5 and then 1.0, and at / fps
      // converts it to seconds.
      const float at = static_cast<float>(frame - 1) +
                       static_cast<float>(sub + 1) / static_cast<float>(scene.substeps);
      state.emitter = sim::sample(scene.emitter, at);
      sim::integrate(state, scene.forces, dt, at / scene.fps, kThreads);
      sim::pin_roots(state, state.emitter);
      sim::update_soup(state, scene, at, false);
      sim::update_frames(state, kThreads);
      // Recorded after the soup and frames are updated but before the full graph runs, so the copy
      // matches what the graph starts from in this substep.
      if (sub == 0 && std::find(frames.begin(), frames.end(), frame) != frames.end()) {
        calls.push_back(record(before, step, scene, state, frame));
      }
      std::vector<double> seconds(plan.steps.size(), 0.0);
      std::vector<std::string> messages;
      sim::run_graph(plan, state, kThreads, results, seconds, messages);
      // Roots are pinned again after the graph runs, and then the positions become the next
      // substep's previous-frame points.
      sim::pin_roots(state, state.emitter);
      state.frame_prev = state.positions;
    }
  }
  return calls;
}

}  // namespace bench
}  // namespace quillmere
