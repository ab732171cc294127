// The two-sided length constraint node's identity and port table: its plug-in registers it, and
// its tests and benchmarks take port ids and defaults from it.
#pragma once

#include "host/node_table.h"

namespace quillmere {
namespace two_sided_length {

using XSI::ContextType;
using XSI::DataType;
using XSI::Structure;

// Port ids that the tables and the plugin's input readers name ports by; the output takes 200,
// apart from the input ids 0 to 7.
enum Port : XSI::ULONG {
  kStrands = 0,
  kLength = 1,
  kIterations = 2,
  kForce = 3,
  kConsiderForce = 4,
  kSkipFirst = 5,
  kSkipLast = 6,
  kFactor = 7,
  kResult = 200,
};

// Every input and the output share this one context, so each port takes either a single value or
// one value per point.
inline constexpr ContextType kContext = ContextType::SingletonOrPerPoint;

// Ports are found by id, not position: Factor (7) comes before Consider Force (4) here. Force
// alone has no default value.
inline constexpr InputPort kInputs[] = {
    {kStrands, "Strands", "Strands", DataType::Vector3, Structure::Array, kContext,
     vector3_default(1, 1, 1), {-1, 403, 404}},
    {kLength, "Length", "Length", DataType::Float, Structure::Array, kContext,
     integer_default(0), {-1, 403, 405}},
    {kIterations, "Iterations", "Iterations", DataType::Integer, Structure::Single, kContext,
     integer_default(0), {-1, 401, 402}},
    {kForce, "Force", "Force", DataType::Float, Structure::Array, kContext, no_default(),
     {-1, 403, 406}},
    {kFactor, "Factor", "Factor", DataType::Float, Structure::Single, kContext,
     integer_default(0), {-1, 401, 402}},
    {kConsiderForce, "Consider Force", "Consider_Force", DataType::Boolean, Structure::Single,
     kContext, integer_default(0), {-1, 401, 402}},
    {kSkipFirst, "Skip First", "Skip_First", DataType::Boolean, Structure::Single, kContext,
     integer_default(0), {-1, 401, 402}},
    {kSkipLast, "Skip Last", "Skip_Last", DataType::Boolean, Structure::Single, kContext,
     integer_default(0), {-1, 401, 402}},
};

// Result is the only output; the evaluation callback returns at once for any other evaluated port
// id.
inline constexpr OutputPort kOutputs[] = {
    {kResult, "Result", "Result", DataType::Vector3, Structure::Array, kContext,
     {-1, -1, 404}},
};

// The node is registered single-threaded and with no custom type, so the host evaluates it on one
// thread.
inline constexpr NodeTable kTable = {
    "Kestrane Plugin", 1, 0, "Kestrane_Core", "Kestrane Core", "Quillmere",
    /*multi_threaded=*/false, /*custom_type=*/nullptr, InputForm::WithMinMax,
    kInputs, kOutputs,
};

}  // namespace two_sided_length
}  // namespace quillmere
