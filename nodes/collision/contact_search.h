// The contact search of one strand: every segment against every collision segment its Strand_Range
// leaves open, with a midpoint-distance cut first, crossing tests against the previous frame, and
// the per-point hit flags and contact measure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/vec3.h"
#include "nodes/collision/closest_point_lanes.h"
#include "nodes/collision/contact_grid.h"
#include "nodes/collision/element_inputs.h"
#include "nodes/collision/segment_crossing.h"
#include "nodes/collision/strand_range.h"

namespace quillmere {
namespace collision {

// A target of exactly this value marks a near miss whose target the relaxation sets on first use.
inline constexpr float kNearMissTarget = -1.0f;

struct SegmentContact {
  float target;          // distance the relaxation drives the pair towards
  float depth;           // radii sum minus distance; radii sum plus distance for a crossing
  std::uint32_t index;   // collision segment
  // The pair's previous-frame closest points, for the crossing tests of every iteration: worked
  // out by the search when it tests crossings, else on first use (`before_known`).
  PreviousPair before{};
  bool before_known = false;
  // The pair as last measured, while the collision segment stands still: the strand segment's
  // end points then, the closest-point vector from the collision segment to it, its length and
  // whether the pair crossed. A segment back at exactly those points measures the same again, so
  // the relaxation without Move_Target takes these instead of measuring (`measured`). The search
  // sets them; whoever moves the collision points between search and relaxation clears `measured`.
  Vec3f measured_start{}, measured_end{};
  Vec3f measured_d{};
  float measured_dist = 0.0f;
  bool measured_crossed = false;
  bool measured = false;
};

// A collision segment as the search sees it: what every pair it is in reads, worked out once.
struct ColliderProbe {
  MovingSegment moving;        // the previous points only with previous-frame data
  float radius = 0.0f;
  bool moved = false;          // segment_moved(moving), with previous-frame data
  Vec3f motion;                // midpoint motion since the previous frame, with its data
  float speed = 0.0f;          // length(motion)
};

// A strand segment as the search sees it, and what it gathers from its candidates.
struct SegmentProbe {
  Vec3f p0, p1, m;
  Vec3f motion;
  float speed = 0.0f;
  float radius = 0.0f;
  MovingSegment moving;
  bool moved = false;  // segment_moved(moving)
  std::vector<SegmentContact>* list = nullptr;
  bool hit = false;
  float measure = 0.0f;
};

// What the search and the relaxation reuse from element to element: the flip of the element's
// Intersect_Angle, and the rows of the segment pairs whose closest points are found in lanes.
struct PairScratch {
  CrossingAngle angle;
  SegmentPairRows current, previous;
  std::vector<std::uint32_t> owners;  // per pair: its collision segment (search) or segment
  std::vector<std::uint32_t> segments;  // search: per pair, its strand segment
  std::vector<SegmentProbe> probes;     // search: per strand segment
  std::vector<ColliderProbe> colliders; // search among few collision segments: each of them
  StrandFan fan, fan_previous;          // search among few collision segments: every pair
  std::vector<Vec3f> settled;           // relaxation: the strand before an iteration's moves
  // Relaxation of a finite strand among still collision segments: the segments that may still
  // move (ascending), the next iteration's, and per segment whether it is to be taken again.
  std::vector<std::uint32_t> live, next_live;
  std::vector<std::uint8_t> wake;
};

// The contact measure one collision segment adds to a strand segment: how hard the strand segment
// (midpoint motion `motion`, of length `speed`) moves against the closest-point vector `d` (length
// `dist`) and against the collider's own midpoint motion, attenuated by the gap when the radii sum
// `radii` does not reach `dist`.
float contact_contribution(Vec3f motion, float speed, Vec3f d, float dist, Vec3f collider_motion,
                           float radii);

// The same with the collider's speed length(collider_motion) worked out before.
float contact_contribution(Vec3f motion, float speed, Vec3f d, float dist, Vec3f collider_motion,
                           float collider_speed, float radii);

// Searches the segments of `strand` (n >= 2 points). `contacts` grows to at least n - 1 lists and
// list k receives segment k's contacts in candidate order. `hits` and `contact_values` are the
// element's n entries: hit flags of both end points of a segment that crossed, and per segment
// start point the contact measure, capped at 1 and not bounded below. With a `grid` (prepared
// for these segments or reset) only the collision segments that can pass the midpoint cut or add
// anything are examined, in the same order and with the same results as the walk over every
// pair that runs without one.
void search_contacts(const std::vector<Vec3f>& strand, const StrandInputs& inputs,
                     const CollisionSegments& segments,
                     const std::vector<IndexInterval>& candidates,
                     const ElementSettings& settings,
                     std::vector<std::vector<SegmentContact>>& contacts, std::uint8_t* hits,
                     float* contact_values, ContactGrid* grid = nullptr);

// The same with the flip of settings.intersect_angle in `work.angle`, and `work`'s rows reused:
// the closest points of the pairs that pass the midpoint cut are found in lanes, with the same
// results.
void search_contacts(const std::vector<Vec3f>& strand, const StrandInputs& inputs,
                     const CollisionSegments& segments,
                     const std::vector<IndexInterval>& candidates,
                     const ElementSettings& settings, PairScratch& work,
                     std::vector<std::vector<SegmentContact>>& contacts, std::uint8_t* hits,
                     float* contact_values, ContactGrid* grid);

// Deepest first. Depths that are not numbers go last; equal depths keep index order, so the
// result does not depend on the sort's implementation.
void sort_by_depth(std::vector<SegmentContact>& contacts);

}  // namespace collision
}  // namespace quillmere
