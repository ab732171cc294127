// The scene's graph checked against the loaded plug-ins, and one run of it over the solver state.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/evaluation/evaluation.h"
#include "app/plugins/plugin_registry.h"
#include "simulate/graph/case_builder.h"
#include "simulate/graph/data_shape.h"
#include "simulate/scene/scene.h"
#include "simulate/solver/solver_state.h"

namespace quillmere {
namespace sim {

// Elements per evaluation call, the same for every thread count so that results never depend
// on it.
constexpr unsigned kBatch = 256;

// A node evaluation that failed during the run (exit 5): the message names the step and node.
class NodeFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The step could not run through no fault of its node (exit 2): its outputs cannot fit in the
// memory left, the host ran out of memory laying out its inputs or could not make them read-only,
// or the evaluation refused the case. The message names the step and node and says which.
class StepRefusal : public std::runtime_error {
 public:
  enum class Reason { Memory, Resource, Case };
  StepRefusal(Reason why, const std::string& message) : std::runtime_error(message), reason(why) {}
  Reason reason;
};
// The name the run's callers catch it by.
using MemoryRefusal = StepRefusal;

// What a step output, each output held until the last step that reads it is done.
struct StepRun {
  app::EvaluationResult result;
};
// The steps' runs, and the one read-only mapping their inputs are laid out in: the steps run one
// after another and a step's inputs are not read once its outputs are applied, so each step lays
// its inputs out anew in the memory the one before used (grown only when they do not fit). One
// StepResults belongs to one plan run over one state.
struct StepResults : std::vector<StepRun> {
  std::unique_ptr<app::ReadOnlyMemory> inputs;
};

struct Quantity;

struct InputSource {
  const Binding* binding = nullptr;  // null: the port's default
  DataShape shape;
  int kept_step = -1;  // the step and output index a kept value comes from
  int kept_output = -1;
  const Quantity* quantity = nullptr;  // what a quantity binding reads
};

struct StepPlan {
  const GraphStep* step = nullptr;
  app::NodeRef node;
  app::NodeCallbacks callbacks;
  std::vector<InputSource> inputs;  // one per input port of the definition, in its order
  std::vector<OutputRequest> outputs;
  std::vector<const OutputUse*> uses;
};

struct GraphPlan {
  std::vector<StepPlan> steps;
};

// Checks every step against the registration: unknown node → app::LoadError (exit 3); a port,
// quantity or output that does not fit → app::CaseError naming the JSON path (exit 2).
GraphPlan plan_graph(const Scene& scene, const app::PluginRegistry& registry);

// Checks that every step whose output is applied to the strands point by point (positions,
// frames, per-strand hits or contact) has the input that output follows bound to per-strand
// points: neither left to the port's default nor a singleton list. Throws app::CaseError naming
// `file` and the binding's JSON path (exit 2).
void check_point_sources(const GraphPlan& plan, const std::string& file);

// Runs every step once, in order, applying the outputs to the state. Adds each step's wall time
// to `step_seconds`. New warnings the nodes logged go to `messages`. Throws NodeFailure or
// StepRefusal. `after_step`, when given, is called with each step's index once its outputs are
// applied (and may throw to stop the run); `results` holds a step's outputs until after_step of
// the last step that reads them, then drops them.
using AfterStep = std::function<void(std::size_t)>;
void run_graph(const GraphPlan& plan, SolverState& state, unsigned threads, StepResults& results,
               std::vector<double>& step_seconds, std::vector<std::string>& messages,
               const AfterStep& after_step = nullptr);

// Bytes the graph's evaluations need beyond the state: the most step outputs held at once, the
// largest step's input layout (the steps share one read-only mapping, which stays from run to
// run) and, while it is laid out, its rotation inputs and constant inputs.
std::size_t graph_memory_bytes(const GraphPlan& plan, const SolverState& state, unsigned threads);

}  // namespace sim
}  // namespace quillmere
