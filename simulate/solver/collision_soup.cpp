// The collision soup the collision node reads: the colliders' segments and, with
// strand-against-strand collision, the strands' own segments, with its previous copy.
#include "simulate/solver/colliders.h"

namespace quillmere {
namespace sim {

void update_soup(SolverState& s, const Scene& scene, float frame, bool initial) {
  std::vector<Vec3f> starts, ends;
  std::vector<float> radii;
  for (const Collider& c : scene.colliders) {
    const Transform t = collider_transform(c, s.emitter, frame);
    starts.push_back(apply(t, c.a));
    ends.push_back(apply(t, c.kind == Collider::Kind::Sphere ? c.a : c.b));
    radii.push_back(c.radius);
  }
  s.collider_segments = starts.size();
  const std::size_t strands = s.strand_count();
  s.strand_range.resize(strands * 2);
  if (scene.self_collision) {
    for (std::size_t e = 0; e < strands; ++e) {
      const std::uint32_t first = s.rest.offsets[e], n = s.rest.size(e);
      s.strand_range[2 * e] = static_cast<std::int32_t>(starts.size());
      for (std::uint32_t k = 0; k + 1 < n; ++k) {
        starts.push_back(s.positions[first + k]);
        ends.push_back(s.positions[first + k + 1]);
        radii.push_back(s.strand_radii[s.segment_base(e) + k]);
      }
      s.strand_range[2 * e + 1] = static_cast<std::int32_t>(starts.size());
    }
  }
  // Without strand segments every strand sees the whole soup: the empty range (N, N).
  if (!scene.self_collision) {
    for (std::size_t e = 0; e < strands; ++e) {
      s.strand_range[2 * e] = s.strand_range[2 * e + 1] = static_cast<std::int32_t>(starts.size());
    }
  }
  if (!initial) s.soup_prev.swap(s.soup);
  s.soup = starts;
  s.soup.insert(s.soup.end(), ends.begin(), ends.end());
  s.soup_radii = radii;
  if (initial || s.soup_prev.size() != s.soup.size()) {
    s.soup_prev = s.soup;
  } else if (scene.self_collision) {
    // The strands' own segments at the previous step are where that step left them, the same
    // positions the strands' previous copy holds.
    const std::size_t n = s.soup.size() / 2;
    for (std::size_t e = 0; e < strands; ++e) {
      const std::uint32_t first = s.rest.offsets[e];
      const auto base = static_cast<std::size_t>(s.strand_range[2 * e]);
      for (std::uint32_t k = 0; k + 1 < s.rest.size(e); ++k) {
        s.soup_prev[base + k] = s.frame_prev[first + k];
        s.soup_prev[base + k + n] = s.frame_prev[first + k + 1];
      }
    }
  }
}

}  // namespace sim
}  // namespace quillmere
