// A strand simulation as the scene file describes it (format version 1): the strands, the emitter
// that carries their roots, the colliders, the forces, the timing, the graph of node evaluations
// and what to write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/vec3.h"
#include "simulate/scene/keyframes.h"
#include "simulate/scene/strand_set.h"

namespace quillmere {
namespace sim {

struct Collider {
  enum class Kind { Sphere, Capsule };
  Kind kind = Kind::Sphere;
  Vec3f a, b;  // sphere: centre in a and b; capsule: the axis from a to b
  float radius = 0.0f;
  bool follows_emitter = false;  // placed in the emitter's space instead of its own track
  Track track;
  std::string path;  // where the scene file defines it
};

struct Wind {
  Vec3f direction{1.0f, 0.0f, 0.0f};
  float strength = 0.0f;        // acceleration, m/s^2
  float gust = 0.0f;            // relative strength of the gusts (0: steady)
  float gust_frequency = 0.5f;  // gusts per second, roughly
  std::uint32_t seed = 1;
};

struct Forces {
  Vec3f gravity{0.0f, -9.81f, 0.0f};
  float damping = 0.02f;  // share of the velocity lost per step
  float drag = 0.0f;      // 1/s: every step keeps exp(-drag * step) of the velocity
  Wind wind;
};

// Where a graph step's input comes from.
struct Binding {
  enum class Kind { Quantity, Constant, Kept };
  Kind kind = Kind::Quantity;
  std::string name;          // quantity or kept output name
  float scale = 1.0f;        // quantity: factor on float values
  // A rate (1/s) turned into the per-step share 1 - exp(-rate * step): on its own a constant
  // (already in `constant`), with a quantity the rate is scaled per point by the quantity's values.
  bool per_second = false;
  float rate = 0.0f;
  float step_length = 0.0f;  // seconds: one step, the rate is taken over it
  nlohmann::json constant;   // constant: the value
  enum class Spread { Value, PerPoint, PerSegment, List };
  Spread spread = Spread::Value;  // how a constant fills an array port
  std::string path;
};

// What happens to a graph step's output.
struct OutputUse {
  enum class Apply { Positions, WalkedPositions, Displacement, Frames, Hits, Contact, Keep };
  std::string port;
  Apply apply = Apply::Positions;
  std::string keep_name;
  std::string path;
};

struct GraphStep {
  std::string node;
  std::string label;  // shown in statistics: the node name, or the step's "name"
  std::vector<std::pair<std::string, Binding>> inputs;  // by port script name
  std::vector<OutputUse> outputs;                         // in evaluation order
  std::string path;
};

struct View {
  Vec3f target{0.0f, 1.4f, 0.0f};
  float yaw = 35.0f;    // degrees about the vertical axis (a three-quarter view)
  float pitch = 15.0f;  // degrees, positive looks down
  float height = 1.0f;  // metres visible from the bottom to the top of a picture
  int width = 640, image_height = 640;
};

// "walked_positions": the default share of the next point's correction taken off each point's
// velocity. All of it: the walk then moves the strand as a rigid length constraint would, and a
// hanging chain's period tends to the discrete chain's as the step shrinks (less shortens it, the
// more so the more points). The reaction arrives a step late, which no other share makes up for.
constexpr float kWalkVelocityCorrection = 1.0f;

// The length of one integration step.
inline float step_length(float fps, int substeps) { return 1.0f / (fps * static_cast<float>(substeps)); }

struct Scene {
  std::string file;  // "" for the built-in scene
  int version = 1;
  int frames = 120;
  float fps = 24.0f;
  int substeps = 1;
  StrandSet strands;  // at frame 0, in world space
  Vec3f velocity;     // m/s, of every point that moves, at frame 0
  // The rest shape when it is not the frame-0 pose (same strands and point counts); empty
  // otherwise.
  StrandSet rest_shape;
  bool pin_roots = true;  // point 0 of every strand follows the emitter; false: it moves freely
  float strand_radius = 0.004f;
  // Per point of `strands`, from a HAIR file's thickness: each segment's collision radius is the
  // mean of its two points' in place of strand_radius. Empty: strand_radius everywhere.
  std::vector<float> point_radii;
  int root_segments_free = 1;  // segments next to the root that take no collisions
  // "walked_positions": share of the next point's correction taken off each point's velocity
  // after a root-to-tip walk, which otherwise feeds the strand energy it never had.
  float walk_velocity_correction = kWalkVelocityCorrection;
  Track emitter;
  std::vector<Collider> colliders;
  bool self_collision = false;
  Forces forces;
  std::vector<GraphStep> graph;
  std::vector<int> pictures;  // frames drawn as single pictures (0-based)
  int sheet_frames = 12;      // frames on the contact sheet
  bool usd = true;            // the USD curve cache, strands.usda
  bool obj = true;            // one OBJ file of polylines per frame
  View view;
};

}  // namespace sim
}  // namespace quillmere
