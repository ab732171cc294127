// The two-sided length constraint node: its evaluation callback over the shared strand walk.
#include <vector>

#include "host/evaluation.h"
#include "host/node_registration.h"
#include "nodes/two_sided_length/kestrane_node.h"
#include "nodes/two_sided_length/segment_relaxation.h"

namespace quillmere {
namespace two_sided_length {
namespace {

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
  std::vector<Vec3f> displacements;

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
  const std::vector<Vec3f>& solve(XSI::ULONG e, std::vector<Vec3f>& points) {
    const Span<const float> f = force_is_array ? view(forces[e]) : Span<const float>();
    const bool weighted = consider_force[e] && f.size() >= points.size();
    relax_strand(points, view(lengths[e]), weighted ? f : Span<const float>(),
                 {iterations[e], factor[e], skip_first[e], skip_last[e]}, displacements);
    return points;
  }
};

void evaluate(XSI::ICENodeContext& context) {
  if (context.GetEvaluatedOutputPortID() != kResult) return;
  evaluate_strands<Element>(context, kStrands, kArrayChecks);
}

}  // namespace
}  // namespace two_sided_length
}  // namespace quillmere

QUILLMERE_PLUGIN(quillmere::two_sided_length::kTable)

QUILLMERE_EXPORT XSI::CStatus Kestrane_Core_Evaluate(XSI::ICENodeContext& context) {
  return quillmere::evaluate_guarded("Kestrane", context, quillmere::two_sided_length::evaluate);
}
