// Running the planned graph over the solver state, and what its evaluations need in memory.
#include "simulate/graph/graph.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>

#include "app/errors.h"
#include "app/evaluation/evaluation.h"
#include "app/evaluation/evaluation_memory.h"
#include "simulate/graph/apply_output.h"
#include "simulate/graph/payloads.h"

namespace quillmere {
namespace sim {
namespace {

std::unique_ptr<app::PreparedCase> step_case(const StepPlan& step, const std::vector<PortPayload>& payloads,
                                             const SolverState& state, unsigned threads,
                                             std::unique_ptr<app::ReadOnlyMemory> reuse = nullptr) {
  return build_case(step.node, step.callbacks, step.step->path, static_cast<XSI::ULONG>(state.strand_count()),
                    payloads, step.outputs, threads, kBatch, std::move(reuse));
}

std::string without_prefix(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0 ? text.substr(prefix.size()) : text;
}

// Evaluates the step into `run.result`: its inputs laid out in `memory` (the graph's one input
// mapping, given back afterwards) but for its rotations, which have a mapping of their own for the
// step, and its outputs made anew, in the memory that the outputs dropped before it gave back. Throws NodeFailure or
// StepRefusal (each with its own reason), the result cleared.
void evaluate_step(const StepPlan& step, StepRun& run, RunData& data, unsigned threads,
                   std::unique_ptr<app::ReadOnlyMemory>& memory) {
  const std::string named = step.step->path + " (" + app::printable(step.step->node) + "): ";
  const std::string case_prefix = app::printable(step.step->path) + ": ";
  try {
    // Made anew on every run: a constant repeated over the strands takes as much memory as a
    // quantity of the state, and is held only while the step's inputs are laid out.
    const std::vector<PortPayload> fixed = fixed_payloads(step, data.state);
    std::vector<RotationInput> rotations;
    const auto prepared = step_case(step, step_payloads(step, data, fixed, false, &rotations),
                                    data.state, threads, std::move(memory));
    memory = std::move(prepared->memory);
    const std::unique_ptr<app::ReadOnlyMemory> rotation_memory = lay_out_rotations(rotations, *prepared);
    app::evaluate_into(*prepared, {threads, kBatch}, run.result);
  } catch (const app::NodeError& e) {
    run.result = {};
    throw step_failure(step, without_prefix(e.what(), case_prefix + "node \"" +
                                                          app::printable(step.step->node) + "\": "));
  } catch (const app::CaseError& e) {
    run.result = {};
    // The outputs cannot fit in the memory left (checked before any callback runs) under the
    // case's "$.elements"; anything else is the case itself.
    const std::string memory_prefix = case_prefix + "$.elements: ";
    const std::string what = e.what();
    if (what.compare(0, memory_prefix.size(), memory_prefix) == 0)
      throw StepRefusal(StepRefusal::Reason::Memory, named + without_prefix(what, memory_prefix));
    throw StepRefusal(StepRefusal::Reason::Case, named + "the evaluation refused the step: " +
                                                     without_prefix(what, case_prefix));
  } catch (const app::ResourceError& e) {
    run.result = {};
    throw StepRefusal(StepRefusal::Reason::Resource, named + e.what());
  } catch (const std::bad_alloc&) {
    run.result = {};
    throw StepRefusal(StepRefusal::Reason::Memory,
                      named + "the host ran out of memory laying out the step's inputs");
  }
}

// The warnings and errors the step's node logged, named by the step.
void collect_messages(const StepPlan& step, const app::EvaluationResult& result, std::vector<std::string>& messages) {
  for (const app::LogEntry& entry : result.log) {
    if (entry.severity == XSI::code(XSI::Severity::Verbose)) continue;
    messages.push_back(step.step->path + " (" + app::printable(step.step->node) +
                       ") logged: " + app::one_line(entry.message));
  }
}

// For every output of every step, the last step that reads it as a kept value (the step itself
// when none does): once that step is done, the output is no longer needed.
std::vector<std::vector<std::size_t>> last_readers(const GraphPlan& plan) {
  std::vector<std::vector<std::size_t>> last(plan.steps.size());
  for (std::size_t si = 0; si < plan.steps.size(); ++si) {
    last[si].assign(plan.steps[si].outputs.size(), si);
    for (const InputSource& src : plan.steps[si].inputs)
      if (src.kept_step >= 0)
        last[static_cast<std::size_t>(src.kept_step)][static_cast<std::size_t>(src.kept_output)] = si;
  }
  return last;
}

}  // namespace

void run_graph(const GraphPlan& plan, SolverState& state, unsigned threads, StepResults& results,
               std::vector<double>& step_seconds, std::vector<std::string>& messages,
               const AfterStep& after_step) {
  RunData data = run_data(state, results);
  results.resize(plan.steps.size());
  step_seconds.resize(plan.steps.size(), 0.0);
  const std::vector<std::vector<std::size_t>> last = last_readers(plan);
  for (std::size_t si = 0; si < plan.steps.size(); ++si) {
    const StepPlan& step = plan.steps[si];
    const auto start = std::chrono::steady_clock::now();
    evaluate_step(step, results[si], data, threads, results.inputs);
    const app::EvaluationResult& result = results[si].result;
    collect_messages(step, result, messages);
    for (std::size_t oi = 0; oi < step.uses.size(); ++oi)
      apply_output(step, *step.uses[oi], result.outputs[oi], state, threads);
    step_seconds[si] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (after_step) after_step(si);
    // Outputs no later step reads go now, so that the next step's take their memory.
    for (std::size_t done = 0; done <= si; ++done) {
      std::vector<app::EvaluatedOutput>& outputs = results[done].result.outputs;
      for (std::size_t oi = 0; oi < outputs.size() && oi < last[done].size(); ++oi)
        if (last[done][oi] == si) outputs[oi].column.reset();
    }
  }
}

std::size_t graph_memory_bytes(const GraphPlan& plan, const SolverState& state, unsigned threads) {
  StepResults none;
  RunData data = run_data(state, none);
  // The inputs, their rotations and their constants: the largest step's.
  std::size_t inputs = 0, rotation_inputs = 0, fixed = 0;
  std::vector<std::size_t> outputs;                           // per step
  for (const StepPlan& step : plan.steps) {
    const std::vector<PortPayload> fixed_inputs = fixed_payloads(step, state);
    std::vector<RotationInput> rotations;
    const std::vector<PortPayload> payloads = step_payloads(step, data, fixed_inputs, true, &rotations);
    outputs.push_back(app::estimate_evaluation_bytes(*step_case(step, payloads, state, threads)));
    inputs = std::max(inputs, layout_bytes(payloads));
    rotation_inputs = std::max(rotation_inputs, rotation_bytes(rotations));
    fixed = std::max(fixed, layout_bytes(fixed_inputs));
  }
  // The outputs held at once: while a step runs, its own and those of earlier steps that it or a
  // later step still reads (all of a step's outputs while one of them is held).
  const std::vector<std::vector<std::size_t>> last = last_readers(plan);
  std::size_t held = 0;
  for (std::size_t si = 0; si < plan.steps.size(); ++si) {
    std::size_t now = 0;
    for (std::size_t earlier = 0; earlier <= si; ++earlier)
      if (std::any_of(last[earlier].begin(), last[earlier].end(), [si](std::size_t l) { return l >= si; }))
        now += outputs[earlier];
    held = std::max(held, now);
  }
  return held + inputs + rotation_inputs + fixed;
}

}  // namespace sim
}  // namespace quillmere
