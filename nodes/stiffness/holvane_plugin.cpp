// The stiffness node: its begin-evaluation and evaluation callbacks, which gather a call's strands
// and relax them side by side in SIMD lanes, the orientation cache between its two outputs, and
// the warnings it logs.
#include <cstddef>
#include <vector>

#include "host/evaluation.h"
#include "host/node_registration.h"
#include "nodes/stiffness/holvane_node.h"
#include "nodes/stiffness/orientation_cache.h"
#include "nodes/stiffness/strand_relaxation.h"
#include "nodes/stiffness/strand_relaxation_lanes.h"

namespace quillmere {
namespace stiffness {
namespace {

using XSI::MATH::CRotationf;
using XSI::MATH::CVector3f;

// Every array input is checked, so one call may log several of these.
constexpr ArrayCheck kPortChecks[] = {
    {kStrands, "Holvane: Strand input is not an array. Aborting."},
    {kLength, "Holvane: Length input is not an array. Aborting."},
    {kCurrentOrientation, "Holvane: Orientation input is not an array. Aborting."},
    {kLocalOrientation, "Holvane: Local Orientation input is not an array. Aborting."},
    {kFactor, "Holvane: Factor input is not an array. Aborting."},
};

// The texts are the ones users know from their logs, misspellings included.
const char* check_message(ElementCheck check) {
  switch (check) {
    case ElementCheck::LengthTooShort:
      return "Holvane: Length array is too short. Aborting.";
    case ElementCheck::TooFewPoints:
      return "Holvane: Strand input is <2 points. Aborting.";
    case ElementCheck::OrientationTooShort:
      return "Holvane: Orientation array is too short. Aborting.";
    case ElementCheck::LocalTooShort:
      return "Holvane: Local Orientation array is too shorts. Aborting.";
    case ElementCheck::FactorTooShort:
      return "Holvane: Factor array is too short . Aborting.";
    case ElementCheck::Passed:
      break;
  }
  return "";
}

const CRotationf kIdentity = CRotationf::FromAxisAngle({1.0f, 0.0f, 0.0f}, 0.0f);

// Gathers the call's accepted strands for the lanes and keeps their orientations in the thread's
// cache, block after block in index-set order; an element that fails a check keeps identities
// there.
struct Element {
  XSI::InputArray2D<float> lengths;
  XSI::InputArray<CRotationf> start;
  XSI::InputArray<CRotationf> end;
  XSI::InputArray2D<CRotationf> current;
  XSI::InputArray2D<CRotationf> local;
  XSI::InputArray2D<float> factor;
  XSI::InputArray<XSI::LONG> iterations;
  XSI::InputArray<bool> constrain_first;
  XSI::InputArray<bool> constrain_last;
  XSI::InputArray<bool> lock_first;
  XSI::InputArray<bool> lock_last;
  // Without a cache of its own (no begin-evaluation for this thread count) the call still solves,
  // it only has nowhere to keep the orientations.
  OrientationCache unkept;
  OrientationCache* cache;
  std::size_t offset = 0;  // where the element's block starts in the cache
  // The gathered strands; their orientation and rest rotation pointers are set once all are in,
  // as the value arrays below grow until then.
  std::vector<LaneStrand> lanes;
  std::vector<std::size_t> cache_offsets;  // per gathered strand
  std::vector<Rotation> orientations;      // every gathered strand's, one after the other
  std::vector<Rotation> locals;            // the same for the rest rotations
  RelaxLaneScratch scratch;

  explicit Element(XSI::ICENodeContext& context)
      : lengths(context, kLength),
        start(context, kStartOrientation),
        end(context, kEndOrientation),
        current(context, kCurrentOrientation),
        local(context, kLocalOrientation),
        factor(context, kFactor),
        iterations(context, kIterations),
        constrain_first(context, kConstrainFirst),
        constrain_last(context, kConstrainLast),
        lock_first(context, kLockFirst),
        lock_last(context, kLockLast),
        cache(thread_cache(context, context.GetCurrentThreadIndex())) {
    if (cache == nullptr) cache = &unkept;
    cache->clear();
  }
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;

  bool accepts(XSI::ULONG e, XSI::ULONG n) {
    const std::size_t m = current[e].size();
    offset = cache->size();
    cache->insert(cache->end(), m, kIdentity);
    const ElementCheck check =
        first_failed_check(n, lengths[e].size(), m, local[e].size(), factor[e].size());
    if (check == ElementCheck::Passed) return true;
    log_warning(check_message(check));
    return false;
  }

