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
std::vector<PointMark> point_marks(const Scene& scene, const std::vector<Vec3f>& positions,
                                   const std::vector<std::uint8_t>& hits, const Transform& emitter, int frame) {
  std::vector<PlacedCollider> placed;
  for (const Collider& c : scene.colliders) {
    const Transform t = collider_transform(c, emitter, static_cast<float>(frame));
    const Vec3f a = apply(t, c.a);
    const Vec3f ab = c.kind == Collider::Kind::Sphere ? Vec3f{} : apply(t, c.b) - a;
    placed.push_back({a, ab, length_squared(ab), c.radius, c.kind == Collider::Kind::Sphere});
  }
  const float touching = scene.strand_radius + kContactMargin;
  std::vector<PointMark> marks(positions.size(), PointMark::None);
  for (std::size_t i = 0; i < marks.size(); ++i) {
    if (hits[i]) {
      marks[i] = PointMark::Hit;
      continue;
    }
    const Vec3f p = positions[i];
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

// Frames whose USD text is waiting or being written: the one being written. Its writing runs
// beside the simulation of the frame after.
constexpr std::size_t kFramesWaiting = 1;

}  // namespace

ViewerAndUsd::ViewerAndUsd(const std::string& folder, const Scene& scene, const SolverState& state, bool usd,
                           bool viewer)
    : scene_(scene) {
  Stopwatch watch(seconds_);
  if (!usd && !viewer) return;
  spool_ = std::make_unique<FrameSpool>(temporary_name(folder + "/frames.spool"), state.positions.size());
  if (usd) usd_ = std::make_unique<UsdCacheWriter>(folder + "/strands.usda", scene, state.rest, scene.frames);
  if (viewer) viewer_ = std::make_unique<ViewerWriter>(folder, scene, state.rest);
  writer_ = std::thread([this] { write_frames(); });
}

ViewerAndUsd::~ViewerAndUsd() { stop(); }

void ViewerAndUsd::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  if (writer_.joinable()) writer_.join();
}

void ViewerAndUsd::add_frame(int frame, const Scene&, const SolverState& state) {
  if (!spool_) return;
  Stopwatch watch(seconds_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failure_) std::rethrow_exception(failure_);
  }
  const std::vector<std::uint8_t> marks =
      viewer_ ? pack_marks(point_marks(scene_, state.positions, state.hits, state.emitter, frame))
              : std::vector<std::uint8_t>((state.positions.size() + 3) / 4);
  spool_->append(state.positions, marks);
  if (viewer_) viewer_->add_frame(frame, state.positions);
  if (!usd_) return;
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return waiting_.size() < kFramesWaiting || failure_; });
  if (failure_) std::rethrow_exception(failure_);
  waiting_.push_back(frame);
  lock.unlock();
  changed_.notify_all();
}

// The writing thread: the USD text of frame after frame until closed; the first failure ends it
// and is kept for the run's thread to throw.
void ViewerAndUsd::write_frames() {
  for (;;) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !waiting_.empty() || closing_; });
    if (waiting_.empty()) return;
    const int frame = waiting_.front();
    lock.unlock();
    try {
      usd_->add_frame(frame, *spool_);
    } catch (...) {
      lock.lock();
      failure_ = std::current_exception();
      waiting_.clear();
      lock.unlock();
      changed_.notify_all();
      return;
    }
    lock.lock();
    waiting_.pop_front();
    lock.unlock();
    changed_.notify_all();
  }
}

void ViewerAndUsd::finish() {
  if (!spool_) return;
  Stopwatch watch(seconds_);
  stop();
  if (failure_) std::rethrow_exception(failure_);
  if (usd_) usd_->finish(*spool_);
  if (viewer_) viewer_->finish(*spool_);
}

}  // namespace sim
}  // namespace quillmere
