// The scene's graph planned against the build's plug-ins and run over a tiny solver state: how
// each kind of output use changes positions and the Verlet velocity.
#include "simulate/graph/graph.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "simulate/scene/scene_reader.h"
#include "tests/support/vec3_matchers.h"

namespace quillmere {
namespace sim {
namespace {

using nlohmann::json;
using quillmere::testing::IsNearVec;

const app::PluginRegistry& plugins() {
  static const std::unique_ptr<app::PluginRegistry> registry =
      app::PluginRegistry::load_folder(QUILLMERE_PLUGIN_DIR);
  return *registry;
}

// One strand of four points 0.1 apart hanging from (0, 1, 0), and a graph of one length
// correction step whose result is applied as `apply` says.
Scene walk_scene(const std::string& apply, float velocity_correction) {
  const json doc = {
      {"version", 1},
      {"strands", {{"curtain", {{"from", {0.0, 1.0, 0.0}}, {"to", {0.0, 1.0, 0.0}}, {"count", 1},
                                {"points", 4}, {"length", 0.3}, {"direction", {0.0, -1.0, 0.0}}}}}},
      {"walk_velocity_correction", velocity_correction},
      {"graph", {{{"node", "Ulbrisk_Core"},
                  {"inputs", {{"Strands", "positions"}, {"Length", "rest_lengths"}}},
                  {"outputs", {{"Result", apply}}}}}}};
  return read_scene_text(doc.dump(), "", ".");
}

struct GraphRun {
  std::vector<Vec3f> node_output;  // what the step's node wrote, before it was applied
};

GraphRun run_once(const Scene& scene, SolverState& state) {
  const GraphPlan plan = plan_graph(scene, plugins());
  StepResults results;
  std::vector<double> seconds;
  std::vector<std::string> messages;
  GraphRun run;
  // Read once the step is done: its outputs go after that, no later step reading them.
  run_graph(plan, state, 1, results, seconds, messages, [&](std::size_t) {
    const XSI::host::OutputColumn& column = *results.at(0).result.outputs.at(0).column;
    const auto* v = static_cast<const float*>(column.data(0));
    for (XSI::ULONG i = 0; i < column.size(0); ++i) run.node_output.push_back({v[3 * i], v[3 * i + 1], v[3 * i + 2]});
  });
  EXPECT_TRUE(messages.empty()) << messages.front();
  return run;
}

// The tip is pulled 0.05 below its rest place; the walk sets it back 0.1 below point 2, so the
// node's only correction is (0, +0.05, 0) at point 3. A walked result gives that correction,
// times the scene's factor, to the velocity of the point before it (point 2): a step pulled back
// from the root must not fling the point above it. Plain positions leave the velocities alone;
// a displacement is added to the positions.
TEST(RunGraph, AppliesEachKindOfPositionOutputToPositionsAndVelocities) {
  struct Case {
    const char* apply;
    float correction;
  };
  const Case cases[] = {{"walked_positions", 0.9f}, {"walked_positions", 0.5f}, {"walked_positions", 1.0f},
                        {"positions", 0.9f}, {"displacement", 0.9f}};
  for (const Case& c : cases) {
    const std::string what = std::string(c.apply) + " with a velocity correction of " + std::to_string(c.correction);
    const Scene scene = walk_scene(c.apply, c.correction);
    SolverState s = start_state(scene);
    ASSERT_EQ(s.positions.size(), 4u);
    s.positions[3].y -= 0.05f;
    // Velocities of their own, so that a correction given to the wrong point shows.
    for (std::size_t i = 1; i < 4; ++i) s.step_prev[i] = s.positions[i] + Vec3f{0.01f * static_cast<float>(i), 0.0f, 0.0f};
    const std::vector<Vec3f> stretched = s.positions, prev = s.step_prev;

    const GraphRun run = run_once(scene, s);
    ASSERT_EQ(run.node_output.size(), 4u) << what;
    EXPECT_THAT(run.node_output[3], IsNearVec((Vec3f{0.0f, 0.7f, 0.0f}), 1e-6f)) << what << ": the walk restores the tip";
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(run.node_output[i], stretched[i]) << what << ": point " << i;

    const std::string apply = c.apply;
    for (std::size_t i = 0; i < 4; ++i) {
      const Vec3f want = apply == "displacement" ? stretched[i] + run.node_output[i] : run.node_output[i];
      EXPECT_EQ(s.positions[i], want) << what << ": position of point " << i;
    }
    std::vector<Vec3f> want_prev = prev;
    if (apply == "walked_positions") want_prev[2] += (run.node_output[3] - stretched[3]) * c.correction;
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(s.step_prev[i], want_prev[i]) << what << ": previous position of point " << i;
    if (apply == "walked_positions") {
      EXPECT_THAT(s.step_prev[2] - prev[2], IsNearVec((Vec3f{0.0f, 0.05f * c.correction, 0.0f}), 1e-6f)) << what;
    }
  }
}

// A step's outputs stay while a later step still reads them and go once the last one is done, in
// every run: here step 0's kept strands are read by step 2, step 1's positions by nobody.
TEST(RunGraph, KeepsAStepsOutputsUntilTheLastStepReadingThemIsDone) {
  const json doc = {
      {"version", 1},
      {"strands", {{"curtain", {{"from", {0.0, 1.0, 0.0}}, {"to", {1.0, 1.0, 0.0}}, {"count", 2},
                                {"points", 3}, {"length", 0.2}}}}},
      {"graph", {{{"node", "Ulbrisk_Core"},
                  {"inputs", {{"Strands", "positions"}, {"Length", "rest_lengths"}}},
                  {"outputs", {{"Result", {{"keep", "moved"}}}}}},
                 {{"node", "Ulbrisk_Core"},
                  {"inputs", {{"Strands", "positions"}, {"Length", "rest_lengths"}}},
                  {"outputs", {{"Result", "positions"}}}},
                 {{"node", "Dovrik"}, {"inputs", {{"Attribute", {{"kept", "moved"}}}}}, {"outputs", {{"Array", {{"keep", "all"}}}}}}}}};
  const Scene scene = read_scene_text(doc.dump(), "", ".");
  SolverState s = start_state(scene);
  const GraphPlan plan = plan_graph(scene, plugins());
  StepResults results;
  std::vector<double> seconds;
  std::vector<std::string> messages;
  // Per step, as its after_step sees them: which steps' outputs are held.
  const std::vector<std::vector<bool>> want = {{true, false, false}, {true, true, false}, {true, false, true}};
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    std::vector<std::vector<bool>> held;
    const auto holds = [](const StepRun& r) {
      return std::any_of(r.result.outputs.begin(), r.result.outputs.end(),
                         [](const app::EvaluatedOutput& o) { return o.column != nullptr; });
    };
    run_graph(plan, s, 1, results, seconds, messages, [&](std::size_t) {
      std::vector<bool> now;
      for (const StepRun& r : results) now.push_back(holds(r));
      held.push_back(now);
    });
    EXPECT_EQ(held, want);
    for (const StepRun& r : results) EXPECT_FALSE(holds(r)) << "nothing is held between runs";
  }
}

// A node that gives fewer points than a strand has stops the run with the step and node named,
// before anything is applied.
TEST(RunGraph, RefusesAPositionOutputOfTheWrongSize) {
  const json doc = {
      {"version", 1},
      {"strands", {{"curtain", {{"from", {0.0, 1.0, 0.0}}, {"to", {1.0, 1.0, 0.0}}, {"count", 2},
                                {"points", 3}, {"length", 0.2}}}}},
      // The gather node lays out every strand's values in one list: six points, not three.
      {"graph", {{{"node", "Dovrik"}, {"inputs", {{"Attribute", "positions"}}}, {"outputs", {{"Array", {{"keep", "all"}}}}}},
                 {{"node", "Ulbrisk_Core"},
                  {"inputs", {{"Strands", {{"kept", "all"}}}, {"Length", "rest_lengths"}}},
                  {"outputs", {{"Result", "positions"}}}}}}};
  const Scene scene = read_scene_text(doc.dump(), "", ".");
  SolverState s = start_state(scene);
  const std::vector<Vec3f> before = s.positions;
  const GraphPlan plan = plan_graph(scene, plugins());
  StepResults results;
  std::vector<double> seconds;
  std::vector<std::string> messages;
  try {
    run_graph(plan, s, 1, results, seconds, messages);
    ADD_FAILURE() << "the run went through";
  } catch (const NodeFailure& e) {
    EXPECT_NE(std::string(e.what()).find("$.graph[1] (Ulbrisk_Core): output \"Result\" holds"), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(s.positions, before);
}

// A step the evaluation refuses for a reason of the case is reported as that case, with its own
// text, not as memory that ran out; nothing is applied.
TEST(RunGraph, ACaseTheEvaluationRefusesIsReportedAsItselfNotAsMemory) {
  const Scene scene = walk_scene("positions", 1.0f);
  SolverState s = start_state(scene);
  const std::vector<Vec3f> before = s.positions;
  const GraphPlan plan = plan_graph(scene, plugins());
  StepResults results;
  std::vector<double> seconds;
  std::vector<std::string> messages;
  try {
    run_graph(plan, s, app::kMaxThreads + 1, results, seconds, messages);
    ADD_FAILURE() << "the run went through";
  } catch (const StepRefusal& e) {
    EXPECT_EQ(e.reason, StepRefusal::Reason::Case) << e.what();
    EXPECT_EQ(std::string(e.what()), "$.graph[0] (Ulbrisk_Core): the evaluation refused the step: threads: must be "
                                     "from 1 to " + std::to_string(app::kMaxThreads));
  }
  EXPECT_EQ(s.positions, before);
}

}  // namespace
}  // namespace sim
}  // namespace quillmere
