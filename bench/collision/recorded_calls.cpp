#include "bench/collision/recorded_calls.h"

#include <algorithm>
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

constexpr unsigned kThreads = 2;

// The collision step's constant inputs over the port table's defaults.
collision::ElementSettings step_settings(const sim::GraphStep& step) {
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
  sim::StepResults results;
  std::vector<double> seconds(before.steps.size(), 0.0);
  std::vector<std::string> messages;
  sim::run_graph(before, state, kThreads, results, seconds, messages);

  RecordedCall call;
  call.frame = frame;
  call.settings = step_settings(scene.graph[step]);
  call.settings.previous_frame = state.soup_prev.size() == state.soup.size();
  call.batch = sim::kBatch;
  call.soup = state.soup;
  call.soup_prev = state.soup_prev;
  call.soup_radii = state.soup_radii;
  for (std::size_t e = 0; e < state.strand_count(); ++e) {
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

}  // namespace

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
  const float dt = 1.0f / (scene.fps * static_cast<float>(scene.substeps));
  for (int frame = 1; frame <= frames.back(); ++frame) {
    for (int sub = 0; sub < scene.substeps; ++sub) {
      const float at = static_cast<float>(frame - 1) +
                       static_cast<float>(sub + 1) / static_cast<float>(scene.substeps);
      state.emitter = sim::sample(scene.emitter, at);
      sim::integrate(state, scene.forces, dt, at / scene.fps, kThreads);
      sim::pin_roots(state, state.emitter);
      sim::update_soup(state, scene, at, false);
      sim::update_frames(state, kThreads);
      if (sub == 0 && std::find(frames.begin(), frames.end(), frame) != frames.end()) {
        calls.push_back(record(before, step, scene, state, frame));
      }
      std::vector<double> seconds(plan.steps.size(), 0.0);
      std::vector<std::string> messages;
      sim::run_graph(plan, state, kThreads, results, seconds, messages);
      sim::pin_roots(state, state.emitter);
      state.frame_prev = state.positions;
    }
  }
  return calls;
}

}  // namespace bench
}  // namespace quillmere
