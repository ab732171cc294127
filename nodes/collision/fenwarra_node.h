// The collision node's identity and port table: its plug-in registers it, and its tests and
// benchmarks take port ids and defaults from it.
#pragma once

#include "host/node_table.h"
#include "nodes/collision/element_inputs.h"

namespace quillmere {
namespace collision {

using XSI::ContextType;
using XSI::DataType;
using XSI::Structure;

// Port ids as the host sees them. Input ids are what `kInputs` and the plug-in's reads name, and
// the three output ids are what `evaluate` compares against `GetEvaluatedOutputPortID()` to pick
// the Result, Hits or Contact branch.
enum Port : XSI::ULONG {
  kStrands = 0,
  kCollisionStrands = 1,
  kCollisionOffset = 4,
  kMaxDistance = 5,
  kStrandRange = 6,
  kIntersectAngle = 7,
  kCheckIntersections = 8,
  kStrandsPrev = 11,
  kCollisionStrandsPrev = 12,
  kIterationDamping = 13,
  kIterations = 14,
  kSortByDistance = 16,
  kSearchRange = 17,
  kMoveTarget = 20,
  kTargetOffset = 21,
  kDamping = 22,
  kResult = 201,
  kHits = 202,
  kContact = 203,
};

// Only the collision inputs and Target_Offset use `kSingleton`; the plug-in reads those at index 0
// for every element of a call.
inline constexpr ContextType kAnyContext = ContextType::SingletonOrPerPoint;
inline constexpr ContextType kSingleton = ContextType::Singleton;
// Each array port takes the array constraints of its context and each single-valued port takes
// `kValuePerElement`; the output ports spell out their own triples in `kOutputs`.
inline constexpr Constraints kArrayPerElement = {-1, 401, 403};
inline constexpr Constraints kArraySingleton = {-1, 401, 404};
inline constexpr Constraints kValuePerElement = {-1, 402, 403};

// The entries are not in id order. The Float ports carry integer defaults, which
// `default_settings` casts to float. Check_Intersections' default of 999 reads as true there.
inline constexpr InputPort kInputs[] = {
    {kStrands, "Strands", "Strands", DataType::Vector3, Structure::Array, kAnyContext,
     vector3_default(1, 1, 1), kArrayPerElement},
    {kCollisionStrands, "Collision Strands", "Collision_Strands", DataType::Vector3,
     Structure::Array, kSingleton, vector3_default(1, 1, 1), kArraySingleton},
    {kCollisionOffset, "Collision Offset", "Collision_Offset", DataType::Float, Structure::Array,
     kAnyContext, integer_default(1), kArrayPerElement},
    {kTargetOffset, "Target Offset", "Target_Offset", DataType::Float, Structure::Array,
     kSingleton, integer_default(1), kArraySingleton},
    {kMaxDistance, "Max Distance", "Max_Distance", DataType::Float, Structure::Single,
     kAnyContext, integer_default(500), kValuePerElement},
    {kSearchRange, "Search Range", "Search_Range", DataType::Float, Structure::Single,
     kAnyContext, integer_default(500), kValuePerElement},
    {kIterationDamping, "Iteration Damping", "Iteration_Damping", DataType::Float,
     Structure::Single, kAnyContext, integer_default(500), kValuePerElement},
    {kDamping, "Damping", "Damping", DataType::Float, Structure::Single, kAnyContext,
     integer_default(500), kValuePerElement},
    {kStrandRange, "Strand Range", "Strand_Range", DataType::Integer, Structure::Array,
     kAnyContext, integer_default(0), kArrayPerElement},
    {kIterations, "Iterations", "Iterations", DataType::Integer, Structure::Single, kAnyContext,
     integer_default(0), kValuePerElement},
    {kIntersectAngle, "Intersect Angle", "Intersect_Angle", DataType::Float, Structure::Single,
     kAnyContext, integer_default(1), kValuePerElement},
    {kCheckIntersections, "Check Intersections", "Check_Intersections", DataType::Boolean,
     Structure::Single, kAnyContext, integer_default(999), kValuePerElement},
    {kStrandsPrev, "Strands Prev", "Strands_Prev", DataType::Vector3, Structure::Array,
     kAnyContext, vector3_default(1, 1, 1), kArrayPerElement},
    {kCollisionStrandsPrev, "Collision Strands Prev", "Collision_Strands_Prev",
     DataType::Vector3, Structure::Array, kSingleton, vector3_default(1, 1, 1), kArraySingleton},
    {kSortByDistance, "Sort By Distance", "Sort_By_Distance", DataType::Boolean,
     Structure::Single, kAnyContext, no_default(), kValuePerElement},
    {kMoveTarget, "Move Target", "Move_Target", DataType::Boolean, Structure::Single,
     kAnyContext, no_default(), kValuePerElement},
};

// Result fills the thread's hit and contact buffers as it solves. Hits and Contact only copy from
// those buffers, so in a thread they carry data only after a Result evaluation.
inline constexpr OutputPort kOutputs[] = {
    {kResult, "Result", "Result", DataType::Vector3, Structure::Array, kAnyContext,
     {-1, -1, 403}},
    {kHits, "Hits", "Hits", DataType::Boolean, Structure::Array, kAnyContext, {-1, -1, 403}},
    {kContact, "Contact", "Contact", DataType::Float, Structure::Array, kAnyContext,
     {-1, -1, 403}},
};

// Declared for graphs that carry previous-frame data; no port uses it.
inline constexpr CustomType kPrevData = {"Prev_Data", "Prev_Data", "Prev_Data", 255, 0, 255};

// This is the one table that the plug-in registers and that `default_of` reads for the defaults
// below.
inline constexpr NodeTable kTable = {
    "Fenwarra Plugin", 1, 0, "Fenwarra_Core", "Fenwarra Core", "Quillmere",
    /*multi_threaded=*/false, &kPrevData, InputForm::WithMinMax,
    kInputs, kOutputs,
};

// What an element's solve reads from unconnected ports: the table's defaults (a boolean port's
// integer default is true when not 0).
inline ElementSettings default_settings() {
  // Reads the integer field of a port's default; it is used for float, integer and boolean ports
  // alike.
  const auto number = [](XSI::ULONG id) { return default_of(kTable, id).integer; };
  ElementSettings s;
  // For example, Max_Distance's default of 500 becomes 500.0f.
  s.max_distance = static_cast<float>(number(kMaxDistance));
  s.search_range = static_cast<float>(number(kSearchRange));
  s.damping = static_cast<float>(number(kDamping));
  s.iteration_damping = static_cast<float>(number(kIterationDamping));
  // Intersect_Angle's default of 1 is taken as 1 radian, the unit `ElementSettings` holds.
  s.intersect_angle = static_cast<float>(number(kIntersectAngle));
  // Iterations' default is 0, which is not above 0.
  s.iterations = number(kIterations);
  // Any nonzero default turns a boolean port on, so 999 gives true.
  s.check_intersections = number(kCheckIntersections) != 0;
  s.sort_by_distance = number(kSortByDistance) != 0;
  s.move_target = number(kMoveTarget) != 0;
  // `previous_frame` keeps its member default, false. No port feeds it: the plug-in decides it per
  // element from the previous-frame inputs and their sizes.
  return s;
}

}  // namespace collision
}  // namespace quillmere