  // Room for every element of the call, so that gathering them does not move the value arrays.
  void reserve(const XSI::IndexSet& indices) {
    std::size_t o = 0, lo = 0;
    for (XSI::ULONG e : indices) {
      o += current[e].size();
      lo += local[e].size();
    }
    orientations.reserve(o);
    locals.reserve(lo);
    lanes.reserve(indices.GetCount());
    cache_offsets.reserve(indices.GetCount());
  }

  // Queues accepted element e, whose output has room for all its points.
  void take(XSI::ULONG e, XSI::Span<const CVector3f> in, XSI::Span<CVector3f> out) {
    const XSI::Span<const CRotationf> c = current[e];
    const XSI::Span<const CRotationf> lo = local[e];
    const std::size_t n = in.size();
    for (XSI::ULONG i = 0; i < c.size(); ++i) orientations.push_back(c[i].GetValue());
    for (XSI::ULONG i = 0; i + 1 < n; ++i) locals.push_back(lo[i].GetValue());
    LaneStrand lane;
    lane.points = coordinates(in.data());
    lane.count = n;
    lane.out = coordinates(out.data());
    lane.orientation_count = c.size();
    lane.lengths = lengths[e].data();
    lane.factor = factor[e].data();
    lane.start = start[e].GetValue();
    lane.end = end[e].GetValue();
    lane.settings = {iterations[e], constrain_first[e], constrain_last[e], lock_first[e],
                     lock_last[e]};
    lanes.push_back(lane);
    cache_offsets.push_back(offset);
  }

  // Relaxes the queued strands and keeps their orientations in the cache.
  void solve() {
    std::size_t o = 0, lo = 0;
    for (LaneStrand& lane : lanes) {
      lane.orientations = orientations.data() + o;
      lane.local = locals.data() + lo;
      o += lane.orientation_count;
      lo += lane.count - 1;
    }
    relax_strands(lanes.data(), lanes.size(), scratch);
    for (std::size_t k = 0; k < lanes.size(); ++k) {
      const LaneStrand& lane = lanes[k];
      for (std::size_t i = 0; i < lane.orientation_count; ++i) {
        (*cache)[cache_offsets[k] + i] = CRotationf(lane.orientations[i]);
      }
    }
  }
};

void evaluate_result(XSI::ICENodeContext& context) {
  evaluate_strand_batch<Element>(
      context, kStrands, kPortChecks, [](StrandBatch& batch, Element& element) {
        element.reserve(batch.indices);
        gather_strands(batch, element, [&element](XSI::ULONG e, auto in, auto out) {
          element.take(e, in, out);
        });
        element.solve();
      });
}

void evaluate_orientation(XSI::ICENodeContext& context) {
  XSI::OutputArray2D<CRotationf> out(context);
  XSI::InputArray2D<CRotationf> current(context, kCurrentOrientation);
  XSI::IndexSet indices(context);
  const OrientationCache* cache = thread_cache(context, context.GetCurrentThreadIndex());

  if (!is_array(context, kCurrentOrientation)) {
    for (XSI::ULONG e : indices) {
      const XSI::Span<CRotationf> o = out.Resize(e, 1);
      if (!o.empty()) o[0] = kIdentity;
    }
    return;
  }
  // The blocks follow the elements of the last "Result" call on this thread; where the cache
  // holds too little (no such call, or other elements) the entries are identities.
  std::size_t offset = 0;
  for (XSI::ULONG e : indices) {
    const XSI::ULONG m = current[e].size();
    const XSI::Span<CRotationf> o = out.Resize(e, m);
    const bool cached = cache != nullptr && cache->size() >= offset + m;
    for (XSI::ULONG i = 0; i < o.size(); ++i) o[i] = cached ? (*cache)[offset + i] : kIdentity;
    offset += m;
  }
}

void evaluate(XSI::ICENodeContext& context) {
  switch (context.GetEvaluatedOutputPortID()) {
    case kResult:
      evaluate_result(context);
      break;
    case kOrientation:
      evaluate_orientation(context);
      break;
    default:
      break;
  }
}

void begin_evaluate(XSI::ICENodeContext& context) {
  prepare_cache_table(context, context.GetEvaluationThreadCount());
}

}  // namespace
}  // namespace stiffness
}  // namespace quillmere

QUILLMERE_PLUGIN(quillmere::stiffness::kTable)

QUILLMERE_EXPORT XSI::CStatus Holvane_BeginEvaluate(XSI::ICENodeContext& context) {
  return quillmere::evaluate_guarded("Holvane", context, quillmere::stiffness::begin_evaluate);
}

QUILLMERE_EXPORT XSI::CStatus Holvane_Evaluate(XSI::ICENodeContext& context) {
  return quillmere::evaluate_guarded("Holvane", context, quillmere::stiffness::evaluate);
}
