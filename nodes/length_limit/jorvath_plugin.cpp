// The length limit node: identity, port table and evaluation callback.
#include <vector>

#include "host/evaluation.h"
#include "host/node_registration.h"
#include "host/point_copy.h"
#include "nodes/length_limit/length_sweeps_lanes.h"

namespace quillmere {
namespace length_limit {
namespace {

using XSI::ContextType;
using XSI::DataType;
using XSI::Structure;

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

constexpr InputPort kInputs[] = {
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

constexpr OutputPort kOutputs[] = {
    {kResult, "Result", "Result", DataType::Vector3, Structure::Array, ContextType::Any,
     {-1, -1, 403}},
};

constexpr NodeTable kTable = {
    "Jorvath Plugin", 1, 0, "Jorvath_Core", "Jorvath Core", "Quillmere",
    /*multi_threaded=*/false, /*custom_type=*/nullptr, InputForm::WithMinMax,
    kInputs, kOutputs,
};

void evaluate(XSI::ICENodeContext& context) {
  using XSI::MATH::CVector3f;
  if (context.GetEvaluatedOutputPortID() != kResult) return;

  // This node answers wrong structures silently.
  if (!is_array(context, kStrands) || !is_array(context, kLength) ||
      !is_array(context, kWeight)) {
    write_strand_fallback(context, kStrands);
    return;
  }

  XSI::OutputArray2D<CVector3f> result(context);
  XSI::InputArray2D<CVector3f> strands(context, kStrands);
  XSI::InputArray2D<float> lengths(context, kLength);
  XSI::InputArray<XSI::LONG> iterations(context, kIterations);
  XSI::InputArray2D<float> weights(context, kWeight);
  XSI::InputArray<float> range(context, kRange);
  XSI::InputArray<bool> skip_first(context, kSkipFirst);
  XSI::InputArray<bool> skip_last(context, kSkipLast);
  XSI::IndexSet indices(context);

  // The strands to limit are gathered, then swept side by side in SIMD lanes.
  std::vector<LaneStrand> batch;
  batch.reserve(indices.GetCount());
  for (XSI::ULONG e : indices) {
    const XSI::Span<const CVector3f> points = strands[e];
    const XSI::Span<const float> l = lengths[e];
    const XSI::Span<const float> w = weights[e];
    const XSI::ULONG n = points.size();
    XSI::Span<CVector3f> out = result.Resize(e, n);
    if (n == 0 || l.size() < n - 1 || w.size() < n || out.size() < n) {
      pass_through(points, out);
      continue;
    }
    batch.push_back({coordinates(points.data()), n, l.data(), w.data(),
                     {range[e], iterations[e], skip_first[e], skip_last[e]},
                     coordinates(out.data())});
  }
  LimitLaneScratch scratch;
  limit_strands(batch.data(), batch.size(), scratch);
}

}  // namespace
}  // namespace length_limit
}  // namespace quillmere

QUILLMERE_PLUGIN(quillmere::length_limit::kTable)

QUILLMERE_EXPORT XSI::CStatus Jorvath_Core_Evaluate(XSI::ICENodeContext& context) {
  return quillmere::evaluate_guarded("Jorvath", context, quillmere::length_limit::evaluate);
}
