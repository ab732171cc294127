// The length correction node's identity and port table: its plug-in registers it, and its tests and
// benchmarks take port ids and defaults from it.
#pragma once

#include "host/node_table.h"

namespace quillmere {
namespace length_correction {

using XSI::ContextType;
using XSI::DataType;
using XSI::Structure;

// The port ids the plug-in uses. Its evaluate compares the evaluated output port id against
// kResult and does nothing for any other id.
enum Port : XSI::ULONG {
  kStrands = 0,
  kLength = 1,
  kResample = 2,
  kResampleThreshold = 3,
  kPushStrand = 4,
  kResult = 200,
};

// The five inputs. Only Strands and Length are arrays, and the plug-in checks those two for
// structure. Resample, Resample Threshold and Push Strand are single values per element and
// together form a strand's WalkSettings. Resample and Push Strand have no default.
inline constexpr InputPort kInputs[] = {
    {kStrands, "Strands", "Strands", DataType::Vector3, Structure::Array,
     ContextType::SingletonOrPerPoint, vector3_default(1, 1, 1), {-1, -1, 402}},
    {kLength, "Length", "Length", DataType::Float, Structure::Array,
     ContextType::SingletonOrPerPoint, integer_default(0), {-1, 401, 402}},
    {kResample, "Resample", "Resample", DataType::Boolean, Structure::Single,
     ContextType::SingletonOrPerPoint, no_default(), {-1, 401, 402}},
    {kResampleThreshold, "Resample Threshold", "Resample_Threshold", DataType::Float,
     Structure::Single, ContextType::SingletonOrPerPoint, integer_default(0), {-1, 401, 402}},
    {kPushStrand, "Push Strand", "Push_Strand", DataType::Boolean, Structure::Single,
     ContextType::SingletonOrPerPoint, no_default(), {-1, 401, 402}},
};

// The single output: one corrected Vector3 array per element, written in place of each strand.
inline constexpr OutputPort kOutputs[] = {
    {kResult, "Result", "Result", DataType::Vector3, Structure::Array,
     ContextType::SingletonOrPerPoint, {-1, -1, 402}},
};

// Registered by QUILLMERE_PLUGIN in the plug-in. Its flag marks the node as not multi-threaded.
inline constexpr NodeTable kTable = {
    "Ulbrisk Plugin", 1, 0, "Ulbrisk_Core", "Ulbrisk Core", "Quillmere",
    /*multi_threaded=*/false, /*custom_type=*/nullptr, InputForm::WithMinMax,
    kInputs, kOutputs,
};

}  // namespace length_correction
}  // namespace quillmere
