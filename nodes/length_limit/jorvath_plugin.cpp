// The length limit node: its evaluation callback, which gathers the call's strands over the shared
// walk and sweeps them side by side in SIMD lanes.
#include <cstddef>

#include "host/evaluation.h"
#include "host/node_registration.h"
#include "nodes/length_limit/jorvath_node.h"
#include "nodes/length_limit/length_sweeps_lanes.h"

namespace quillmere {
namespace length_limit {
namespace {

using XSI::MATH::CVector3f;

// This node answers wrong structures silently.
constexpr ArrayCheck kArrayChecks[] = {{kStrands}, {kLength}, {kWeight}};

// Readers of the per-element inputs. evaluate_strand_lanes uses them to test each strand and turn
// it into a LaneStrand.
struct Element {
  XSI::InputArray2D<float> lengths;
  XSI::InputArray<XSI::LONG> iterations;
  XSI::InputArray2D<float> weights;
  XSI::InputArray<float> range;
  XSI::InputArray<bool> skip_first;
  XSI::InputArray<bool> skip_last;

  explicit Element(XSI::ICENodeContext& context)
      : lengths(context, kLength),
        iterations(context, kIterations),
        weights(context, kWeight),
        range(context, kRange),
        skip_first(context, kSkipFirst),
        skip_last(context, kSkipLast) {}

  // Unlike the length correction, a single point is enough. Lengths are per segment and weights
  // per point: for example, 4 points need at least 3 lengths and 4 weights, and 1 point needs 0
  // lengths and 1 weight.
  bool accepts(XSI::ULONG e, XSI::ULONG n) {
    return n > 0 && lengths[e].size() >= n - 1 && weights[e].size() >= n;
  }
  // The settings follow SweepSettings' order: range, iterations, skip_first, skip_last.
  LaneStrand lane(XSI::ULONG e, XSI::Span<const CVector3f> in, XSI::Span<CVector3f> out) {
    return {coordinates(in.data()), in.size(), lengths[e].data(), weights[e].data(),
            {range[e], iterations[e], skip_first[e], skip_last[e]}, coordinates(out.data())};
  }
};

void evaluate(XSI::ICENodeContext& context) {
  // Other output ids return without work.
  if (context.GetEvaluatedOutputPortID() != kResult) return;
  evaluate_strand_lanes<Element>(context, kStrands, kArrayChecks,
                                 [](LaneStrand* lanes, std::size_t count) {
                                   // A new scratch on each call of the lambda, so the lane rows
                                   // are allocated anew for each batch.
                                   LimitLaneScratch scratch;
                                   limit_strands(lanes, count, scratch);
                                 });
}

}  // namespace
}  // namespace length_limit
}  // namespace quillmere

// Registers kTable as the plug-in's node.
QUILLMERE_PLUGIN(quillmere::length_limit::kTable)

QUILLMERE_EXPORT XSI::CStatus Jorvath_Core_Evaluate(XSI::ICENodeContext& context) {
  // Runs evaluate under evaluate_guarded with the node's name.
  return quillmere::evaluate_guarded("Jorvath", context, quillmere::length_limit::evaluate);
}
