// The collision soup the collision node reads: the colliders' segments and, with
// strand-against-strand collision, the strands' own segments, with its previous copy.
#include "simulate/solver/colliders.h"
#include "simulate/solver/strand_loop.h"

namespace quillmere {
namespace sim {
namespace {

// Each strand's pair of soup segments: its own consecutive run after the colliders' (in strand
// order) with strand segments, else the empty range (N, N), so that every strand sees the whole
// soup. Returns N, the soup's segment count.
std::size_t strand_ranges(SolverState& s, bool self_collision) {
  const std::size_t strands = s.strand_count();
  s.strand_range.resize(strands * 2);
  std::size_t next = s.collider_segments;
  for (std::size_t e = 0; e < strands && self_collision; ++e) {
    const std::uint32_t n = s.rest.size(e);
    s.strand_range[2 * e] = static_cast<std::int32_t>(next);
    next += n > 0 ? n - 1 : 0;
    s.strand_range[2 * e + 1] = static_cast<std::int32_t>(next);
  }
  if (!self_collision) {
    for (std::size_t e = 0; e < strands; ++e)
      s.strand_range[2 * e] = s.strand_range[2 * e + 1] = static_cast<std::int32_t>(next);
  }
  return next;
}

// Strand e's segments from `points` into the soup's starts (from `base`) and ends (n further).
void strand_segments(const SolverState& s, std::size_t e, const std::vector<Vec3f>& points,
                     std::vector<Vec3f>& soup, std::size_t n) {
  const std::uint32_t first = s.rest.offsets[e], count = s.rest.size(e);
  const auto base = static_cast<std::size_t>(s.strand_range[2 * e]);
  for (std::uint32_t k = 0; k + 1 < count; ++k) {
    soup[base + k] = points[first + k];
    soup[base + k + n] = points[first + k + 1];
  }
}

}  // namespace

void update_soup(SolverState& s, const Scene& scene, float frame, bool initial, unsigned threads) {
  // The soup's current content becomes its previous copy; the storage swapped in is refilled
  // whole below, so nothing is allocated once the sizes have settled.
  if (!initial) s.soup_prev.swap(s.soup);
  s.collider_segments = scene.colliders.size();
  const std::size_t n = strand_ranges(s, scene.self_collision);
  s.soup.resize(2 * n);
  s.soup_radii.resize(n);
  for (std::size_t i = 0; i < scene.colliders.size(); ++i) {
    const Collider& c = scene.colliders[i];
    const Transform t = collider_transform(c, s.emitter, frame);
    s.soup[i] = apply(t, c.a);
    s.soup[i + n] = apply(t, c.kind == Collider::Kind::Sphere ? c.a : c.b);
    s.soup_radii[i] = c.radius;
  }
  const bool refill_prev = !initial && s.soup_prev.size() == s.soup.size();
  if (scene.self_collision) {
    for_each_strand(threads, s.strand_count(), [&](std::size_t e) {
      strand_segments(s, e, s.positions, s.soup, n);
      const auto base = static_cast<std::size_t>(s.strand_range[2 * e]);
      for (std::uint32_t k = 0; k + 1 < s.rest.size(e); ++k) s.soup_radii[base + k] = s.strand_radii[s.segment_base(e) + k];
      // The strands' own segments at the previous step are where that step left them, the same
      // positions the strands' previous copy holds.
      if (refill_prev) strand_segments(s, e, s.frame_prev, s.soup_prev, n);
    });
  }
  if (!refill_prev) s.soup_prev = s.soup;
}

}  // namespace sim
}  // namespace quillmere
