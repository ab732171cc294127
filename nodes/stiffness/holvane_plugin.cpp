// The stiffness node: its begin-evaluation and evaluation callbacks, the orientation cache between
// its two outputs, and the warnings it logs.
#include <cstddef>
#include <vector>

#include "host/evaluation.h"
#include "host/node_registration.h"
#include "nodes/stiffness/holvane_node.h"
#include "nodes/stiffness/orientation_cache.h"
#include "nodes/stiffness/strand_relaxation.h"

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

// Solves each element's strand and keeps its orientations in the thread's cache, block after
// block in index-set order; an element that fails a check keeps identities there.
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
  std::vector<Rotation> orientations;
  std::vector<Rotation> locals;
  RelaxScratch scratch;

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

  const std::vector<Vec3f>& solve(XSI::ULONG e, std::vector<Vec3f>& points) {
    const XSI::Span<const CRotationf> c = current[e];
    const XSI::Span<const CRotationf> lo = local[e];
    const std::size_t n = points.size();
    const std::size_t m = c.size();
    orientations.resize(m);
    for (std::size_t i = 0; i < m; ++i)
      orientations[i] = c[static_cast<XSI::ULONG>(i)].GetValue();
    locals.resize(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) locals[i] = lo[static_cast<XSI::ULONG>(i)].GetValue();
    const StrandRest rest{view(lengths[e]), locals, view(factor[e]), start[e].GetValue(),
                          end[e].GetValue()};
    const StrandSettings settings{iterations[e], constrain_first[e], constrain_last[e],
                                  lock_first[e], lock_last[e]};
    relax_strand(points, orientations, rest, settings, scratch);
    for (std::size_t i = 0; i < m; ++i) (*cache)[offset + i] = CRotationf(orientations[i]);
    return points;
  }
};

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
      evaluate_strands<Element>(context, kStrands, kPortChecks);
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
