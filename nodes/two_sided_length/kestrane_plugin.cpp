// The two-sided length constraint node: identity, port table and evaluation callback.
#include <vector>

#include "host/evaluation.h"
#include "host/node_registration.h"
#include "host/point_copy.h"
#include "nodes/two_sided_length/segment_relaxation_lanes.h"

namespace quillmere {
namespace two_sided_length {
namespace {

using XSI::ContextType;
using XSI::DataType;
using XSI::Structure;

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

constexpr ContextType kContext = ContextType::SingletonOrPerPoint;

constexpr InputPort kInputs[] = {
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

constexpr OutputPort kOutputs[] = {
    {kResult, "Result", "Result", DataType::Vector3, Structure::Array, kContext,
     {-1, -1, 404}},
};

constexpr NodeTable kTable = {
    "Kestrane Plugin", 1, 0, "Kestrane_Core", "Kestrane Core", "Quillmere",
    /*multi_threaded=*/false, /*custom_type=*/nullptr, InputForm::WithMinMax,
    kInputs, kOutputs,
};

void evaluate(XSI::ICENodeContext& context) {
  using XSI::MATH::CVector3f;
  if (context.GetEvaluatedOutputPortID() != kResult) return;

  // This node answers wrong structures silently.
  if (!is_array(context, kStrands) || !is_array(context, kLength)) {
    write_strand_fallback(context, kStrands);
    return;
  }

  XSI::OutputArray2D<CVector3f> result(context);
  XSI::InputArray2D<CVector3f> strands(context, kStrands);
  XSI::InputArray2D<float> lengths(context, kLength);
  XSI::InputArray<bool> consider_force(context, kConsiderForce);
  XSI::InputArray2D<float> forces(context, kForce);
  XSI::InputArray<float> factor(context, kFactor);
  XSI::InputArray<XSI::LONG> iterations(context, kIterations);
  XSI::InputArray<bool> skip_first(context, kSkipFirst);
  XSI::InputArray<bool> skip_last(context, kSkipLast);
  XSI::IndexSet indices(context);

  // A Force input of single structure turns force weighting off for every element.
  const bool force_is_array = is_array(context, kForce);
  // The strands to relax are gathered, then relaxed side by side in SIMD lanes.
  std::vector<LaneStrand> batch;
  batch.reserve(indices.GetCount());
  for (XSI::ULONG e : indices) {
    const XSI::Span<const float> f = force_is_array ? forces[e] : XSI::Span<const float>();
    const XSI::Span<const float> l = lengths[e];
    const XSI::Span<const CVector3f> points = strands[e];
    const XSI::ULONG n = points.size();
    const bool weighted = consider_force[e] && f.size() >= n;
    XSI::Span<CVector3f> out = result.Resize(e, n);
    if (n < 2 || l.size() < n - 1 || out.size() < n) {
      pass_through(points, out);
      continue;
    }
    batch.push_back({coordinates(points.data()), n, l.data(), weighted ? f.data() : nullptr,
                     {iterations[e], factor[e], skip_first[e], skip_last[e]},
                     coordinates(out.data())});
  }
  RelaxLaneScratch scratch;
  relax_strands(batch.data(), batch.size(), scratch);
}

}  // namespace
}  // namespace two_sided_length
}  // namespace quillmere

QUILLMERE_PLUGIN(quillmere::two_sided_length::kTable)

QUILLMERE_EXPORT XSI::CStatus Kestrane_Core_Evaluate(XSI::ICENodeContext& context) {
  return quillmere::evaluate_guarded("Kestrane", context, quillmere::two_sided_length::evaluate);
}
