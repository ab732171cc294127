// A graph step's outputs applied to the solver state as the scene's graph says: new or moved
// positions, orientation frames, per-point hit and contact marks.
#pragma once

#include <string>

#include "app/evaluation/evaluation.h"
#include "simulate/graph/graph.h"

namespace quillmere {
namespace sim {

// The failure of a step, its message naming the step and its node.
NodeFailure step_failure(const StepPlan& step, const std::string& what);

// Applies one output of the step to the state. Throws NodeFailure when the output does not hold
// what the strands need (an entry per point, or per segment for frames). The strands are shared
// among up to `threads` threads, each writing only its strands' points, so the state is the same
// on any count.
void apply_output(const StepPlan& step, const OutputUse& use, const app::EvaluatedOutput& out,
                  SolverState& state, unsigned threads = 1);

}  // namespace sim
}  // namespace quillmere
