// The stiffness node's identity and port table: its plug-in registers it, and its tests and
// benchmarks take port ids and defaults from it.
#pragma once

#include "host/node_table.h"

namespace quillmere {
namespace stiffness {

using XSI::ContextType;
using XSI::DataType;
using XSI::Structure;

// The ids are not contiguous: 3 and 8 are unused. The two outputs, Result at 200 and Orientation
// at 300, are the ids the plug-in's evaluate dispatches on. Result relaxes the strands and fills
// the thread's orientation cache, and Orientation reads that cache back.
enum Port : XSI::ULONG {
  kStrands = 0,
  kLength = 1,
  kIterations = 2,
  kCurrentOrientation = 4,
  kConstrainFirst = 5,
  kConstrainLast = 6,
  kFactor = 7,
  kLocalOrientation = 9,
  kStartOrientation = 10,
  kEndOrientation = 11,
  kLockFirst = 12,
  kLockLast = 13,
  kResult = 200,
  kOrientation = 300,
};

// One context type shared by every input and output of the node.
inline constexpr ContextType kAnyContext = ContextType::SingletonOrPerPoint;

// Strands, Length, Current_Orientation, Local_Orientation and Factor are per-element arrays, and
// the plug-in checks each of them for structure. Start_Orientation and End_Orientation are single
// rotations, and Iterations and the four boolean flags are single values. The rotation inputs have
// no default.
inline constexpr InputPort kInputs[] = {
    {kStrands, "Strands", "Strands", DataType::Vector3, Structure::Array, kAnyContext,
     vector3_default(1, 1, 1), {-1, 403, 408}},
    {kLength, "Length", "Length", DataType::Float, Structure::Array, kAnyContext,
     integer_default(0), {-1, 404, 409}},
    {kCurrentOrientation, "Current_Orientation", "Current_Orientation", DataType::Rotation,
     Structure::Array, kAnyContext, no_default(), {-1, 403, 411}},
    {kLocalOrientation, "Local_Orientation", "Local_Orientation", DataType::Rotation,
     Structure::Array, kAnyContext, no_default(), {-1, 403, 412}},
    {kStartOrientation, "Start_Orientation", "Start_Orientation", DataType::Rotation,
     Structure::Single, kAnyContext, no_default(), {-1, -1, 413}},
    {kEndOrientation, "End_Orientation", "End_Orientation", DataType::Rotation,
     Structure::Single, kAnyContext, no_default(), {-1, -1, 413}},
    {kIterations, "Iterations", "Iterations", DataType::Integer, Structure::Single, kAnyContext,
     integer_default(0), {-1, 401, 402}},
    {kFactor, "Factor", "Factor", DataType::Float, Structure::Array, kAnyContext,
     integer_default(0), {-1, 403, 402}},
    {kConstrainFirst, "Constrain_First", "Constrain_First", DataType::Boolean, Structure::Single,
     kAnyContext, integer_default(0), {-1, 401, 402}},
    {kConstrainLast, "Constrain_Last", "Constrain_Last", DataType::Boolean, Structure::Single,
     kAnyContext, integer_default(0), {-1, 401, 402}},
    {kLockFirst, "Lock_First", "Lock_First", DataType::Boolean, Structure::Single, kAnyContext,
     integer_default(0), {-1, 401, 402}},
    {kLockLast, "Lock_Last", "Lock_Last", DataType::Boolean, Structure::Single, kAnyContext,
     integer_default(0), {-1, 401, 402}},
};

// Result carries the relaxed points. Orientation carries one rotation per entry of
// Current_Orientation, taken from the cache that the last Result evaluation on the same thread
// left. Where that cache holds too little, or Current_Orientation is not an array, the entries are
// identities.
inline constexpr OutputPort kOutputs[] = {
    {kResult, "Result", "Result", DataType::Vector3, Structure::Array, kAnyContext,
     {-1, -1, 408}},
    {kOrientation, "Orientation", "Orientation", DataType::Rotation, Structure::Array,
     kAnyContext, {-1, -1, 408}},
};

// Unlike the other nodes, the plug-in name, the core name and the display name are all "Holvane".
inline constexpr NodeTable kTable = {
    "Holvane", 1, 0, "Holvane", "Holvane", "Quillmere",
    /*multi_threaded=*/false, /*custom_type=*/nullptr, InputForm::WithMinMax,
    kInputs, kOutputs,
};

}  // namespace stiffness
}  // namespace quillmere
