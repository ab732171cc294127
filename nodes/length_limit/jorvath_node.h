// The length limit node's identity and port table: its plug-in registers it, and its tests and
// benchmarks take port ids and defaults from it.
#pragma once

#include "host/node_table.h"

namespace quillmere {
namespace length_limit {

using XSI::ContextType;
using XSI::DataType;
using XSI::Structure;

// Port ids for the length limit. kIterations is 2 but sits after Range in kInputs, so the table's
// order, not the id, sets the order of the inputs.
enum Port : XSI::ULONG {
  kStrands = 0,
  kLength = 1,
  kIterations = 2,
  kWeight = 3,
  kRange = 4,
  kSkipFirst = 5,
  kSkipLast = 6,
  kResult = 200,
};

// Strands, Length and Weight are per-element arrays and the rest single values. Every port takes
// ContextType::Any, where the other nodes use SingletonOrPerPoint. Each entry gives a display name
// and a script name.
inline constexpr InputPort kInputs[] = {
    {kStrands, "Strands", "Strands", DataType::Vector3, Structure::Array, ContextType::Any,
     vector3_default(1, 1, 1), {-1, -1, 403}},
    {kLength, "Length", "Length", DataType::Float, Structure::Array, ContextType::Any,
     integer_default(0), {-1, 401, 403}},
    {kWeight, "Weight", "Weight", DataType::Float, Structure::Array, ContextType::Any,
     integer_default(0), {-1, 401, 403}},
    {kRange, "Range", "Range", DataType::Float, Structure::Single, ContextType::Any,
     integer_default(0), {-1, 402, 403}},
    {kIterations, "Iterations", "Iterations", DataType::Integer, Structure::Single,
     ContextType::Any, integer_default(0), {-1, 402, 403}},
    {kSkipFirst, "Skip First", "Skip_First", DataType::Boolean, Structure::Single,
     ContextType::Any, integer_default(0), {-1, 402, 403}},
    {kSkipLast, "Skip Last", "Skip_Last", DataType::Boolean, Structure::Single,
     ContextType::Any, integer_default(0), {-1, 402, 403}},
};

// The only output: the limited points of each strand as a Vector3 array.
inline constexpr OutputPort kOutputs[] = {
    {kResult, "Result", "Result", DataType::Vector3, Structure::Array, ContextType::Any,
     {-1, -1, 403}},
};

// The table QUILLMERE_PLUGIN registers; the node is flagged as not multi-threaded.
inline constexpr NodeTable kTable = {
    "Jorvath Plugin", 1, 0, "Jorvath_Core", "Jorvath Core", "Quillmere",
    /*multi_threaded=*/false, /*custom_type=*/nullptr, InputForm::WithMinMax,
    kInputs, kOutputs,
};

}  // namespace length_limit
}  // namespace quillmere
