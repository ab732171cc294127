// The built-in demo: long hair on a head that turns and nods, resting on neck and shoulders.
// 24 steps a frame (576 a second): the length walk's own damping then takes at most a quarter of
// a 0.34 m strand's swing per period; the rest of the calm is drag per second, and the stiffness
// is a rate per second, so that neither changes with the step rate. (The scene as it was at 2
// steps a frame, damping per step, is kept as bench/scenes/builtin_v1.json.)
#include "simulate/scene/scene_reader.h"

namespace quillmere {
namespace sim {

const char* default_scene_text() {
  return R"json({
  "version": 1,
  "frames": 120,
  "fps": 24,
  "substeps": 24,
  "strands": {"sphere": {"centre": [0, 1.62, 0], "radius": 0.1, "count": 2000, "points": 24,
                         "length": 0.34, "min_height": -0.2, "curl": 0.5, "fall": [0, -1, -0.45],
                         "seed": 11}},
  "strand_radius": 0.004,
  "root_segments_free": 1,
  "emitter": {"pivot": [0, 1.5, 0], "keys": [
    {"frame": 0}, {"frame": 14},
    {"frame": 34, "rotate": [0, 55, 0]},
    {"frame": 52, "rotate": [0, 0, 0]},
    {"frame": 70, "rotate": [0, -55, 0]},
    {"frame": 86, "rotate": [0, 0, 0]},
    {"frame": 100, "rotate": [28, 0, 0]},
    {"frame": 114, "rotate": [0, 0, 0]}]},
  "colliders": [
    {"sphere": {"centre": [0, 1.62, 0], "radius": 0.1}, "follow_emitter": true},
    {"capsule": {"from": [0, 1.36, 0], "to": [0, 1.54, 0], "radius": 0.05}},
    {"capsule": {"from": [-0.17, 1.37, -0.01], "to": [0.17, 1.37, -0.01], "radius": 0.06}},
    {"capsule": {"from": [0, 1.0, -0.01], "to": [0, 1.3, -0.01], "radius": 0.14}}],
  "forces": {"gravity": [0, -9.81, 0], "damping": 0, "drag": 2.46,
             "wind": {"direction": [1, 0, 0.3], "strength": 0.6, "gust": 1.0, "frequency": 0.6, "seed": 5}},
  "graph": [
    {"node": "Holvane", "name": "stiffness",
     "inputs": {"Strands": "positions", "Length": "rest_lengths", "Current_Orientation": "frames",
                "Local_Orientation": "rest_local_frames", "Start_Orientation": "root_frames",
                "Factor": {"quantity": "root_ramp", "rate": 24.5}, "Iterations": 1, "Constrain_First": true,
                "Lock_First": true},
     "outputs": {"Result": "walked_positions"}},
    {"node": "Jorvath_Core", "name": "length limit",
     "inputs": {"Strands": "positions", "Length": {"quantity": "rest_lengths", "scale": 1.01},
                "Weight": {"per_point": 1.0}, "Range": 2.0, "Iterations": 2, "Skip_First": true},
     "outputs": {"Result": "positions"}},
    {"node": "Fenwarra_Core", "name": "collision",
     "inputs": {"Strands": "positions", "Strands_Prev": "previous", "Collision_Strands": "soup",
                "Collision_Strands_Prev": "soup_prev", "Collision_Offset": "strand_radii",
                "Target_Offset": "soup_radii", "Strand_Range": "strand_range",
                "Max_Distance": 0.4, "Search_Range": 1.5, "Damping": 0.0,
                "Iteration_Damping": 0.0, "Iterations": 4, "Intersect_Angle": 1.0,
                "Check_Intersections": true, "Sort_By_Distance": true, "Move_Target": false},
     "outputs": {"Result": "displacement", "Hits": {"keep": "hits"}, "Contact": {"keep": "contact"}}},
    {"node": "Kestrane_Core", "name": "two-sided length",
     "inputs": {"Strands": "positions", "Length": "rest_lengths", "Iterations": 2, "Factor": 0.5,
                "Skip_First": true},
     "outputs": {"Result": "positions"}},
    {"node": "Ulbrisk_Core", "name": "length correction",
     "inputs": {"Strands": "positions", "Length": "rest_lengths", "Push_Strand": true},
     "outputs": {"Result": "walked_positions"}},
    {"node": "Dovrik", "name": "gather hits", "inputs": {"Attribute": {"kept": "hits"}},
     "outputs": {"Array": "hits"}},
    {"node": "Dovrik", "name": "gather contact", "inputs": {"Attribute": {"kept": "contact"}},
     "outputs": {"Array": "contact"}}],
  "output": {"pictures": [0, 20, 34, 52, 70, 100, 119], "sheet": 12,
             "view": {"target": [0, 1.45, 0], "yaw": 30, "pitch": 10, "height": 0.75,
                      "width": 560, "image_height": 640}}
})json";
}

}  // namespace sim
}  // namespace quillmere
