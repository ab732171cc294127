// The two-sided length constraint node: its evaluation callback, which gathers the call's strands
// over the shared walk and relaxes them side by side in SIMD lanes.
#include <cstddef>

#include "host/evaluation.h"
#include "host/node_registration.h"
#include "nodes/two_sided_length/kestrane_node.h"
#include "nodes/two_sided_length/segment_relaxation_lanes.h"

namespace quillmere {
namespace two_sided_length {
namespace {

using XSI::MATH::CVector3f;

// This node answers wrong structures silently.
constexpr ArrayCheck kArrayChecks[] = {{kStrands}, {kLength}};

struct Element {
  XSI::InputArray2D<float> lengths;
  XSI::InputArray<bool> consider_force;
  XSI::InputArray2D<float> forces;
  XSI::InputArray<float> factor;
  XSI::InputArray<XSI::LONG> iterations;
  XSI::InputArray<bool> skip_first;
  XSI::InputArray<bool> skip_last;
  // A Force input of single structure turns force weighting off for every element.
  const bool force_is_array;

  explicit Element(XSI::ICENodeContext& context)
      : lengths(context, kLength),
        consider_force(context, kConsiderForce),
        forces(context, kForce),
        factor(context, kFactor),
        iterations(context, kIterations),
        skip_first(context, kSkipFirst),
        skip_last(context, kSkipLast),
        force_is_array(is_array(context, kForce)) {}

  bool accepts(XSI::ULONG e, XSI::ULONG n) { return n >= 2 && lengths[e].size() >= n - 1; }
  LaneStrand lane(XSI::ULONG e, XSI::Span<const CVector3f> in, XSI::Span<CVector3f> out) {
    const XSI::Span<const float> f = force_is_array ? forces[e] : XSI::Span<const float>();
    const bool weighted = consider_force[e] && f.size() >= in.size();
    return {coordinates(in.data()), in.size(), lengths[e].data(), weighted ? f.data() : nullptr,
            {iterations[e], factor[e], skip_first[e], skip_last[e]}, coordinates(out.data())};
  }
};

void evaluate(XSI::ICENodeContext& context) {
  if (context.GetEvaluatedOutputPortID() != kResult) return;
  evaluate_strand_lanes<Element>(context, kStrands, kArrayChecks,
                                 [](LaneStrand* lanes, std::size_t count) {
                                   RelaxLaneScratch scratch;
                                   relax_strands(lanes, count, scratch);
                                 });
}

}  // namespace
}  // namespace two_sided_length
}  // namespace quillmere

QUILLMERE_PLUGIN(quillmere::two_sided_length::kTable)

QUILLMERE_EXPORT XSI::CStatus Kestrane_Core_Evaluate(XSI::ICENodeContext& context) {
  return quillmere::evaluate_guarded("Kestrane", context, quillmere::two_sided_length::evaluate);
}
