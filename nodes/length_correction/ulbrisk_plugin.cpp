// The length correction node: identity, port table and evaluation callback.
#include <vector>

#include "host/evaluation.h"
#include "host/node_registration.h"
#include "host/point_copy.h"
#include "nodes/length_correction/length_walk_lanes.h"

namespace quillmere {
namespace length_correction {
namespace {

using XSI::ContextType;
using XSI::DataType;
using XSI::Structure;

enum Port : XSI::ULONG {
  kStrands = 0,
  kLength = 1,
  kResample = 2,
  kResampleThreshold = 3,
  kPushStrand = 4,
  kResult = 200,
};

constexpr InputPort kInputs[] = {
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

constexpr OutputPort kOutputs[] = {
    {kResult, "Result", "Result", DataType::Vector3, Structure::Array,
     ContextType::SingletonOrPerPoint, {-1, -1, 402}},
};

constexpr NodeTable kTable = {
    "Ulbrisk Plugin", 1, 0, "Ulbrisk_Core", "Ulbrisk Core", "Quillmere",
    /*multi_threaded=*/false, /*custom_type=*/nullptr, InputForm::WithMinMax,
    kInputs, kOutputs,
};

constexpr ArrayCheck kArrayChecks[] = {
    {kStrands, "Ulbrisk: Strand input is not an array. Aborting."},
    {kLength, "Ulbrisk: Length input is not an array. Aborting."},
};

void evaluate(XSI::ICENodeContext& context) {
  using XSI::MATH::CVector3f;
  if (context.GetEvaluatedOutputPortID() != kResult) return;

  if (!check_arrays(context, kArrayChecks)) {
    write_strand_fallback(context, kStrands);
    return;
  }

  XSI::OutputArray2D<CVector3f> result(context);
  XSI::InputArray2D<CVector3f> strands(context, kStrands);
  XSI::InputArray2D<float> lengths(context, kLength);
  XSI::InputArray<bool> resample(context, kResample);
  XSI::InputArray<float> threshold(context, kResampleThreshold);
  XSI::InputArray<bool> push(context, kPushStrand);
  XSI::IndexSet indices(context);

  // The strands to correct are gathered, then walked side by side in SIMD lanes.
  std::vector<LaneStrand> batch;
  batch.reserve(indices.GetCount());
  for (XSI::ULONG e : indices) {
    const XSI::Span<const float> l = lengths[e];
    const XSI::Span<const CVector3f> points = strands[e];
    const XSI::ULONG n = points.size();
    XSI::Span<CVector3f> out = result.Resize(e, n);
    if (n >= 2 && l.size() >= n - 1 && out.size() == n) {
      batch.push_back({coordinates(points.data()), n, l.data(),
                       {resample[e], threshold[e], push[e]}, coordinates(out.data())});
    } else {
      pass_through(points, out);
    }
  }
  CorrectLaneScratch scratch;
  correct_strands(batch.data(), batch.size(), scratch);
}

}  // namespace
}  // namespace length_correction
}  // namespace quillmere

QUILLMERE_PLUGIN(quillmere::length_correction::kTable)

QUILLMERE_EXPORT XSI::CStatus Ulbrisk_Core_Evaluate(XSI::ICENodeContext& context) {
  return quillmere::evaluate_guarded("Ulbrisk", context, quillmere::length_correction::evaluate);
}
