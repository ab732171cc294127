// The length limit node: its evaluation callback over the shared strand walk.
#include <vector>

#include "host/evaluation.h"
#include "host/node_registration.h"
#include "nodes/length_limit/jorvath_node.h"
#include "nodes/length_limit/length_sweeps.h"

namespace quillmere {
namespace length_limit {
namespace {

// This node answers wrong structures silently.
constexpr ArrayCheck kArrayChecks[] = {{kStrands}, {kLength}, {kWeight}};

struct Element {
  XSI::InputArray2D<float> lengths;
  XSI::InputArray<XSI::LONG> iterations;
  XSI::InputArray2D<float> weights;
  XSI::InputArray<float> range;
  XSI::InputArray<bool> skip_first;
  XSI::InputArray<bool> skip_last;
  std::vector<Vec3f> working;

  explicit Element(XSI::ICENodeContext& context)
      : lengths(context, kLength),
        iterations(context, kIterations),
        weights(context, kWeight),
        range(context, kRange),
        skip_first(context, kSkipFirst),
        skip_last(context, kSkipLast) {}

  bool accepts(XSI::ULONG e, XSI::ULONG n) {
    return n > 0 && lengths[e].size() >= n - 1 && weights[e].size() >= n;
  }
  const std::vector<Vec3f>& solve(XSI::ULONG e, const std::vector<Vec3f>& points) {
    limit_strand(points, view(lengths[e]), view(weights[e]),
                 {range[e], iterations[e], skip_first[e], skip_last[e]}, working);
    return working;
  }
};

void evaluate(XSI::ICENodeContext& context) {
  if (context.GetEvaluatedOutputPortID() != kResult) return;
  evaluate_strands<Element>(context, kStrands, kArrayChecks);
}

}  // namespace
}  // namespace length_limit
}  // namespace quillmere

QUILLMERE_PLUGIN(quillmere::length_limit::kTable)

QUILLMERE_EXPORT XSI::CStatus Jorvath_Core_Evaluate(XSI::ICENodeContext& context) {
  return quillmere::evaluate_guarded("Jorvath", context, quillmere::length_limit::evaluate);
}
