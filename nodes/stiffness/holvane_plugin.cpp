// The stiffness node: identity, port table, begin-evaluation and evaluation callbacks.
#include <cstddef>
#include <vector>

#include "host/evaluation.h"
#include "host/node_registration.h"
#include "host/point_copy.h"
#include "nodes/stiffness/orientation_cache.h"
#include "nodes/stiffness/strand_relaxation.h"

namespace quillmere {
namespace stiffness {
namespace {

using XSI::ContextType;
using XSI::DataType;
using XSI::Structure;
using XSI::MATH::CRotationf;
using XSI::MATH::CVector3f;

enum Port : XSI::ULONG {
  kStrands = 0,
  kLength = 1,
  kIterations = 2,
  kCurrentOrientation = 4,
  kConstrainFirst = 5,
  kConstrainLast = 6,
  kFactor = 7,
  kLocalOrientation = 9,
  kStartOrientation = 10,
  kEndOrientation = 11,
  kLockFirst = 12,
  kLockLast = 13,
  kResult = 200,
  kOrientation = 300,
};

constexpr ContextType kAnyContext = ContextType::SingletonOrPerPoint;

constexpr InputPort kInputs[] = {
    {kStrands, "Strands", "Strands", DataType::Vector3, Structure::Array, kAnyContext,
     vector3_default(1, 1, 1), {-1, 403, 408}},
    {kLength, "Length", "Length", DataType::Float, Structure::Array, kAnyContext,
     integer_default(0), {-1, 404, 409}},
    {kCurrentOrientation, "Current_Orientation", "Current_Orientation", DataType::Rotation,
     Structure::Array, kAnyContext, no_default(), {-1, 403, 411}},
    {kLocalOrientation, "Local_Orientation", "Local_Orientation", DataType::Rotation,
     Structure::Array, kAnyContext, no_default(), {-1, 403, 412}},
    {kStartOrientation, "Start_Orientation", "Start_Orientation", DataType::Rotation,
     Structure::Single, kAnyContext, no_default(), {-1, -1, 413}},
    {kEndOrientation, "End_Orientation", "End_Orientation", DataType::Rotation,
     Structure::Single, kAnyContext, no_default(), {-1, -1, 413}},
    {kIterations, "Iterations", "Iterations", DataType::Integer, Structure::Single, kAnyContext,
     integer_default(0), {-1, 401, 402}},
    {kFactor, "Factor", "Factor", DataType::Float, Structure::Array, kAnyContext,
     integer_default(0), {-1, 403, 402}},
    {kConstrainFirst, "Constrain_First", "Constrain_First", DataType::Boolean, Structure::Single,
     kAnyContext, integer_default(0), {-1, 401, 402}},
    {kConstrainLast, "Constrain_Last", "Constrain_Last", DataType::Boolean, Structure::Single,
     kAnyContext, integer_default(0), {-1, 401, 402}},
    {kLockFirst, "Lock_First", "Lock_First", DataType::Boolean, Structure::Single, kAnyContext,
     integer_default(0), {-1, 401, 402}},
    {kLockLast, "Lock_Last", "Lock_Last", DataType::Boolean, Structure::Single, kAnyContext,
     integer_default(0), {-1, 401, 402}},
};

constexpr OutputPort kOutputs[] = {
    {kResult, "Result", "Result", DataType::Vector3, Structure::Array, kAnyContext,
     {-1, -1, 408}},
    {kOrientation, "Orientation", "Orientation", DataType::Rotation, Structure::Array,
     kAnyContext, {-1, -1, 408}},
};

constexpr NodeTable kTable = {
    "Holvane", 1, 0, "Holvane", "Holvane", "Quillmere",
    /*multi_threaded=*/false, /*custom_type=*/nullptr, InputForm::WithMinMax,
    kInputs, kOutputs,
};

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

void evaluate_result(XSI::ICENodeContext& context) {
  if (!check_arrays(context, kPortChecks)) {
    write_strand_fallback(context, kStrands);
    return;
  }

  XSI::OutputArray2D<CVector3f> result(context);
  XSI::InputArray2D<CVector3f> strands(context, kStrands);
  XSI::InputArray2D<float> lengths(context, kLength);
  XSI::InputArray<CRotationf> start(context, kStartOrientation);
  XSI::InputArray<CRotationf> end(context, kEndOrientation);
  XSI::InputArray2D<CRotationf> current(context, kCurrentOrientation);
  XSI::InputArray2D<CRotationf> local(context, kLocalOrientation);
  XSI::InputArray2D<float> factor(context, kFactor);
  XSI::InputArray<XSI::LONG> iterations(context, kIterations);
  XSI::InputArray<bool> constrain_first(context, kConstrainFirst);
  XSI::InputArray<bool> constrain_last(context, kConstrainLast);
  XSI::InputArray<bool> lock_first(context, kLockFirst);
  XSI::InputArray<bool> lock_last(context, kLockLast);
  XSI::IndexSet indices(context);

  // Without a cache of its own (no begin-evaluation for this thread count) the call still solves,
  // it only has nowhere to keep the orientations.
  OrientationCache unkept;
  OrientationCache* cache = thread_cache(context, context.GetCurrentThreadIndex());
  if (cache == nullptr) cache = &unkept;
  cache->clear();

  std::vector<Vec3f> points;
  std::vector<Rotation> orientations;
  std::vector<Rotation> locals;
  RelaxScratch scratch;
  for (XSI::ULONG e : indices) {
    const XSI::Span<const CVector3f> s = strands[e];
    const XSI::Span<const float> l = lengths[e];
    const XSI::Span<const CRotationf> c = current[e];
    const XSI::Span<const CRotationf> lo = local[e];
    const XSI::Span<const float> f = factor[e];
    const std::size_t n = s.size();
    const std::size_t m = c.size();
    const std::size_t offset = cache->size();
    cache->insert(cache->end(), m, kIdentity);
    const XSI::Span<CVector3f> out = result.Resize(e, s.size());

    const ElementCheck check = first_failed_check(n, l.size(), m, lo.size(), f.size());
    if (check != ElementCheck::Passed) {
      log_warning(check_message(check));
      for (XSI::ULONG i = 0; i < out.size(); ++i) out[i] = s[i];
      continue;
    }

    copy_points(s, points);
    orientations.resize(m);
    for (std::size_t i = 0; i < m; ++i)
      orientations[i] = c[static_cast<XSI::ULONG>(i)].GetValue();
    locals.resize(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) locals[i] = lo[static_cast<XSI::ULONG>(i)].GetValue();
    const StrandRest rest{l.data(), locals.data(), f.data(), start[e].GetValue(),
                          end[e].GetValue()};
    const StrandSettings settings{iterations[e], constrain_first[e], constrain_last[e],
                                  lock_first[e], lock_last[e]};
    relax_strand(points, orientations, rest, settings, scratch);

    for (std::size_t i = 0; i < m; ++i) (*cache)[offset + i] = CRotationf(orientations[i]);
    write_points(points, out);
  }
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
