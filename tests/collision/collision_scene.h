// A small strand-and-colliders scene for the search and relaxation tests: plain vectors that the
// kernels' views point into.
#pragma once

#include <cstdint>
#include <vector>

#include "nodes/collision/fenwarra_node.h"
#include "nodes/collision/strand_solver.h"

namespace quillmere::collision::testing {

struct Scene {
  std::vector<Vec3f> strand;
  std::vector<Vec3f> strand_prev;  // empty: no previous frame
  std::vector<float> radii;
  std::vector<Vec3f> starts, ends;            // collision segments
  std::vector<Vec3f> prev_starts, prev_ends;  // their previous positions
  std::vector<float> target_radii;
  std::vector<std::int32_t> range{0, 0};      // every collision segment open
  ElementSettings settings = default_settings();

  std::vector<Vec3f> soup, soup_prev;  // built by segments(): starts then ends
  std::vector<std::vector<SegmentContact>> contacts;
  std::vector<std::uint8_t> hits;
  std::vector<float> contact_values;

  Scene() {
    settings.damping = 0.0f;
    settings.iteration_damping = 0.0f;
  }

  // A strand of `points` with one radius for every segment.
  void set_strand(std::vector<Vec3f> points, float radius, std::vector<Vec3f> previous = {}) {
    strand = std::move(points);
    strand_prev = std::move(previous);
    radii.assign(strand.size() - 1, radius);
    settings.previous_frame = !strand_prev.empty();
  }

  // A collision segment; without a previous position it rests.
  void add_collider(Vec3f a, Vec3f b, float radius) { add_moving_collider(a, b, radius, a, b); }
  void add_moving_collider(Vec3f a, Vec3f b, float radius, Vec3f prev_a, Vec3f prev_b) {
    starts.push_back(a);
    ends.push_back(b);
    prev_starts.push_back(prev_a);
    prev_ends.push_back(prev_b);
    target_radii.push_back(radius);
  }

  CollisionSegments segments() {
    soup = starts;
    soup.insert(soup.end(), ends.begin(), ends.end());
    soup_prev = prev_starts;
    soup_prev.insert(soup_prev.end(), prev_ends.begin(), prev_ends.end());
    return {soup.data(), soup_prev, target_radii, static_cast<std::uint32_t>(starts.size())};
  }

  StrandInputs inputs() const { return {radii, strand_prev}; }

  void search() {
    const CollisionSegments s = segments();
    std::vector<IndexInterval> candidates;
    open_intervals(range, s.count, candidates);
    hits.assign(strand.size(), 0);
    contact_values.assign(strand.size(), 0.0f);
    search_contacts(strand, inputs(), s, candidates, settings, contacts, hits.data(),
                    contact_values.data());
  }

  // Search then relax; the strand and the soup keep what the relaxation did.
  void search_and_relax() {
    search();
    CollisionSegments s{soup.data(), soup_prev, target_radii,
                        static_cast<std::uint32_t>(starts.size())};
    std::vector<SegmentDelta> deltas;
    relax_contacts(strand, inputs(), s, contacts, settings, deltas);
  }

  Vec3f soup_start(std::size_t i) const { return soup[i]; }
  Vec3f soup_end(std::size_t i) const { return soup[i + starts.size()]; }
};

}  // namespace quillmere::collision::testing
