// `quillmere simulate`: a strand simulation run frame after frame through the plug-in nodes, as
// the scene's graph says, with its outputs written into a folder.
#pragma once

#include <string>

namespace quillmere {
namespace sim {

struct SimulateOptions {
  std::string scene_file;  // "": the built-in scene
  std::string plugins;
  std::string out = "out";
  unsigned threads = 0;  // 0: one per processor
  int frames = 0;        // 0: the scene's count
  bool quiet = false;
  bool no_usd = false;  // no strands.usda, whatever the scene says
  bool no_obj = false;  // no frames/frame_NNNN.obj, whatever the scene says
  // No PNG pictures, contact sheet or statistics plot, whatever the scene says (tools that run many
  // tiny scenes, where encoding them would take most of the time).
  bool no_pictures = false;
};

// Runs the simulation; returns the exit code (0, 2, 3, 4 is raised by the read-only guard, 5, 6 when
// the positions stop being finite numbers).
// Every failure prints one line on standard error.
int run_simulate(const SimulateOptions& options);

}  // namespace sim
}  // namespace quillmere
