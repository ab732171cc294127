// A frame's row of statistics, measured on the solver state once the frame is simulated.
#pragma once

#include "simulate/output/output_files.h"
#include "simulate/solver/solver_state.h"

namespace quillmere {
namespace sim {

// The row of `frame`: segment length errors and stretch, energies, points inside and touching
// colliders, the collision node's marks. The timing columns are left for the caller.
FrameStats measure_frame(const Scene& scene, const SolverState& s, int frame);

}  // namespace sim
}  // namespace quillmere
