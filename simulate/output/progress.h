// Progress of a run on standard error: a bar with frames per second and time left on a terminal,
// a plain line now and then otherwise, nothing when quiet.
#pragma once

#include <chrono>

namespace quillmere {
namespace sim {

class Progress {
 public:
  Progress(int frames, bool quiet);
  void frame_done(int done);
  void finish();

 private:
  int frames_;
  bool quiet_, terminal_;
  int last_line_ = -1;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace sim
}  // namespace quillmere
