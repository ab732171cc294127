// The relaxation of one strand against its contacts: per iteration every segment is moved as a
// rigid piece contact after contact, then neighbouring segment moves merge into point moves.
#pragma once

#include <cstddef>
#include <vector>

#include "common/vec3.h"
#include "nodes/collision/contact_search.h"
#include "nodes/collision/element_inputs.h"

namespace quillmere {
namespace collision {

// A segment's end points: corrected positions during the contact pass, then their displacements.
struct SegmentDelta {
  Vec3f start;
  Vec3f end;
};

// Moves `strand` (n >= 2 points) apart from its contacts in settings.iterations iterations (none
// when not positive). `contacts` holds at least n - 1 lists from the search; near-miss targets
// and crossing targets are updated in place. The first iteration resolves crossings only. With
// Move_Target every correction is halved and the collision segment takes the other half, moving
// segments.points for everything that follows. `deltas` is scratch.
void relax_contacts(std::vector<Vec3f>& strand, const StrandInputs& inputs,
                    CollisionSegments& segments,
                    std::vector<std::vector<SegmentContact>>& contacts,
                    const ElementSettings& settings, std::vector<SegmentDelta>& deltas);

// The same with the flip of settings.intersect_angle in `work.angle`, and `work`'s lists reused.
// Without Move_Target a pair is measured again only when its segment has moved since, and a
// finite strand's segments are taken only while they can still move, with the same results.
void relax_contacts(std::vector<Vec3f>& strand, const StrandInputs& inputs,
                    CollisionSegments& segments,
                    std::vector<std::vector<SegmentContact>>& contacts,
                    const ElementSettings& settings, PairScratch& work,
                    std::vector<SegmentDelta>& deltas);

// Applies per-segment displacements to the points: the root and the tip move with their one
// segment, an interior point by the mean of its two segments' moves weighted by their lengths.
void merge_segment_moves(const std::vector<SegmentDelta>& deltas, std::vector<Vec3f>& strand);

}  // namespace collision
}  // namespace quillmere
