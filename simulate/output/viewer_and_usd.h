// The outputs that follow the whole run for other tools and for a person: the USD curve cache
// (strands.usda) and the 3D viewer page (viewer.html with viewer_data.js), fed once a frame. The
// frames both need again at the end wait in one spool file beside them.
#pragma once

#include <memory>
#include <string>

#include "simulate/output/usd_cache.h"
#include "simulate/output/viewer_data.h"
#include "simulate/solver/solver_state.h"

namespace quillmere {
namespace sim {

class ViewerAndUsd {
 public:
  // Opens what the scene asks for in `folder`. Throws std::runtime_error.
  ViewerAndUsd(const std::string& folder, const Scene& scene, const SolverState& state, bool usd, bool viewer);
  void add_frame(int frame, const Scene& scene, const SolverState& state);
  // Writes the files from the frames added so far (also after a run that stopped early).
  void finish();
  // Time spent writing, for the run's summary.
  double seconds() const { return seconds_; }

 private:
  std::unique_ptr<FrameSpool> spool_;
  std::unique_ptr<UsdCacheWriter> usd_;
  std::unique_ptr<ViewerWriter> viewer_;
  double seconds_ = 0.0;
};

}  // namespace sim
}  // namespace quillmere
