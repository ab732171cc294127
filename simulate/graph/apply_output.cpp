// Node outputs written back into the solver state.
#include "simulate/graph/apply_output.h"

#include <algorithm>
#include <cstdint>

#include "app/errors.h"
#include "simulate/solver/strand_loop.h"
#include "xsi/rotation.h"

namespace quillmere {
namespace sim {
namespace {

using XSI::ULONG;

// Every strand's sub-array must hold an entry per point; per segment (frames), at least one per
// segment.
void check_sizes(const StepPlan& step, const OutputUse& use, const XSI::host::OutputColumn& c,
                 const SolverState& s, bool per_segment) {
  for (std::size_t e = 0; e < s.strand_count(); ++e) {
    const ULONG n = s.rest.size(e);
    const ULONG want = per_segment ? n - 1 : n;
    const ULONG have = c.size(static_cast<ULONG>(e));
    if (have < want || (!per_segment && have != want)) {
      throw step_failure(step, "output \"" + app::printable(use.port) + "\" holds " + std::to_string(have) +
                                   " entries for strand " + std::to_string(e) + ", which has " +
                                   std::to_string(n) + " points");
    }
  }
}

// New positions, moved positions (the output added) or positions after a root-to-tip walk.
void apply_positions(const OutputUse& use, const XSI::host::OutputColumn& c, SolverState& s,
                     unsigned threads) {
  const bool add = use.apply == OutputUse::Apply::Displacement;
  const bool walked = use.apply == OutputUse::Apply::WalkedPositions;
  for_each_strand(threads, s.strand_count(), [&](std::size_t e) {
    const auto* v = static_cast<const float*>(c.data(static_cast<ULONG>(e)));
    Vec3f* p = s.positions.data() + s.rest.offsets[e];
    Vec3f* prev = s.step_prev.data() + s.rest.offsets[e];
    const ULONG n = s.rest.size(e);
    for (ULONG i = 0; i < n; ++i) {
      const Vec3f x{v[3 * i], v[3 * i + 1], v[3 * i + 2]};
      const Vec3f moved = add ? p[i] + x : x;
      // The walk's correction of point i belongs to point i - 1's velocity as well.
      if (walked && i > 0) prev[i - 1] += (moved - p[i]) * s.walk_velocity_correction;
      p[i] = moved;
    }
  });
}

void apply_frames(const XSI::host::OutputColumn& c, SolverState& s, unsigned threads) {
  for_each_strand(threads, s.strand_count(), [&](std::size_t e) {
    const auto* r = static_cast<const XSI::MATH::CRotationf*>(c.data(static_cast<ULONG>(e)));
    for (ULONG k = 0; k + 1 < s.rest.size(e); ++k) {
      const XSI::MATH::CQuaternionf q = r[k].GetQuaternion();
      s.frames[s.segment_base(e) + k] = {q.w, q.x, q.y, q.z};
    }
  });
}

// Hits (booleans) or contact measures (floats, the largest kept) marked on the points: per strand,
// or as one flat list of every point, as the gather node lays it out.
void apply_marks(const StepPlan& step, const OutputUse& use, const app::EvaluatedOutput& out,
                 SolverState& s, unsigned threads) {
  const XSI::host::OutputColumn& c = *out.column;
  const bool hits = use.apply == OutputUse::Apply::Hits;
  const auto mark = [&](std::size_t point, const void* base, ULONG i) {
    if (hits) {
      if ((static_cast<const std::uint32_t*>(base)[i >> 5] >> (i & 31u)) & 1u) s.hits[point] = 1;
    } else {
      s.contact[point] = std::max(s.contact[point], static_cast<const float*>(base)[i]);
    }
  };
  if (out.singleton) {
    if (c.size(0) != s.positions.size()) {
      throw step_failure(step, "output \"" + app::printable(use.port) + "\" holds " + std::to_string(c.size(0)) +
                                   " values, the strands have " + std::to_string(s.positions.size()) +
                                   " points");
    }
    // One flat list: each strand's points are a run of it.
    const void* all = c.data(0);
    for_each_strand(threads, s.strand_count(), [&](std::size_t e) {
      for (std::uint32_t i = s.rest.offsets[e]; i < s.rest.offsets[e + 1]; ++i) mark(i, all, static_cast<ULONG>(i));
    });
    return;
  }
  check_sizes(step, use, c, s, false);
  for_each_strand(threads, s.strand_count(), [&](std::size_t e) {
    for (ULONG i = 0; i < s.rest.size(e); ++i) mark(s.rest.offsets[e] + i, c.data(static_cast<ULONG>(e)), i);
  });
}

}  // namespace

NodeFailure step_failure(const StepPlan& step, const std::string& what) {
  return NodeFailure(step.step->path + " (" + app::printable(step.step->node) + "): " + what);
}

void apply_output(const StepPlan& step, const OutputUse& use, const app::EvaluatedOutput& out,
                  SolverState& state, unsigned threads) {
  switch (use.apply) {
    case OutputUse::Apply::Positions:
    case OutputUse::Apply::WalkedPositions:
    case OutputUse::Apply::Displacement:
      check_sizes(step, use, *out.column, state, false);
      apply_positions(use, *out.column, state, threads);
      break;
    case OutputUse::Apply::Frames:
      check_sizes(step, use, *out.column, state, true);
      apply_frames(*out.column, state, threads);
      break;
    case OutputUse::Apply::Hits:
    case OutputUse::Apply::Contact:
      apply_marks(step, use, out, state, threads);
      break;
    case OutputUse::Apply::Keep:
      break;
  }
}

}  // namespace sim
}  // namespace quillmere
