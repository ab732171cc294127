// `quillmere simulate` on a scene the caller has read already, for tools that change a scene
// before they run it (the scene fuzz target runs every scene it reads cut down to a few tiny
// frames).
#pragma once

#include "simulate/scene/scene.h"
#include "simulate/simulate.h"

namespace quillmere {
namespace sim {

// As run_simulate, with `scene` in place of options.scene_file (which is not read): the frame
// count of the options, the pictures past the last frame, the memory checks, the outputs, the
// exit codes and the one-line failures are the same.
int run_simulate_scene(Scene scene, const SimulateOptions& options);

}  // namespace sim
}  // namespace quillmere
