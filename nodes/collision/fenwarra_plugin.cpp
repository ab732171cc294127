// The collision node: its evaluation callbacks, the per-thread state that carries "Hits" and
// "Contact" from the "Result" evaluation, and the warnings it logs.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/evaluation.h"
#include "host/node_registration.h"
#include "host/point_copy.h"
#include "nodes/collision/fenwarra_node.h"
#include "nodes/collision/strand_solver.h"
#include "nodes/collision/thread_state.h"

namespace quillmere {
namespace collision {
namespace {

using XSI::MATH::CVector3f;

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

// The node's inputs besides the strands, and the settings they give element e.
struct Inputs {
  XSI::InputArray2D<CVector3f> strands_prev;
  XSI::InputArray2D<CVector3f> collision_strands;
  XSI::InputArray2D<CVector3f> collision_strands_prev;
  XSI::InputArray2D<float> target_offset;
  XSI::InputArray2D<float> collision_offset;
  XSI::InputArray2D<XSI::LONG> strand_range;
  XSI::InputArray<XSI::LONG> iterations;
  XSI::InputArray<float> max_distance;
  XSI::InputArray<float> search_range;
  XSI::InputArray<float> iteration_damping;
  XSI::InputArray<float> damping;
  XSI::InputArray<float> intersect_angle;
  XSI::InputArray<bool> check_intersections;
  XSI::InputArray<bool> sort_by_distance;
  XSI::InputArray<bool> move_target;
  const bool previous_frame;  // both previous-frame inputs are arrays

  explicit Inputs(XSI::ICENodeContext& context)
      : strands_prev(context, kStrandsPrev),
        collision_strands(context, kCollisionStrands),
        collision_strands_prev(context, kCollisionStrandsPrev),
        target_offset(context, kTargetOffset),
        collision_offset(context, kCollisionOffset),
        strand_range(context, kStrandRange),
        iterations(context, kIterations),
        max_distance(context, kMaxDistance),
        search_range(context, kSearchRange),
        iteration_damping(context, kIterationDamping),
        damping(context, kDamping),
        intersect_angle(context, kIntersectAngle),
        check_intersections(context, kCheckIntersections),
        sort_by_distance(context, kSortByDistance),
        move_target(context, kMoveTarget),
        previous_frame(is_array(context, kStrandsPrev) &&
                       is_array(context, kCollisionStrandsPrev)) {}

  ElementSettings settings(XSI::ULONG e, bool use_previous_frame) {
    ElementSettings s;
    s.max_distance = max_distance[e];
    s.search_range = search_range[e];
    s.damping = damping[e];
    s.iteration_damping = iteration_damping[e];
    s.intersect_angle = intersect_angle[e];
    s.iterations = iterations[e];
    s.check_intersections = check_intersections[e];
    s.sort_by_distance = sort_by_distance[e];
    s.move_target = move_target[e];
    s.previous_frame = use_previous_frame;
    return s;
  }
};

// The call's elements in order against one copy of the collision segments, each element's hit
// flags and contact values appended to the thread's state.
void solve_batch(StrandBatch& batch, Inputs& in, CollisionThreadState& state) {
  state.clear();
  std::size_t offset = 0;
  bool previous_frame = in.previous_frame;

  // The collision inputs are singletons: every element sees the same sub-array, read once here.
  // Move_Target moves the call's own copy of the collision points, never the host's array.
  std::vector<Vec3f> soup;
  std::vector<Vec3f> soup_prev;
  copy_points(in.collision_strands[0], soup);
  copy_points(in.collision_strands_prev[0], soup_prev);
  const std::size_t c = soup.size();
  CollisionSegments segments{soup.data(), soup_prev, view(in.target_offset[0]),
                             static_cast<std::uint32_t>(c / 2)};

  SolverScratch scratch;
  scratch.grid = &state.grid;
  std::vector<Vec3f> points;
  std::vector<Vec3f> points_prev;
  std::vector<Vec3f> displacement;
  for (XSI::ULONG e : batch.indices) {
    const XSI::Span<const float> radii = in.collision_offset[e];
    const XSI::Span<const CVector3f> strand = batch.strands[e];
    const XSI::Span<const CVector3f> strand_prev = in.strands_prev[e];
    const XSI::Span<const XSI::LONG> range = in.strand_range[e];
    const std::size_t n = strand.size();

    state.grow_by(n);
    XSI::Span<CVector3f> out = batch.result.Resize(e, static_cast<XSI::ULONG>(n));
    // Once one element's previous frame does not match, the rest of the call goes without it.
    if (n != strand_prev.size() || c != soup_prev.size()) previous_frame = false;

    const ElementCounts counts{n, radii.size(), range.size(), c, segments.radii.size()};
    if (solvable(counts)) {
      copy_points(strand, points);
      if (previous_frame) copy_points(strand_prev, points_prev);
      displacement.resize(n);
      const ElementStrand element{points, {view(radii), points_prev}, view(range)};
      const ElementResults results{displacement,
                                   {state.hit_flags.data() + offset, n},
                                   {state.contact_values.data() + offset, n}};
      solve_strand(element, segments, in.settings(e, previous_frame), scratch, results);
      write_points(displacement, out);
    }
    offset += n;
  }
}

void evaluate_result(XSI::ICENodeContext& context, CollisionThreadState& state) {
  evaluate_strand_batch<Inputs>(
      context, kStrands, kArrayChecks,
      [&](StrandBatch& batch, Inputs& in) { solve_batch(batch, in, state); },
      [&] { write_zero_output(context, state); });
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
