// The length correction node: its evaluation callback, which gathers the call's strands over the
// shared walk and corrects them side by side in SIMD lanes, and the warnings it logs.
#include <cstddef>

#include "host/evaluation.h"
#include "host/node_registration.h"
#include "nodes/length_correction/length_walk_lanes.h"
#include "nodes/length_correction/ulbrisk_node.h"

namespace quillmere {
namespace length_correction {
namespace {

using XSI::MATH::CVector3f;

// Each array input paired with the warning that evaluate_strand_lanes is given for it.
constexpr ArrayCheck kArrayChecks[] = {
    {kStrands, "Ulbrisk: Strand input is not an array. Aborting."},
    {kLength, "Ulbrisk: Length input is not an array. Aborting."},
};

// Readers of the per-element inputs. evaluate_strand_lanes asks accepts whether an element's
// strand qualifies, and then asks lane to build its LaneStrand.
struct Element {
  XSI::InputArray2D<float> lengths;
  XSI::InputArray<bool> resample;
  XSI::InputArray<float> threshold;
  XSI::InputArray<bool> push;

  explicit Element(XSI::ICENodeContext& context)
      : lengths(context, kLength),
        resample(context, kResample),
        threshold(context, kResampleThreshold),
        push(context, kPushStrand) {}

  // A strand needs at least two points and one target length per segment. For example, 5 points
  // need at least 4 lengths; extra lengths are ignored.
  bool accepts(XSI::ULONG e, XSI::ULONG n) { return n >= 2 && lengths[e].size() >= n - 1; }
  // Points a LaneStrand at the host's input and output spans through coordinates(). The settings
  // follow WalkSettings' order: resample, threshold, push.
  LaneStrand lane(XSI::ULONG e, XSI::Span<const CVector3f> in, XSI::Span<CVector3f> out) {
    return {coordinates(in.data()), in.size(), lengths[e].data(),
            {resample[e], threshold[e], push[e]}, coordinates(out.data())};
  }
};

void evaluate(XSI::ICENodeContext& context) {
  // Only the Result port is computed.
  if (context.GetEvaluatedOutputPortID() != kResult) return;
  evaluate_strand_lanes<Element>(context, kStrands, kArrayChecks,
                                 [](LaneStrand* lanes, std::size_t count) {
                                   // A new scratch on each call of the lambda, so its rows are
                                   // allocated again for every batch.
                                   CorrectLaneScratch scratch;
                                   correct_strands(lanes, count, scratch);
                                 });
}

}  // namespace
}  // namespace length_correction
}  // namespace quillmere

QUILLMERE_PLUGIN(quillmere::length_correction::kTable)

QUILLMERE_EXPORT XSI::CStatus Ulbrisk_Core_Evaluate(XSI::ICENodeContext& context) {
  // Runs evaluate under evaluate_guarded with the node's name and returns the status it gives.
  return quillmere::evaluate_guarded("Ulbrisk", context, quillmere::length_correction::evaluate);
}
