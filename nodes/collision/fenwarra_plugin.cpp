// The collision node: identity, port table, per-thread state and evaluation callbacks.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/evaluation.h"
#include "host/node_registration.h"
#include "host/point_copy.h"
#include "nodes/collision/strand_solver.h"
#include "nodes/collision/thread_state.h"

namespace quillmere {
namespace collision {
namespace {

using XSI::ContextType;
using XSI::DataType;
using XSI::Structure;
using XSI::MATH::CVector3f;

enum Port : XSI::ULONG {
  kStrands = 0,
  kCollisionStrands = 1,
  kCollisionOffset = 4,
  kMaxDistance = 5,
  kStrandRange = 6,
  kIntersectAngle = 7,
  kCheckIntersections = 8,
  kStrandsPrev = 11,
  kCollisionStrandsPrev = 12,
  kIterationDamping = 13,
  kIterations = 14,
  kSortByDistance = 16,
  kSearchRange = 17,
  kMoveTarget = 20,
  kTargetOffset = 21,
  kDamping = 22,
  kResult = 201,
  kHits = 202,
  kContact = 203,
};

constexpr ContextType kAnyContext = ContextType::SingletonOrPerPoint;
constexpr ContextType kSingleton = ContextType::Singleton;
constexpr Constraints kArrayPerElement = {-1, 401, 403};
constexpr Constraints kArraySingleton = {-1, 401, 404};
constexpr Constraints kValuePerElement = {-1, 402, 403};

constexpr InputPort kInputs[] = {
    {kStrands, "Strands", "Strands", DataType::Vector3, Structure::Array, kAnyContext,
     vector3_default(1, 1, 1), kArrayPerElement},
    {kCollisionStrands, "Collision Strands", "Collision_Strands", DataType::Vector3,
     Structure::Array, kSingleton, vector3_default(1, 1, 1), kArraySingleton},
    {kCollisionOffset, "Collision Offset", "Collision_Offset", DataType::Float, Structure::Array,
     kAnyContext, integer_default(1), kArrayPerElement},
    {kTargetOffset, "Target Offset", "Target_Offset", DataType::Float, Structure::Array,
     kSingleton, integer_default(1), kArraySingleton},
    {kMaxDistance, "Max Distance", "Max_Distance", DataType::Float, Structure::Single,
     kAnyContext, integer_default(500), kValuePerElement},
    {kSearchRange, "Search Range", "Search_Range", DataType::Float, Structure::Single,
     kAnyContext, integer_default(500), kValuePerElement},
    {kIterationDamping, "Iteration Damping", "Iteration_Damping", DataType::Float,
     Structure::Single, kAnyContext, integer_default(500), kValuePerElement},
    {kDamping, "Damping", "Damping", DataType::Float, Structure::Single, kAnyContext,
     integer_default(500), kValuePerElement},
    {kStrandRange, "Strand Range", "Strand_Range", DataType::Integer, Structure::Array,
     kAnyContext, integer_default(0), kArrayPerElement},
    {kIterations, "Iterations", "Iterations", DataType::Integer, Structure::Single, kAnyContext,
     integer_default(0), kValuePerElement},
    {kIntersectAngle, "Intersect Angle", "Intersect_Angle", DataType::Float, Structure::Single,
     kAnyContext, integer_default(1), kValuePerElement},
    {kCheckIntersections, "Check Intersections", "Check_Intersections", DataType::Boolean,
     Structure::Single, kAnyContext, integer_default(999), kValuePerElement},
    {kStrandsPrev, "Strands Prev", "Strands_Prev", DataType::Vector3, Structure::Array,
     kAnyContext, vector3_default(1, 1, 1), kArrayPerElement},
    {kCollisionStrandsPrev, "Collision Strands Prev", "Collision_Strands_Prev",
     DataType::Vector3, Structure::Array, kSingleton, vector3_default(1, 1, 1), kArraySingleton},
    {kSortByDistance, "Sort By Distance", "Sort_By_Distance", DataType::Boolean,
     Structure::Single, kAnyContext, no_default(), kValuePerElement},
    {kMoveTarget, "Move Target", "Move_Target", DataType::Boolean, Structure::Single,
     kAnyContext, no_default(), kValuePerElement},
};

constexpr OutputPort kOutputs[] = {
    {kResult, "Result", "Result", DataType::Vector3, Structure::Array, kAnyContext,
     {-1, -1, 403}},
    {kHits, "Hits", "Hits", DataType::Boolean, Structure::Array, kAnyContext, {-1, -1, 403}},
    {kContact, "Contact", "Contact", DataType::Float, Structure::Array, kAnyContext,
     {-1, -1, 403}},
};

// Declared for graphs that carry previous-frame data; no port uses it.
constexpr CustomType kPrevData = {"Prev_Data", "Prev_Data", "Prev_Data", 255, 0, 255};

constexpr NodeTable kTable = {
    "Fenwarra Plugin", 1, 0, "Fenwarra_Core", "Fenwarra Core", "Quillmere",
    /*multi_threaded=*/false, &kPrevData, InputForm::WithMinMax,
    kInputs, kOutputs,
};

// The array inputs checked before a "Result" evaluation, in order; Strand_Range is looked at
// twice, so a non-array Strand_Range is reported twice.
constexpr ArrayCheck kArrayChecks[] = {
    {kStrands, "Strands input needs to be an array"},
    {kCollisionStrands, "Collision Strands input needs to be an array"},
    {kStrandRange, "Strand Range input needs to be an array"},
    {kCollisionOffset, "Collision Offset input needs to be an array"},
    {kTargetOffset, "Target Offset input needs to be an array"},
    {kStrandRange, "Strand Range input needs to be an array"},
};

// Zero displacement, false hits and zero contact for every element: one entry per strand point,
// or a single entry per element when Strands is not an array.
void write_zero_output(XSI::ICENodeContext& context, CollisionThreadState& state) {
  XSI::OutputArray2D<CVector3f> result(context);
  XSI::IndexSet indices(context);
  state.clear();
  if (is_array(context, kStrands)) {
    XSI::InputArray2D<CVector3f> strands(context, kStrands);
    for (XSI::ULONG e : indices) {
      const XSI::ULONG n = strands[e].size();
      state.grow_by(n);
      result.Resize(e, n);
    }
  } else {
    for (XSI::ULONG e : indices) {
      state.grow_by(1);
      result.Resize(e, 1);
    }
  }
}

void evaluate_result(XSI::ICENodeContext& context, CollisionThreadState& state) {
  if (!check_arrays(context, kArrayChecks)) {
    write_zero_output(context, state);
    return;
  }

  XSI::InputArray2D<CVector3f> strands(context, kStrands);
  XSI::InputArray2D<CVector3f> strands_prev(context, kStrandsPrev);
  XSI::InputArray2D<CVector3f> collision_strands(context, kCollisionStrands);
  XSI::InputArray2D<CVector3f> collision_strands_prev(context, kCollisionStrandsPrev);
  XSI::InputArray2D<float> target_offset(context, kTargetOffset);
  XSI::InputArray2D<float> collision_offset(context, kCollisionOffset);
  XSI::InputArray2D<XSI::LONG> strand_range(context, kStrandRange);
  XSI::InputArray<XSI::LONG> iterations(context, kIterations);
  XSI::InputArray<float> max_distance(context, kMaxDistance);
  XSI::InputArray<float> search_range(context, kSearchRange);
  XSI::InputArray<float> iteration_damping(context, kIterationDamping);
  XSI::InputArray<float> damping(context, kDamping);
  XSI::InputArray<float> intersect_angle(context, kIntersectAngle);
  XSI::InputArray<bool> check_intersections(context, kCheckIntersections);
  XSI::InputArray<bool> sort_by_distance(context, kSortByDistance);
  XSI::InputArray<bool> move_target(context, kMoveTarget);
  XSI::OutputArray2D<CVector3f> result(context);
  XSI::IndexSet indices(context);

  state.clear();
  std::size_t offset = 0;
  bool previous_frame = is_array(context, kStrandsPrev) && is_array(context, kCollisionStrandsPrev);

  // The collision inputs are singletons: every element sees the same sub-array, read once here.
  // Move_Target moves the call's own copy of the collision points, never the host's array.
  std::vector<Vec3f> soup;
  std::vector<Vec3f> soup_prev;
  copy_points(collision_strands[0], soup);
  copy_points(collision_strands_prev[0], soup_prev);
  const XSI::Span<const float> target_radii = target_offset[0];
  const std::size_t c = soup.size();
  CollisionSegments segments{soup.data(), soup_prev.data(), target_radii.data(),
                             static_cast<std::uint32_t>(c / 2)};

  SolverScratch scratch;
  scratch.grid = &state.grid;
  std::vector<Vec3f> points;
  std::vector<Vec3f> points_prev;
  std::vector<Vec3f> displacement;
  for (XSI::ULONG e : indices) {
    const XSI::Span<const float> radii = collision_offset[e];
    const XSI::Span<const CVector3f> strand = strands[e];
    const XSI::Span<const CVector3f> strand_prev = strands_prev[e];
    const XSI::Span<const XSI::LONG> range = strand_range[e];
    const std::size_t n = strand.size();

    state.grow_by(n);
    XSI::Span<CVector3f> out = result.Resize(e, static_cast<XSI::ULONG>(n));
    // Once one element's previous frame does not match, the rest of the call goes without it.
    if (n != strand_prev.size() || c != soup_prev.size()) previous_frame = false;

    const ElementCounts counts{n, radii.size(), range.size(), c, target_radii.size()};
    if (solvable(counts)) {
      ElementSettings settings;
      settings.max_distance = max_distance[e];
      settings.search_range = search_range[e];
      settings.damping = damping[e];
      settings.iteration_damping = iteration_damping[e];
      settings.intersect_angle = intersect_angle[e];
      settings.iterations = iterations[e];
      settings.check_intersections = check_intersections[e];
      settings.sort_by_distance = sort_by_distance[e];
      settings.move_target = move_target[e];
      settings.previous_frame = previous_frame;

      copy_points(strand, points);
      if (previous_frame) copy_points(strand_prev, points_prev);
      const StrandInputs inputs{radii.data(), points_prev.data()};
      displacement.resize(n);
      solve_strand(points.data(), n, inputs, range.data(), range.size(), segments, settings,
                   scratch, displacement.data(), state.hit_flags.data() + offset,
                   state.contact_values.data() + offset);
      write_points(displacement, out);
    }
    offset += n;
  }
}

void put(XSI::BitSpan& out, XSI::ULONG i, std::uint8_t flag) { out.Set(i, flag != 0); }
void put(XSI::Span<float>& out, XSI::ULONG i, float value) { out[i] = value; }

// "Hits" and "Contact": each element takes its n entries from the thread's buffer at a running
// read position; entries the buffer does not hold (or no buffer) read as false or 0. A strand
// input that is not an array gives every element one such entry.
template <class T, class Entry>
void answer_from_buffer(XSI::ICENodeContext& context, const std::vector<Entry>* buffer) {
  XSI::OutputArray2D<T> output(context);
  XSI::InputArray2D<CVector3f> strands(context, kStrands);
  XSI::IndexSet indices(context);
  const std::size_t held = buffer != nullptr ? buffer->size() : 0;
  const bool strands_are_arrays = is_array(context, kStrands);
  std::size_t read = 0;
  for (XSI::ULONG e : indices) {
    if (!strands_are_arrays) {
      output.Resize(e, 1);
      continue;
    }
    const XSI::ULONG n = strands[e].size();
    auto out = output.Resize(e, n);
    if (read + n <= held) {
      for (XSI::ULONG i = 0; i < out.size(); ++i) put(out, i, (*buffer)[read + i]);
    }
    read += n;
  }
}

void evaluate(XSI::ICENodeContext& context) {
  CollisionThreadState* state =
      thread_record<CollisionThreadState>(context, context.GetCurrentThreadIndex());
  switch (context.GetEvaluatedOutputPortID()) {
    case kResult:
      if (state != nullptr) {
        evaluate_result(context, *state);
      } else {
        // Without a record of its own the call still answers "Result"; its "Hits" and "Contact"
        // then read as an empty buffer.
        CollisionThreadState unrecorded;
        evaluate_result(context, unrecorded);
      }
      break;
    case kHits:
      answer_from_buffer<bool>(context, state != nullptr ? &state->hit_flags : nullptr);
      break;
    case kContact:
      answer_from_buffer<float>(context, state != nullptr ? &state->contact_values : nullptr);
      break;
    default:
      break;
  }
}

void begin_evaluation(XSI::ICENodeContext& context) {
  prepare_thread_states<CollisionThreadState>(context, context.GetEvaluationThreadCount());
}

void end_evaluation(XSI::ICENodeContext& context) {
  free_thread_states<CollisionThreadState>(context);
}

}  // namespace
}  // namespace collision
}  // namespace quillmere

QUILLMERE_PLUGIN(quillmere::collision::kTable)

QUILLMERE_EXPORT XSI::CStatus Fenwarra_Core_BeginEvaluate(XSI::ICENodeContext& context) {
  return quillmere::evaluate_guarded("Fenwarra", context,
                                     quillmere::collision::begin_evaluation);
}

QUILLMERE_EXPORT XSI::CStatus Fenwarra_Core_Evaluate(XSI::ICENodeContext& context) {
  return quillmere::evaluate_guarded("Fenwarra", context, quillmere::collision::evaluate);
}

QUILLMERE_EXPORT XSI::CStatus Fenwarra_Core_EndEvaluate(XSI::ICENodeContext& context) {
  return quillmere::evaluate_guarded("Fenwarra", context, quillmere::collision::end_evaluation);
}
