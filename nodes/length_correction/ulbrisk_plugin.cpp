// The length correction node: its evaluation callback over the shared strand walk, and the
// warnings it logs.
#include <vector>

#include "host/evaluation.h"
#include "host/node_registration.h"
#include "nodes/length_correction/length_walk.h"
#include "nodes/length_correction/ulbrisk_node.h"

namespace quillmere {
namespace length_correction {
namespace {

constexpr ArrayCheck kArrayChecks[] = {
    {kStrands, "Ulbrisk: Strand input is not an array. Aborting."},
    {kLength, "Ulbrisk: Length input is not an array. Aborting."},
};

struct Element {
  XSI::InputArray2D<float> lengths;
  XSI::InputArray<bool> resample;
  XSI::InputArray<float> threshold;
  XSI::InputArray<bool> push;
  ResampleScratch scratch;
  std::vector<Vec3f> corrected;

  explicit Element(XSI::ICENodeContext& context)
      : lengths(context, kLength),
        resample(context, kResample),
        threshold(context, kResampleThreshold),
        push(context, kPushStrand) {}

  bool accepts(XSI::ULONG e, XSI::ULONG n) { return n >= 2 && lengths[e].size() >= n - 1; }
  const std::vector<Vec3f>& solve(XSI::ULONG e, std::vector<Vec3f>& points) {
    correct_strand(points, view(lengths[e]), {resample[e], threshold[e], push[e]}, scratch,
                   corrected);
    return corrected;
  }
};

void evaluate(XSI::ICENodeContext& context) {
  if (context.GetEvaluatedOutputPortID() != kResult) return;
  evaluate_strands<Element>(context, kStrands, kArrayChecks);
}

}  // namespace
}  // namespace length_correction
}  // namespace quillmere

QUILLMERE_PLUGIN(quillmere::length_correction::kTable)

QUILLMERE_EXPORT XSI::CStatus Ulbrisk_Core_Evaluate(XSI::ICENodeContext& context) {
  return quillmere::evaluate_guarded("Ulbrisk", context, quillmere::length_correction::evaluate);
}
