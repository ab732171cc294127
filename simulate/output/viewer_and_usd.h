// The outputs that follow the whole run for other tools and for a person: the USD curve cache
// (strands.usda) and the 3D viewer page (viewer.html with viewer_data.js), fed once a frame. The
// frames both need again at the end wait in one spool file beside them, where each goes as it is
// handed over, so that no copy of it is kept. The frame's USD text is formatted from the spool on
// a thread of its own while the next frame is simulated; the frame after waits until it is written.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "simulate/output/usd_cache.h"
#include "simulate/output/viewer_data.h"
#include "simulate/solver/solver_state.h"

namespace quillmere {
namespace sim {

class ViewerAndUsd {
 public:
  // Opens what the scene asks for in `folder`. Throws std::runtime_error.
  ViewerAndUsd(const std::string& folder, const Scene& scene, const SolverState& state, bool usd, bool viewer);
  // Stops the writing thread; the temporary files go with the writers.
  ~ViewerAndUsd();
  ViewerAndUsd(const ViewerAndUsd&) = delete;
  ViewerAndUsd& operator=(const ViewerAndUsd&) = delete;

  // Spools the frame (its positions and marks) and hands its USD text to the writing thread.
  // Throws std::runtime_error when the writing of an earlier frame failed.
  void add_frame(int frame, const Scene& scene, const SolverState& state);
  // Writes the files from the frames added so far (also after a run that stopped early).
  void finish();
  // Time the run spent here (handing frames over and finishing), for the run's summary.
  double seconds() const { return seconds_; }

 private:
  void write_frames();
  void stop();

  const Scene& scene_;
  std::unique_ptr<FrameSpool> spool_;
  std::unique_ptr<UsdCacheWriter> usd_;
  std::unique_ptr<ViewerWriter> viewer_;
  double seconds_ = 0.0;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<int> waiting_;  // frames spooled whose USD text is not yet written
  bool closing_ = false;
  std::exception_ptr failure_;
  std::thread writer_;
};

}  // namespace sim
}  // namespace quillmere
