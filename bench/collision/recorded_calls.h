// The collision node's inputs as the built-in scene hands them over at a few frames, recorded by
// running the simulation up to each frame and stopping its graph before the collision step.
#pragma once

#include <cstdint>
#include <vector>

#include "common/vec3.h"
#include "nodes/collision/element_inputs.h"

namespace quillmere {
namespace bench {

struct RecordedStrand {
  std::vector<Vec3f> points, prev;
  std::vector<float> radii;
  std::vector<std::int32_t> range;
};

// One substep's collision evaluation: every strand, the collision soup (starts, then ends) and
// the step's settings; `batch` strands make one evaluation call.
struct RecordedCall {
  int frame = 0;
  std::vector<RecordedStrand> strands;
  std::vector<Vec3f> soup, soup_prev;
  std::vector<float> soup_radii;
  collision::ElementSettings settings;
  unsigned batch = 0;
};

// Runs the built-in scene with the plug-ins of `plugin_dir` and records the collision step's
// inputs at the first substep of each frame in `frames` (ascending, at least 1). Throws
// std::runtime_error when the scene or the plug-ins fail.
std::vector<RecordedCall> record_builtin_calls(const char* plugin_dir,
                                               const std::vector<int>& frames);

// record_builtin_calls, kept in the file named by the environment variable
// QUILLMERE_RECORDED_CALLS when it is set: read from it when it holds calls of the same frames,
// else recorded and written to it. Profilers then skip the simulation that records them.
std::vector<RecordedCall> builtin_calls(const char* plugin_dir, const std::vector<int>& frames);

}  // namespace bench
}  // namespace quillmere
