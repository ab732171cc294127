#include "simulate/output/viewer_and_usd.h"

#include <algorithm>
#include <chrono>

#include "simulate/output/output_files.h"
#include "simulate/solver/colliders.h"

namespace quillmere {
namespace sim {
namespace {

// Adds the time from construction to destruction to a total.
class Stopwatch {
 public:
  explicit Stopwatch(double& total) : total_(total), start_(std::chrono::steady_clock::now()) {}
  ~Stopwatch() { total_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }
  Stopwatch(const Stopwatch&) = delete;
  Stopwatch& operator=(const Stopwatch&) = delete;

 private:
  double& total_;
  std::chrono::steady_clock::time_point start_;
};

// A collider where it stands at a frame: the ends of its axis placed once, not for every point.
struct PlacedCollider {
  Vec3f a, ab;
  float length2, radius;
  bool sphere;
};

// The marks the pictures draw: touching a collider (as close as the radius and a little), or
// caught crossing one by the collision node. The distances are collider_distance's, with the
// same operations in the same order, so a mark here is a mark in the pictures.
std::vector<PointMark> point_marks(const Scene& scene, const SolverState& s, int frame) {
  std::vector<PlacedCollider> placed;
  for (const Collider& c : scene.colliders) {
    const Transform t = collider_transform(c, s.emitter, static_cast<float>(frame));
    const Vec3f a = apply(t, c.a);
    const Vec3f ab = c.kind == Collider::Kind::Sphere ? Vec3f{} : apply(t, c.b) - a;
    placed.push_back({a, ab, length_squared(ab), c.radius, c.kind == Collider::Kind::Sphere});
  }
  const float touching = scene.strand_radius + kContactMargin;
  std::vector<PointMark> marks(s.positions.size(), PointMark::None);
  for (std::size_t i = 0; i < marks.size(); ++i) {
    if (s.hits[i]) {
      marks[i] = PointMark::Hit;
      continue;
    }
    const Vec3f p = s.positions[i];
    for (const PlacedCollider& c : placed) {
      Vec3f closest = c.a;
      if (!c.sphere) {
        float u = c.length2 > 0.0f ? dot(p - c.a, c.ab) / c.length2 : 0.0f;
        u = std::max(0.0f, std::min(1.0f, u));
        closest = c.a + c.ab * u;
      }
      if (length(p - closest) - c.radius < touching) {
        marks[i] = PointMark::Contact;
        break;
      }
    }
  }
  return marks;
}

}  // namespace

ViewerAndUsd::ViewerAndUsd(const std::string& folder, const Scene& scene, const SolverState& state, bool usd,
                           bool viewer) {
  Stopwatch watch(seconds_);
  if (!usd && !viewer) return;
  spool_ = std::make_unique<FrameSpool>(temporary_name(folder + "/frames.spool"), state.positions.size());
  if (usd) usd_ = std::make_unique<UsdCacheWriter>(folder + "/strands.usda", scene, state.rest, scene.frames);
  if (viewer) viewer_ = std::make_unique<ViewerWriter>(folder, scene, state.rest);
}

void ViewerAndUsd::add_frame(int frame, const Scene& scene, const SolverState& state) {
  Stopwatch watch(seconds_);
  if (!spool_) return;
  spool_->append(state.positions, viewer_ ? pack_marks(point_marks(scene, state, frame)) : std::vector<std::uint8_t>(
                                                                                             (state.positions.size() + 3) / 4));
  if (usd_) usd_->add_frame(frame, state.positions);
  if (viewer_) viewer_->add_frame(frame, state.positions);
}

void ViewerAndUsd::finish() {
  Stopwatch watch(seconds_);
  if (usd_) usd_->finish(*spool_);
  if (viewer_) viewer_->finish(*spool_);
}

}  // namespace sim
}  // namespace quillmere
