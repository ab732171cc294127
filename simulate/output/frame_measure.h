// A frame's row of statistics, measured on the solver state once the frame is simulated.
#pragma once

#include <vector>

#include "simulate/output/output_files.h"
#include "simulate/solver/solver_state.h"

namespace quillmere {
namespace sim {

// Every point's distance to the nearest collider surface at `frame` (negative inside): the
// values of surface_distances, with each collider placed once per frame rather than per point.
std::vector<float> nearest_surface_distances(const Scene& scene, const SolverState& s, float frame);

// The row of `frame`: segment length errors and stretch, energies, points inside and touching
// colliders, the collision node's marks. The timing columns are left for the caller.
FrameStats measure_frame(const Scene& scene, const SolverState& s, int frame);

}  // namespace sim
}  // namespace quillmere
